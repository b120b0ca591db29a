#include "platform/core/FileStamp.h"

#include "platform/core/FileIOTesting.h"

#include <memory>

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
} // namespace

QByteArray HashBytes(const QByteArray &bytes)
{
    return digestBytes(XXH3_128bits(bytes.constData(), size_t(bytes.size())));
}

FileStamp StampOf(const FileFacts &facts)
{
    FileStamp stamp;
    stamp.Exists = true;
    stamp.Id = FileIdOf(facts);
    stamp.Size = FileSize(facts);
    stamp.ModifiedNs = ModifiedNsOf(facts);
    return stamp;
}

FileStamp StampOpenFile(NativeHandle handle, FileFacts &facts)
{
    FileFacts before{};
    if (!FactsOf(handle, before) || !IsRegularFile(before))
        return {};
    FileStamp stamp = StampOf(before);
    stamp.Hash = "?";
    facts = before;
    // In pieces, to the size seen: the file may since have grown past what memory holds.
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        return stamp;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    const qint64 size = FileSize(before);
    for (qint64 done = 0; done < size;) {
        const qint64 got = ReadAt(handle, piece.data(), qMin<qint64>(piece.size(), size - done), done);
        if (got <= 0)
            return stamp;
        XXH3_128bits_update(state.get(), piece.constData(), size_t(got));
        done += got;
    }
    FileFacts after{};
    if (!FactsOf(handle, after) || !SameFileUnchanged(before, after))
        return stamp;
    stamp.Hash = digestBytes(XXH3_128bits_digest(state.get()));
    FileIOTesting::Step(FileIOTesting::WriteStep::Stamped);
    return stamp;
}
