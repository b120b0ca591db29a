#include "platform/core/FileStamp.h"

#include "platform/core/FileIOTesting.h"

#include <cerrno>
#include <memory>
#include <unistd.h>
#include <xxhash.h>

namespace {
// XXH3 (xxHash, 128 bits): a change check, not a guard against forgery, at memory speed; a hash
// of a file read in pieces equals the hash of the same bytes at once.
QByteArray digestBytes(XXH128_hash_t hash)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest);
}

bool sameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
} // namespace

QByteArray HashBytes(const QByteArray &bytes)
{
    return digestBytes(XXH3_128bits(bytes.constData(), size_t(bytes.size())));
}

TFileStamp StampOf(const struct stat &st)
{
    TFileStamp stamp;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool SameFileUnchanged(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim)
           && sameTime(a.st_ctim, b.st_ctim);
}

TFileStamp StampOpenFile(int fd, struct stat &st)
{
    struct stat before {
    };
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode))
        return {};
    TFileStamp stamp = StampOf(before);
    stamp.Hash = "?";
    st = before;
    // In pieces, to the size seen: the file may since have grown past what memory holds.
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        return stamp;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    off_t done = 0;
    while (done < before.st_size) {
        const ssize_t got = ::pread(fd, piece.data(), size_t(qMin<off_t>(piece.size(), before.st_size - done)), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return stamp;
        XXH3_128bits_update(state.get(), piece.constData(), size_t(got));
        done += got;
    }
    struct stat after {
    };
    if (::fstat(fd, &after) != 0 || !SameFileUnchanged(before, after))
        return stamp;
    stamp.Hash = digestBytes(XXH3_128bits_digest(state.get()));
    FileIOTesting::Step(FileIOTesting::TStep::Stamped);
    return stamp;
}
