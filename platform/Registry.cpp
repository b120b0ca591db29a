#include "Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace {
// A settings file larger than this is not ours: it is left alone rather than read whole.
constexpr qint64 kLargestStore = 1 << 20;
} // namespace

TRegistry::TRegistry() = default;

TRegistry::~TRegistry()
{
    CloseKey();
}

QString TRegistry::StoreFileName()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QCoreApplication::applicationName() + QStringLiteral("/registry.ini"));
}

void TRegistry::setRootKey(const QString &value)
{
    FRootKey = value;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    const QString file = StoreFileName();
    const QFileInfo info(file);
    if (info.exists() && (!info.isFile() || !info.isReadable() || info.size() > kLargestStore))
        return false;
    auto settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError || !settings->isWritable())
        return false;
    QString group = FRootKey + u'/' + key;
    group.replace(u'\\', u'/');
    settings->beginGroup(group);
    if (!canCreate && settings->childKeys().isEmpty() && settings->childGroups().isEmpty())
        return false;
    FSettings = std::move(settings);
    return true;
}

void TRegistry::CloseKey()
{
    if (FSettings)
        FSettings->sync();
    FSettings.reset();
}

qint32 TRegistry::ReadInteger(const QString &name)
{
    if (!FSettings || !FSettings->contains(name))
        throw ERegistryException(QStringLiteral("'%1' の取得に失敗しました").arg(name));
    static const QRegularExpression dword(QStringLiteral("^dword:([0-9a-fA-F]{8})$"));
    const QVariant raw = FSettings->value(name);
    const auto match = dword.match(raw.typeId() == QMetaType::QString ? raw.toString() : QString());
    if (!match.hasMatch())
        throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ型が不正です").arg(name));
    return qint32(match.captured(1).toUInt(nullptr, 16));
}

void TRegistry::WriteInteger(const QString &name, qint32 value)
{
    if (FSettings) {
        FSettings->setValue(name, QStringLiteral("dword:%1").arg(quint32(value), 8, 16, QLatin1Char('0')));
        FSettings->sync();
        if (FSettings->status() == QSettings::NoError)
            return;
    }
    throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ設定に失敗しました").arg(name));
}
