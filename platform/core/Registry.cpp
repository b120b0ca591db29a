#include "platform/core/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {
// A settings file larger than this is not ours: it is left alone rather than read whole.
constexpr qint64 kLargestStore = 1 << 20;

enum class StoreKind { Missing, Ours, Foreign };

// What the store writes is UTF-8 without NUL, each line blank, a group header or a key=value
// pair. A file that holds anything else was put there by someone else: it is neither read nor
// ever rewritten.
bool looksLikeOurStore(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (!line.isEmpty() && !(line.startsWith(u'[') && line.endsWith(u']')) && line.indexOf(u'=') <= 0)
            return false;
    }
    return true;
}

// Links are followed; what they end at must be a regular file of ours.
StoreKind inspectStore(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return info.isSymLink() ? StoreKind::Foreign : StoreKind::Missing;
    if (!info.isFile() || info.size() > kLargestStore)
        return StoreKind::Foreign;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return StoreKind::Foreign;
    const QByteArray bytes = f.read(kLargestStore + 1);
    return bytes.size() <= kLargestStore && looksLikeOurStore(bytes) ? StoreKind::Ours : StoreKind::Foreign;
}
} // namespace

TRegistry::TRegistry() = default;

TRegistry::~TRegistry()
{
    CloseKey();
}

QString TRegistry::StoreFileName()
{
#ifdef Q_OS_UNIX
    // The XDG rules: a relative XDG_CONFIG_HOME is ignored.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
#else
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return QDir(config).filePath(QCoreApplication::applicationName() + QStringLiteral("/registry.ini"));
}

void TRegistry::setRootKey(const QString &value)
{
    FRootKey = value;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    const QString file = StoreFileName();
    // Nothing is created for a key that is only read.
    const StoreKind kind = inspectStore(file);
    if (kind == StoreKind::Foreign || (kind == StoreKind::Missing && !canCreate))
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
