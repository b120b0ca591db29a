#include "platform/core/CodePage.h"

#include <qt_windows.h>

#include <climits>

// Windows has code page 932 whatever its own code page is; the toolkit knows only the system's.
namespace {
constexpr UINT kCodePage = 932;
}

std::optional<QByteArray> EncodeCodePage932(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    if (text.size() > INT_MAX / 2)
        return std::nullopt;
    const auto wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int length = int(text.size());
    // With no best fit, a character without a spelling takes the default character and says so.
    BOOL defaulted = FALSE;
    const int size =
        ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, &defaulted);
    if (size <= 0 || defaulted)
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    if (::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, length, bytes.data(), size, nullptr, &defaulted)
            != size
        || defaulted)
        return std::nullopt;
    return bytes;
}

std::optional<QString> DecodeCodePage932(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    if (bytes.size() > INT_MAX)
        return std::nullopt;
    const int length = int(bytes.size());
    const int size = ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.constData(), length, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    QString text(size, Qt::Uninitialized);
    if (::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.constData(), length,
                              reinterpret_cast<wchar_t *>(text.data()), size)
        != size)
        return std::nullopt;
    return text;
}
