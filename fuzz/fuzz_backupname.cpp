// The derived backup name against a model that works on characters, not bytes: it keeps the
// directory and base name of its input and ends in ".BAK", or is empty exactly when the last
// component holds a wildcard. The first byte picks the file-name encoding.
#include "components/voqbkup.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto encoding = data[0] & 1 ? FileNameEncoding::ShiftJis : FileNameEncoding::Utf8;
    // Separators, dots, colons, wildcards, letters, half-width katakana, and a double-byte
    // character of code page 932 for every lead byte a character encodes to (0x81-0x84,
    // 0x87-0x9F, 0xE0-0xEA, 0xF0-0xFC; the user-defined area is U+E000 on), its second byte
    // "\" wherever one is, "@" for 0xFC and 0x9F for 0x82 and 0x88.
    static const char16_t alphabet[] = u"\\/.:*?aB1 ｾﾌﾞセーブ"
                                       u"―ぁソЫⅨ亜噂浬欺圭構蚕十申曾箪貼能表暴予禄兔喀媾彌拿杤歃"
                                       u"濬畚秉綵臀藹觸軆鐔饅鷭"
                                       u"\uE01C\uE0D8\uE194\uE250\uE30C\uE3C8\uE484\uE540\uE5FC\uE6B8"
                                       u"纊犾髜";
    static_assert(sizeof(alphabet) / 2 - 1 <= 256, "one input byte picks one character");
    QString name;
    for (size_t i = 1; i < size; ++i)
        name += QChar(alphabet[data[i] % (sizeof(alphabet) / 2 - 1)]);

    // A drive is one single-byte character and a colon.
    const bool drive = name.size() >= 2 && name.at(1) == u':' && EncodeFileName(name.left(1), encoding).size() == 1;
    qsizetype start = drive ? 2 : 0;
    qsizetype last = start;
    for (qsizetype i = start; i < name.size(); ++i)
        if (name.at(i) == u'\\' || name.at(i) == u'/')
            last = i + 1;
    const QString component = name.mid(last);
    const bool wild = component.contains(u'*') || component.contains(u'?');
    QString keep = name;
    if (component != QStringLiteral(".") && component != QStringLiteral("..") && component.contains(u'.'))
        keep = name.left(last + component.lastIndexOf(u'.'));
    const QString expected =
        wild ? QString() : (keep.isEmpty() ? QStringLiteral("~VOQBKUP") : keep) + QStringLiteral(".BAK");

    TVoqBackUpFile backup(nullptr);
    if (backup.MakeBackUpFileName(name, encoding) != expected)
        std::abort();
    if (wild != (backup.ErrMsg() == QStringLiteral("ファイル名にワイルドカードが含まれています。")))
        std::abort();
    return 0;
}
