#include "platform/core/FileNames.h"

#include "platform/core/CodePage.h"

QByteArray EncodeFileName(const QString &name, FileNameEncoding encoding)
{
    // UTF-8 itself, never the system's 8-bit code page, which on Windows may not spell the name.
    if (encoding == FileNameEncoding::Utf8)
        return name.toUtf8();
    if (const auto bytes = EncodeCodePage932(name))
        return *bytes;
    // A character the code page cannot spell becomes "?", as the system's own conversion gives
    // it to a program of the code page: the name then holds a wildcard and is refused, never
    // taken for another name.
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length =
            name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate() ? 2 : 1;
        bytes += EncodeCodePage932(name.mid(i, length)).value_or(QByteArrayLiteral("?"));
        i += length;
    }
    return bytes;
}

QString DecodeFileName(const QByteArray &bytes, FileNameEncoding encoding)
{
    if (encoding == FileNameEncoding::Utf8)
        return QString::fromUtf8(bytes);
    // Bytes that came whole from EncodeFileName always decode.
    return DecodeCodePage932(bytes).value_or(QString());
}

qsizetype CharLength(const QByteArray &bytes, qsizetype index, FileNameEncoding encoding)
{
    const auto lead = uchar(bytes.at(index));
    const qsizetype left = bytes.size() - index;
    if (encoding == FileNameEncoding::ShiftJis) {
        const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
        return isLead && left >= 2 ? 2 : 1;
    }
    qsizetype want = 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        want = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        want = 3;
    else if (lead >= 0xF0 && lead <= 0xF7)
        want = 4;
    qsizetype n = 1;
    while (n < want && n < left && (uchar(bytes.at(index + n)) & 0xC0) == 0x80)
        ++n;
    return n;
}

FileNameParts FnSplit(const QByteArray &path, FileNameEncoding encoding)
{
    FileNameParts parts;
    qsizetype start = 0;
    if (path.size() >= 2 && CharLength(path, 0, encoding) == 1 && path.at(1) == ':') {
        parts.Drive = path.left(2);
        start = 2;
    }
    qsizetype last = start; // start of the last component
    for (qsizetype i = start; i < path.size();) {
        const qsizetype len = CharLength(path, i, encoding);
        if (len == 1 && (path.at(i) == '\\' || path.at(i) == '/'))
            last = i + 1;
        i += len;
    }
    qsizetype dot = -1;
    for (qsizetype i = last; i < path.size();) {
        const qsizetype len = CharLength(path, i, encoding);
        if (len == 1) {
            const char c = path.at(i);
            if (c == '.')
                dot = i;
            else if (c == '*' || c == '?')
                parts.Wildcards = true;
        }
        i += len;
    }
    const QByteArray component = path.mid(last);
    if (component == "." || component == "..") {
        parts.Dir = path.mid(start);
        return parts;
    }
    parts.Dir = path.mid(start, last - start);
    if (dot >= 0) {
        parts.Name = path.mid(last, dot - last);
        parts.Ext = path.mid(dot);
    } else {
        parts.Name = component;
    }
    return parts;
}
