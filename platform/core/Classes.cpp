#include "platform/core/Classes.h"

#include <QHash>

EFOpenError::EFOpenError(const QString &fileName) : EStreamError(QStringLiteral("ﾌｧｲﾙ %1 は開けません").arg(fileName))
{
}

EFCreateError::EFCreateError(const QString &fileName)
    : EStreamError(QStringLiteral("ﾌｧｲﾙ %1 を作成できません").arg(fileName))
{
}

EReadError::EReadError() : EStreamError(QStringLiteral("ｽﾄﾘｰﾑからの読み込みｴﾗｰ")) {}

EWriteError::EWriteError() : EStreamError(QStringLiteral("ｽﾄﾘｰﾑへの書き込みｴﾗｰ")) {}

EOutOfStreamMemory::EOutOfStreamMemory() : EStreamError(QStringLiteral("ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました")) {}

namespace {
QHash<QString, QList<const QMetaObject *>> &palette()
{
    static QHash<QString, QList<const QMetaObject *>> pages;
    return pages;
}
} // namespace

void RegisterComponents(const QString &page, const QList<const QMetaObject *> &classes)
{
    auto &list = palette()[page];
    for (const QMetaObject *c : classes)
        if (!list.contains(c))
            list.append(c);
}

QList<const QMetaObject *> RegisteredComponents(const QString &page)
{
    return palette().value(page);
}
