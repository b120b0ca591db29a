#include "platform/core/TemporaryNames.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cctype>

namespace {
const QByteArray kTempMark = QByteArrayLiteral(".morvella-");
const QByteArray kTempEnd = QByteArrayLiteral(".tmp");
constexpr qsizetype kTempRandom = 6;
} // namespace

bool IsTemporaryName(const QByteArray &name)
{
    const qsizetype tail = kTempMark.size() + kTempRandom + kTempEnd.size();
    if (name.size() <= tail || !name.startsWith('.') || !name.endsWith(kTempEnd))
        return false;
    const qsizetype mark = name.size() - tail;
    if (name.mid(mark, kTempMark.size()) != kTempMark)
        return false;
    for (qsizetype i = mark + kTempMark.size(); i < name.size() - kTempEnd.size(); ++i)
        if (!std::isalnum(uchar(name.at(i))))
            return false;
    return true;
}

QByteArray TargetOfTemporary(const QByteArray &temporary)
{
    return temporary.mid(1, temporary.size() - 1 - kTempMark.size() - kTempRandom - kTempEnd.size());
}

QByteArray TemporaryName(const QByteArray &target)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray stem = target;
    const qsizetype room = kNameMax - 1 - kTempMark.size() - kTempRandom - kTempEnd.size();
    if (stem.size() > room) {
        qsizetype cut = room;
        while (cut > 0 && (uchar(stem.at(cut)) & 0xC0) == 0x80) // never half a UTF-8 character
            --cut;
        stem.truncate(cut);
    }
    QByteArray random(kTempRandom, Qt::Uninitialized);
    for (char &c : random)
        c = alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))];
    return '.' + stem + kTempMark + random + kTempEnd;
}

bool TargetStillThere(const QByteArray &temporary, const QList<QByteArray> &names, bool targetExists)
{
    if (targetExists)
        return true;
    const QByteArray target = TargetOfTemporary(temporary);
    return temporary.size() > kNameMax - 4 && std::any_of(names.begin(), names.end(), [&](const QByteArray &n) {
               return n.startsWith(target) && !IsTemporaryName(n);
           });
}
