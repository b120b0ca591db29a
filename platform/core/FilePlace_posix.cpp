#include "platform/core/FilePlace.h"

#include "platform/core/FileIOTesting.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A chain of links longer than this is refused, as the kernel refuses one (ELOOP).
constexpr int kMaxLinks = 40;

// The kernel's protected_symlinks rule: in a sticky folder that others may write, a link is
// followed only when the user or the folder's owner owns it.
bool stickyRuleFollows(const struct stat &link, const struct stat &dir)
{
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// Whoever owns a link chooses where it leads: its owner must be one the user trusts with what
// it points to, so that root never writes a file of its own, or of a third user, through a
// player's link. Nothing at the end (a dangling link) belongs to nobody but the user and root.
bool ownerRuleFollows(uid_t linkOwner, const struct stat *target)
{
    return linkOwner == ::geteuid() || linkOwner == 0 || (target && target->st_uid == linkOwner);
}

// A link on one volume never leads onto another: on a stick anyone may have made, its links'
// owners are whatever the stick says, so what they lead to must lie on the stick as well.
bool sameVolume(dev_t linkDevice, dev_t there)
{
    return linkDevice == there;
}

bool fail(int error)
{
    errno = error;
    return false;
}

} // namespace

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

TFilePlace TFilePlace::Find(const QString &fileName, TLinkRule links)
{
    TFilePlace place;
    QByteArray path = EncodePath(fileName);
    if (path.isEmpty()) {
        errno = ENOENT;
        return place;
    }
    const auto found = [&]() -> bool {
        bool followed = false;
        uid_t linkOwner = 0;
        dev_t linkDevice = 0;
        for (int hops = 0;; ++hops) {
            QByteArray dir;
            SplitPath(path, dir, place.FName);
            if (place.FName.isEmpty() || place.FName == "." || place.FName == "..")
                return fail(EISDIR);
            // O_PATH: a folder the user may search but not list still holds files to read and
            // write.
            TUniqueFd dirFd(::open(dir.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!dirFd.valid())
                return false;
            if (hops == 0)
                place.FGivenDir = std::move(dirFd);
            else
                place.FDir = std::move(dirFd);
            const int at = hops == 0 ? place.FGivenDir.get() : place.FDir.get();
            if (::fstatat(at, place.FName.constData(), &place.FFound, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    return false;
                struct stat dirSt {
                };
                if (!followed)
                    return true;
                if (::fstat(at, &dirSt) != 0)
                    return false;
                return (ownerRuleFollows(linkOwner, nullptr) && sameVolume(linkDevice, dirSt.st_dev)) || fail(EACCES);
            }
            if (followed
                && (!ownerRuleFollows(linkOwner, &place.FFound) || !sameVolume(linkDevice, place.FFound.st_dev)))
                return fail(EACCES);
            place.FExists = true;
            if (!S_ISLNK(place.FFound.st_mode) || links == TLinkRule::Replace)
                return true;
            struct stat dirSt {
            };
            if (hops >= kMaxLinks)
                return fail(ELOOP);
            if (::fstat(at, &dirSt) != 0)
                return false;
            if (!stickyRuleFollows(place.FFound, dirSt))
                return fail(EACCES);
            QByteArray to(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(at, place.FName.constData(), to.data(), size_t(to.size()));
            if (n <= 0 || n >= to.size())
                return fail(ENAMETOOLONG);
            to.truncate(n);
            path = to.startsWith('/') ? to : dir + '/' + to;
            followed = true;
            linkOwner = place.FFound.st_uid;
            linkDevice = place.FFound.st_dev;
            place.FExists = false;
        }
    }();
    if (!place.FDir.valid())
        place.FDir = std::move(place.FGivenDir);
    struct stat dirSt {
    };
    if (!found || ::fstat(place.FDir.get(), &dirSt) != 0) {
        const bool missing = errno == ENOENT;
        place = TFilePlace();
        place.FFolderMissing = missing;
        return place;
    }
    place.FDevice = dirSt.st_dev;
    place.FFolderId = FileIdOf(dirSt);
    FileIOTesting::Step(FileIOTesting::TStep::Placed);
    return place;
}

bool TFilePlace::SameAs(const TFilePlace &other) const
{
    return Known() && other.Known() && FDevice == other.FDevice && FFolderId == other.FFolderId && FName == other.FName;
}
