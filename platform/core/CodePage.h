#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Text in code page 932, Shift_JIS as Windows defines it (the NEC and IBM rows included, "～"
// as 81 60): the code page every caption is checked against and file names are scanned in.

// The bytes of text; nothing when a character has no spelling in the code page (nothing is
// replaced by a look-alike or a default character).
std::optional<QByteArray> EncodeCodePage932(const QString &text);
// The text of bytes; nothing when they hold a byte that is no character or a lead byte without
// its second byte.
std::optional<QString> DecodeCodePage932(const QByteArray &bytes);
