#pragma once

#include <QByteArray>
#include <QString>

// How file names are spelt in bytes: UTF-8 here, code page 932 where the saves come from.
enum class FileNameEncoding { Utf8, ShiftJis };

FileNameEncoding SystemFileNameEncoding();
QByteArray EncodeFileName(const QString &name, FileNameEncoding encoding);
QString DecodeFileName(const QByteArray &bytes, FileNameEncoding encoding);

// The number of bytes of the character that starts at index. A double-byte character of code
// page 932 or a UTF-8 sequence is never split, so none of its bytes is read as a separator, a
// dot, a colon or a wildcard.
qsizetype CharLength(const QByteArray &bytes, qsizetype index, FileNameEncoding encoding);

// A file name taken apart: "C:" "\GAME\" "SAVE1" ".H01". Separators are "\" and "/".
struct FileNameParts {
    QByteArray Drive;
    QByteArray Dir;
    QByteArray Name;
    QByteArray Ext;
    bool Wildcards = false; // "*" or "?" in the last component
};

FileNameParts FnSplit(const QByteArray &path, FileNameEncoding encoding);
