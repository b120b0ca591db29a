#include "platform/core/SysUtils.h"

#include <optional>

Exception::Exception(QString message) : FMessage(std::move(message)), FWhat(FMessage.toUtf8()) {}

const QString &Exception::Message() const
{
    return FMessage;
}

const char *Exception::what() const noexcept
{
    return FWhat.constData();
}

QString Trim(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

namespace {

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    return v < base ? v : -1;
}

std::optional<qint32> parseHex(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    int significant = 0;
    for (QChar c : digits) {
        const int d = digitValue(c, 16);
        if (d < 0)
            return std::nullopt;
        if (significant > 0 || d != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | quint32(d);
    }
    return qint32(value);
}

std::optional<qint32> parseDecimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        const int d = digitValue(c, 10);
        if (d < 0)
            return std::nullopt;
        value = value * 10 + d;
        if (value > 2147483647)
            return std::nullopt;
    }
    return qint32(negative ? -value : value);
}

std::optional<qint32> parse(const QString &text)
{
    const QStringView v(text);
    if (v.startsWith(u'$') || v.startsWith(u'x') || v.startsWith(u'X'))
        return parseHex(v.mid(1));
    if (v.startsWith(u"0x") || v.startsWith(u"0X"))
        return parseHex(v.mid(2));
    return parseDecimal(v);
}

} // namespace

qint32 StrToInt(const QString &text)
{
    if (const auto value = parse(text))
        return *value;
    throw EConvertError(QStringLiteral("'%1' は整数ではありません").arg(text));
}

QString IntToStr(qint32 value)
{
    return QString::number(value);
}
