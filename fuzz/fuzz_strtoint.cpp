// StrToInt against a plain model of the syntax it accepts.
#include "platform/core/SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// An optional sign and decimal digits worth at most 2147483647 in magnitude; or, unsigned, a
// hex prefix and one to eight hex digits after any leading zeros.
std::optional<int32_t> model(const std::u16string &s)
{
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    auto isHex = [&](char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); };
    size_t prefix = 0;
    if (!s.empty() && (s[0] == u'$' || s[0] == u'x' || s[0] == u'X'))
        prefix = 1;
    else if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X'))
        prefix = 2;
    if (prefix) {
        std::u16string digits = s.substr(prefix);
        if (digits.empty())
            return std::nullopt;
        for (char16_t c : digits)
            if (!isHex(c))
                return std::nullopt;
        const size_t first = digits.find_first_not_of(u'0');
        if (first != std::u16string::npos && digits.size() - first > 8)
            return std::nullopt;
        uint32_t v = 0;
        for (char16_t c : digits)
            v = v * 16 + uint32_t(isDigit(c) ? c - u'0' : (c | 0x20) - u'a' + 10);
        return int32_t(v);
    }
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        i = 1;
    }
    if (i == s.size())
        return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i]))
            return std::nullopt;
        v = v * 10 + (s[i] - u'0');
        if (v > 2147483647)
            return std::nullopt;
    }
    return int32_t(negative ? -v : v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Mostly the characters that matter, now and then anything.
    static const char16_t alphabet[] = u"0123456789abcdefABCDEFxX$+- \t0１g";
    std::u16string text;
    for (size_t i = 0; i < size; ++i)
        text += data[i] < 0xF0 ? alphabet[data[i] % (sizeof(alphabet) / 2 - 1)] : char16_t(data[i] * 131);
    const QString input = QString::fromStdU16String(text);
    std::optional<int32_t> got;
    try {
        got = StrToInt(input);
    } catch (const EConvertError &e) {
        if (e.Message() != QStringLiteral("'%1' は整数ではありません").arg(input))
            std::abort();
    }
    if (got != model(text))
        std::abort();
    return 0;
}
