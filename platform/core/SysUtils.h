#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>

// The error every platform routine raises. Catch this (or a kind below) and show Message().
class Exception : public std::exception
{
public:
    explicit Exception(QString message);
    const QString &Message() const;
    const char *what() const noexcept override;

private:
    QString FMessage;
    QByteArray FWhat;
};

// A text that is not a number.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// Characters with codes 0 to 32 removed from both ends.
QString Trim(const QString &text);

// The strict conversion: an optional "+" or "-" and decimal digits (-2147483647..2147483647),
// or an unsigned hexadecimal number after "$", "x", "X", "0x" or "0X" with at most eight
// significant digits, taken as a 32-bit pattern. Throws EConvertError otherwise.
qint32 StrToInt(const QString &text);

// Plain signed decimal: a "-" for negatives, no leading zeros, no grouping.
QString IntToStr(qint32 value);
