#include "platform/core/Registry.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Classes.h"
#include "platform/core/FileIO.h"
#include "platform/core/FilePlace.h"
#include "platform/core/FolderWalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <optional>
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

// Asked of what is held open, never of a name that may lead elsewhere by now; without /proc, of
// the descriptor itself.
bool mayAccess(int fd, int mode)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::faccessat(AT_FDCWD, self.constData(), mode, AT_EACCESS) == 0
           || (errno == ENOENT && ::faccessat(fd, "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0);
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

// Makes the missing folders down to dir, each inside the one above it, held open. A link on the
// way is followed only when the user or root owns it (a home folder that is a link to /var/home):
// whoever owns a link chooses where it leads, so no folder is made where another's link leads.
bool makeFolders(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (!path.startsWith('/'))
        return false;
    FolderWalkRules rules;
    rules.LinksTrusted = true;
    rules.MakeMode = kNewFolderMode;
    rules.MakeWhereLinksLead = true;
    return WalkToFolder("/", path, rules).End == FolderWalkEnd::Reached;
}
} // namespace

// The store's text, held in memory as the INI files the settings library writes: a section for
// the first step of a key's path ("[HKEY_CURRENT_USER]"), the rest of the path and the value's
// name joined by backslashes before "=". Only its bytes ever reach the store's name, through the
// folder found when the key was opened: no copy lies anywhere else.
class IniText
{
public:
    explicit IniText(const QByteArray &bytes);
    QByteArray Bytes() const;
    // By the whole path, "HKEY_CURRENT_USER/SOFTWARE/VOQ/.../Top".
    std::optional<QString> Value(const QString &path) const;
    // Whether the text changed: a value set to what it holds already leaves the store unwritten.
    bool SetValue(const QString &path, const QString &value);
    // Whether anything lies at or below the path.
    bool HasBelow(const QString &path) const;

private:
    struct Entry {
        QString Key, Value;
    };
    struct Section {
        QString Name;
        QList<Entry> Entries;
    };
    static QString pathOf(const QString &section, const QString &key);
    QList<Section> FSections;
};

IniText::IniText(const QByteArray &bytes)
{
    // Lines before any header belong to a section without a name, as the library reads them.
    FSections.append({QString(), {}});
    const QString text = QString::fromUtf8(bytes);
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            FSections.append({line.mid(1, line.size() - 2).trimmed().toString(), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        QStringView value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        FSections.last().Entries.append({line.left(equals).trimmed().toString(), value.toString()});
    }
}

QString IniText::pathOf(const QString &section, const QString &key)
{
    QString path = section.isEmpty() ? key : section + u'/' + key;
    return path.replace(u'\\', u'/');
}

QByteArray IniText::Bytes() const
{
    QByteArray out;
    for (const Section &section : FSections) {
        if (section.Entries.isEmpty())
            continue;
        if (!section.Name.isEmpty()) {
            if (!out.isEmpty())
                out += '\n';
            out += '[' + section.Name.toUtf8() + "]\n";
        }
        for (const Entry &entry : section.Entries)
            out += entry.Key.toUtf8() + '=' + entry.Value.toUtf8() + '\n';
    }
    return out;
}

std::optional<QString> IniText::Value(const QString &path) const
{
    for (const Section &section : FSections)
        for (const Entry &entry : section.Entries)
            if (pathOf(section.Name, entry.Key) == path)
                return entry.Value;
    return std::nullopt;
}

bool IniText::SetValue(const QString &path, const QString &value)
{
    for (Section &section : FSections)
        for (Entry &entry : section.Entries)
            if (pathOf(section.Name, entry.Key) == path) {
                const bool changed = entry.Value != value;
                entry.Value = value;
                return changed;
            }
    const qsizetype slash = path.indexOf(u'/');
    const QString name = slash < 0 ? QString() : path.left(slash);
    QString key = path.mid(slash + 1);
    key.replace(u'/', u'\\');
    for (Section &section : FSections)
        if (section.Name == name) {
            section.Entries.append({key, value});
            return true;
        }
    FSections.append({name, {{key, value}}});
    return true;
}

bool IniText::HasBelow(const QString &path) const
{
    const QString below = path + u'/';
    for (const Section &section : FSections)
        for (const Entry &entry : section.Entries) {
            const QString at = pathOf(section.Name, entry.Key);
            if (at == path || at.startsWith(below))
                return true;
        }
    return false;
}

struct TRegistry::Store {
    QString FFileName;
    FilePlace FPlace;
    OpenedFile FChecked; // what stands at the name, as read or last written; not valid: nothing
    std::optional<IniText> FText;
    QString FGroup;      // the open key's whole path
    bool FDirty = false; // a value was set since the store was read or last written

    bool Publish();
};

bool TRegistry::Store::Publish()
{
    if (!FDirty)
        return true;
    const QByteArray bytes = FText->Bytes();
    if (bytes.size() > kLargestStore)
        return false; // it would never be read back
    try {
        AtomicFile out(FPlace, FFileName);
        out.ReplaceOnly(FChecked);
        out.Write(bytes.constData(), bytes.size());
        out.Commit();
        FDirty = false;
        // The next write checks against the file just put in place. Should something else stand
        // there already, this one is written, and the next finds the name changed.
        try {
            OpenedFile written = OpenInPlace(FPlace, FFileName);
            if (written.valid() && FileIdOf(written.St) == out.Written().Id)
                FChecked = std::move(written);
        } catch (const EFOpenError &) {
            // As with something else standing there: the next write finds the name changed.
        }
    } catch (const Exception &) {
        return false;
    }
    return true;
}

TRegistry::TRegistry() = default;

TRegistry::~TRegistry()
{
    CloseKey();
}

QString TRegistry::StoreFileName()
{
    // The XDG rules: a relative XDG_CONFIG_HOME is ignored.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir(config).filePath(QCoreApplication::applicationName() + QStringLiteral("/registry.ini"));
}

void TRegistry::setRootKey(const QString &value)
{
    FRootKey = value;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    auto store = std::make_unique<Store>();
    store->FFileName = StoreFileName();
    FilePlace found = FilePlace::Find(store->FFileName, LinkRule::Follow);
    // Nothing is created for a key that is only read, not even the folder.
    if (!found.Known() && found.FolderMissing() && canCreate && makeFolders(QFileInfo(store->FFileName).absolutePath()))
        found = FilePlace::Find(store->FFileName, LinkRule::Follow);
    store->FPlace = std::move(found);
    const FilePlace &place = store->FPlace;
    if (!place.Known())
        return false;
    QByteArray bytes;
    if (place.Exists()) {
        // Links are followed; what they end at must be a regular file of ours.
        try {
            store->FChecked = OpenInPlace(place, store->FFileName);
        } catch (const EFOpenError &) {
            return false;
        }
        const int fd = store->FChecked.Fd.get();
        if (!store->FChecked.valid() || FileSize(store->FChecked.St) > kLargestStore || !readStore(fd, bytes)
            || !looksLikeOurStore(bytes) || !mayAccess(fd, W_OK))
            return false;
    } else if (!canCreate || place.GivenDir() != place.Dir()) {
        // A link that leads nowhere (the given folder is held apart only when a link was
        // followed) is not a store of ours either.
        return false;
    }
    if (!mayAccess(place.Dir(), W_OK | X_OK))
        return false;
    store->FText.emplace(bytes);
    store->FGroup = FRootKey + u'/' + key;
    store->FGroup.replace(u'\\', u'/');
    if (!canCreate && !store->FText->HasBelow(store->FGroup))
        return false;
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
    const std::optional<QString> raw = FStore ? FStore->FText->Value(FStore->FGroup + u'/' + name) : std::nullopt;
    if (!raw)
        throw ERegistryException(QStringLiteral("'%1' の取得に失敗しました").arg(name));
    static const QRegularExpression dword(QStringLiteral("^dword:([0-9a-fA-F]{8})$"));
    const auto match = dword.match(*raw);
    if (!match.hasMatch())
        throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ型が不正です").arg(name));
    return qint32(match.captured(1).toUInt(nullptr, 16));
}

void TRegistry::WriteInteger(const QString &name, qint32 value)
{
    if (FStore) {
        if (FStore->FText->SetValue(FStore->FGroup + u'/' + name,
                                    QStringLiteral("dword:%1").arg(quint32(value), 8, 16, QLatin1Char('0'))))
            FStore->FDirty = true;
        if (FStore->Publish())
            return;
    }
    throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ設定に失敗しました").arg(name));
}
