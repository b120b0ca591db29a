#include "platform/core/FilePlace.h"

#include "platform/core/FilePlaceSystem.h"
#include "platform/core/FolderWalk.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

void SplitPath(const QByteArray &path, QByteArray &dir, QByteArray &name)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? QByteArray("/") : path.left(slash);
        name = path.mid(slash + 1);
    }
}

QByteArray EncodePath(const QString &path)
{
    return QFile::encodeName(path);
}

// A chain of links longer than this is refused, as the kernel refuses one (ELOOP).
int MaxLinksFollowed()
{
    return 40;
}

QByteArray PathToFind(const QString &fileName)
{
    return EncodePath(fileName);
}

QByteArray NameAsMeant(const QByteArray &name)
{
    return name;
}

// A folder the user may search but not list still holds files to read and write. Its links are
// followed as the kernel would follow them.
UniqueFd OpenFolder(const QByteArray &dir, bool &missing)
{
    FolderWalkRules rules;
    rules.StickyLinkRule = true;
    FolderWalkResult walk = WalkToFolder(dir, QByteArray(), rules);
    missing = !walk.Folder.valid() && walk.Error == ENOENT;
    return std::move(walk.Folder);
}

bool LookAtName(NativeHandle dir, const QByteArray &name, FileFacts &facts, bool &nothingThere)
{
    const bool there = ::fstatat(dir, name.constData(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
    nothingThere = !there && errno == ENOENT;
    return there;
}

// The kernel's protected_symlinks rule: in a sticky folder that others may write, a link is
// followed only when the user or the folder's owner owns it.
bool MayFollowLinkIn(NativeHandle dir, const FileFacts &link)
{
    struct stat holder {
    };
    if (::fstat(dir, &holder) != 0)
        return false;
    const bool shared = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
    const uid_t owner = FileOwner(link);
    return !shared || owner == ::geteuid() || owner == holder.st_uid;
}

// Its owner must be one the user trusts with what it points to, so that root never writes a file
// of its own, or of a third user, through a player's link. Nothing at the end (a dangling link)
// belongs to nobody but the user and root. And a link on one volume never leads onto another: on
// a stick anyone may have made, its links' owners are whatever the stick says, so what they lead
// to must lie on the stick as well.
bool LinkMayLeadTo(const FileFacts &link, NativeHandle dir, const FileFacts *target)
{
    const uid_t owner = FileOwner(link);
    const bool ownerTrusted = owner == ::geteuid() || owner == 0 || (target && FileOwner(*target) == owner);
    FileFacts folder{};
    if (!target && !FactsOf(dir, folder))
        return false;
    return (ownerTrusted && DeviceOf(target ? *target : folder) == DeviceOf(link));
}

bool ReadLinkAt(NativeHandle dir, const QByteArray &dirPath, const QByteArray &name, QByteArray &path)
{
    QByteArray to(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlinkat(dir, name.constData(), to.data(), size_t(to.size()));
    if (n <= 0 || n >= to.size())
        return false;
    to.truncate(n);
    path = to.startsWith('/') ? to : dirPath + '/' + to;
    return true;
}
