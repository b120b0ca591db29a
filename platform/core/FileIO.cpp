#include "platform/core/FileIO.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIONative.h"
#include "platform/core/FileIOTesting.h"

TOpenedFile OpenFileForReading(const QString &fileName, TFilePlace *place)
{
    TFilePlace found = TFilePlace::Find(fileName, TLinkRule::Follow);
    TOpenedFile file = OpenToReadWhole(found);
    if (!file.valid())
        throw EFOpenError(fileName);
    if (place)
        *place = std::move(found);
    return file;
}

namespace {

// Copies at most limit bytes of in; a file that grew past them has changed since it was checked,
// which the replace's last look tells.
void copyInto(TAtomicFile &out, TNativeHandle in, qint64 limit)
{
    static constexpr qint64 chunk = 1 << 20;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (qint64 done = 0; done < limit;) {
        const qint64 got = ReadAt(in, buffer.data(), qMin(chunk, limit - done), done);
        if (got < 0)
            throw EReadError();
        if (got == 0)
            break;
        out.Write(buffer.constData(), got);
        done += got;
    }
    out.Commit();
}

} // namespace

bool CopyOpenFile(const TOpenedFile &source, const TFilePlace &place, const QByteArray &nameBeside,
                  const QString &destination, QString *reason, bool replaceOwnReadOnly)
{
    try {
        if (!source.valid() || !place.Known())
            throw EFCreateError(destination);
        if (IsSameFile(source.Fd.get(), place.GivenDir(), nameBeside, place.Name()))
            throw EFCreateError(destination);
        if (!MayReplaceBeside(source, place, nameBeside))
            throw EFCreateError(destination);
        TAtomicFile out(place, nameBeside, destination, replaceOwnReadOnly);
        out.KeepIdentityOf(source.Fd.get());
        copyInto(out, source.Fd.get(), FileSize(source.St));
        return true;
    } catch (const Exception &e) {
        if (reason)
            *reason = e.Message();
        return false;
    }
}

bool CopyFile(const QString &source, const QString &destination, bool failIfExists, QString *reason)
{
    try {
        const TOpenedFile in = OpenFileForReading(source);
        const TFilePlace out = TFilePlace::Find(destination, TLinkRule::Replace);
        if (!out.Known())
            throw EFCreateError(destination);
        if (failIfExists && out.Exists())
            throw EFCreateError(destination);
        return CopyOpenFile(in, out, out.Name(), destination, reason);
    } catch (const Exception &e) {
        if (reason)
            *reason = e.Message();
        return false;
    }
}

TFileStamp WriteInPlace(const TFilePlace &place, const TOpenedFile &checked, const QByteArray &bytes,
                        const QByteArray &expectedHash, const QString &fileName)
{
    // The smallest sector a disk has; a write within one 512-byte block lies within any larger.
    constexpr qint64 kSector = 512;
    const TUniqueFd fd = place.Known() && checked.valid() ? OpenForUpdate(place) : TUniqueFd();
    TFileFacts st{};
    if (!fd.valid() || !FactsOf(fd.get(), st) || !IsRegularFile(st))
        throw EFCreateError(fileName);
    if (!SameFileUnchanged(st, checked.St))
        throw EFileChangedError(fileName);
    // Only a file that holds what was loaded takes the change alone; anything else would be a mix.
    if (FileSize(st) != bytes.size())
        throw EFCreateError(fileName);
    // Read through the file checked, not the one written: a FUSE driver of FAT (fusefat) puts a
    // write through a handle that has read up to the end at the wrong place in the file.
    QByteArray now(FileSize(st), Qt::Uninitialized);
    for (qint64 done = 0; done < now.size();) {
        const qint64 got = ReadAt(checked.Fd.get(), now.data() + done, now.size() - done, done);
        if (got <= 0)
            throw EReadError();
        done += got;
    }
    if (HashBytes(now) != expectedHash)
        throw EFCreateError(fileName);
    qint64 first = 0;
    while (first < now.size() && now.at(first) == bytes.at(first))
        ++first;
    if (first < now.size()) {
        qint64 last = now.size() - 1;
        while (now.at(last) == bytes.at(last))
            --last;
        if (first / kSector != last / kSector)
            throw EFCreateError(fileName);
        const qint64 count = last - first + 1;
        if (WriteAt(fd.get(), bytes.constData() + first, count, first) != count)
            throw EWriteError();
        FileIOTesting::Step(FileIOTesting::TStep::Writing);
    }
    if (!FlushFile(fd.get()) || !FactsOf(fd.get(), st))
        throw EWriteError();
    FileIOTesting::Step(FileIOTesting::TStep::Synced);
    return StampOf(st);
}
