#include "platform/core/Registry.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/FileIO.h"
#include "platform/core/FilePlace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A settings file larger than this is not ours: it is left alone rather than read whole.
constexpr qint64 kLargestStore = 1 << 20;
// A folder made for the store gets what the settings library gave it: all the umask leaves.
constexpr mode_t kNewFolderMode = 0777;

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

// Asked of what is held open, never of a name that may lead elsewhere by now.
bool mayAccess(int fd, int mode)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::faccessat(AT_FDCWD, self.constData(), mode, AT_EACCESS) == 0;
}

// The whole file through fd; false when it holds more than a store ever does or cannot be read.
bool readStore(int fd, QByteArray &bytes)
{
    bytes.resize(kLargestStore + 1);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return done <= kLargestStore;
}

// Makes the missing folders down to dir, each inside the one above it, held open.
bool makeFolders(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (!path.startsWith('/'))
        return false;
    TUniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray &name : path.split('/')) {
        if (!at.valid())
            return false;
        if (name.isEmpty() || name == ".")
            continue;
        TUniqueFd next(::openat(at.get(), name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT
            && (::mkdirat(at.get(), name.constData(), kNewFolderMode) == 0 || errno == EEXIST))
            next.reset(::openat(at.get(), name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        at = std::move(next);
    }
    return at.valid();
}
} // namespace

// The settings library reads and writes a private copy of the store; only the copy's bytes ever
// reach the store's name, through the folder found when the key was opened.
struct TRegistry::TStore {
    QString FFileName;
    TFilePlace FPlace;
    TOpenedFile FChecked;  // what stands at the name, as read or last written; not valid: nothing
    QByteArray FPublished; // its bytes
    QTemporaryDir FCopyDir;
    std::unique_ptr<QSettings> FSettings;

    bool Publish();
};

bool TRegistry::TStore::Publish()
{
    FSettings->sync();
    if (FSettings->status() != QSettings::NoError)
        return false;
    QFile copy(FSettings->fileName());
    if (!copy.exists())
        return true; // nothing was ever set
    if (!copy.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = copy.readAll();
    if (bytes == FPublished)
        return true; // nothing new
    if (bytes.size() > kLargestStore)
        return false; // it would never be read back
    try {
        TAtomicFile out(FPlace, FFileName);
        out.ReplaceOnly(FChecked);
        out.Write(bytes.constData(), bytes.size());
        out.Commit();
        // The next write checks against the file just put in place. Should something else stand
        // there already, this one is written, and the next finds the name changed.
        TOpenedFile written = OpenInPlace(FPlace);
        if (!written.valid() || FileIdOf(written.St) != out.Written().Id)
            return true;
        FChecked = std::move(written);
    } catch (const Exception &) {
        return false;
    }
    FPublished = bytes;
    return true;
}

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
    auto store = std::make_unique<TStore>();
    store->FFileName = StoreFileName();
    TFilePlace found = TFilePlace::Find(store->FFileName, TLinkRule::Follow);
    // Nothing is created for a key that is only read, not even the folder.
    if (!found.Known() && errno == ENOENT && canCreate && makeFolders(QFileInfo(store->FFileName).absolutePath()))
        found = TFilePlace::Find(store->FFileName, TLinkRule::Follow);
    store->FPlace = std::move(found);
    const TFilePlace &place = store->FPlace;
    if (!place.Known())
        return false;
    QByteArray bytes;
    if (place.Exists()) {
        // Links are followed; what they end at must be a regular file of ours.
        store->FChecked = OpenInPlace(place);
        const int fd = store->FChecked.Fd.get();
        if (!store->FChecked.valid() || store->FChecked.St.st_size > kLargestStore || !readStore(fd, bytes)
            || !looksLikeOurStore(bytes) || !mayAccess(fd, W_OK))
            return false;
    } else if (!canCreate || place.GivenDir() != place.Dir()) {
        // A link that leads nowhere (the given folder is held apart only when a link was
        // followed) is not a store of ours either.
        return false;
    }
    if (!mayAccess(place.Dir(), W_OK | X_OK) || !store->FCopyDir.isValid())
        return false;
    const QString copy = store->FCopyDir.filePath(QStringLiteral("registry.ini"));
    if (place.Exists()) {
        QFile f(copy);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            return false;
    }
    store->FSettings = std::make_unique<QSettings>(copy, QSettings::IniFormat);
    QSettings &settings = *store->FSettings;
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return false;
    QString group = FRootKey + u'/' + key;
    group.replace(u'\\', u'/');
    settings.beginGroup(group);
    if (!canCreate && settings.childKeys().isEmpty() && settings.childGroups().isEmpty())
        return false;
    store->FPublished = bytes;
    FStore = std::move(store);
    return true;
}

void TRegistry::CloseKey()
{
    // A store that does not take what is left stays as it was; the key closes all the same.
    if (FStore)
        FStore->Publish();
    FStore.reset();
}

qint32 TRegistry::ReadInteger(const QString &name)
{
    if (!FStore || !FStore->FSettings->contains(name))
        throw ERegistryException(QStringLiteral("'%1' の取得に失敗しました").arg(name));
    static const QRegularExpression dword(QStringLiteral("^dword:([0-9a-fA-F]{8})$"));
    const QVariant raw = FStore->FSettings->value(name);
    const auto match = dword.match(raw.typeId() == QMetaType::QString ? raw.toString() : QString());
    if (!match.hasMatch())
        throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ型が不正です").arg(name));
    return qint32(match.captured(1).toUInt(nullptr, 16));
}

void TRegistry::WriteInteger(const QString &name, qint32 value)
{
    if (FStore) {
        FStore->FSettings->setValue(name, QStringLiteral("dword:%1").arg(quint32(value), 8, 16, QLatin1Char('0')));
        if (FStore->Publish())
            return;
    }
    throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ設定に失敗しました").arg(name));
}
