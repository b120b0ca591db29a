#include "platform/core/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

// The toolkit's "Shift_JIS" is the Windows table (through ICU). Stateless: a lead byte or a
// high surrogate at the end is an error rather than kept for a next call that never comes.

std::optional<QByteArray> EncodeCodePage932(const QString &text)
{
    QStringEncoder encoder("Shift_JIS", QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (!encoder.isValid() || encoder.hasError())
        return std::nullopt;
    return bytes;
}

std::optional<QString> DecodeCodePage932(const QByteArray &bytes)
{
    QStringDecoder decoder("Shift_JIS", QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (!decoder.isValid() || decoder.hasError())
        return std::nullopt;
    return text;
}
