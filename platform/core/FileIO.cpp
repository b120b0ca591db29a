#include "platform/core/FileIO.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIONative.h"
#include "platform/core/FileIOTesting.h"

OpenedFile OpenFileForReading(const QString &fileName, FilePlace *place)
{
    FilePlace found = FilePlace::Find(fileName, LinkRule::Follow);
    OpenedFile file = OpenToReadWhole(found, fileName);
    if (!file.valid())
        throw EFOpenError(fileName);
    if (place)
        *place = std::move(found);
    return file;
}

namespace {

// Copies at most limit bytes of in; a file that grew past them has changed since it was checked,
// which the replace's last look tells.
void copyInto(AtomicFile &out, NativeHandle in, qint64 limit)
{
    static constexpr qint64 kChunk = 1 << 20;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (qint64 done = 0; done < limit;) {
        const qint64 got = ReadAt(in, buffer.data(), qMin(kChunk, limit - done), done);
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

void CopyOpenFile(const OpenedFile &source, const FilePlace &place, const QByteArray &nameBeside,
                  const QString &destination, bool asBackup)
{
    if (!source.valid() || !place.Known())
        throw EFCreateError(destination);
    if (IsSameFile(source.Fd.get(), place.GivenDir(), nameBeside, place.Name()))
        throw EFCreateError(destination);
    if (!MayReplaceBeside(source, place, nameBeside))
        throw EFCreateError(destination);
    AtomicFile out(place, nameBeside, destination, asBackup);
    try {
        out.KeepIdentityOf(source.Fd.get());
    } catch (const EReplaceImpossible &) {
        if (!asBackup)
            throw;
        // The save's owner or group cannot be given (the writer is not in its group): the
        // copy is the writer's own, and no more open than the save could be to anyone.
        out.KeepPrivate();
    }
    copyInto(out, source.Fd.get(), FileSize(source.St));
}

void CopyFile(const QString &source, const QString &destination, bool failIfExists)
{
    const OpenedFile in = OpenFileForReading(source);
    const FilePlace out = FilePlace::Find(destination, LinkRule::Replace);
    if (!out.Known())
        throw EFCreateError(destination);
    if (failIfExists && out.Exists())
        throw EFCreateError(destination);
    CopyOpenFile(in, out, out.Name(), destination);
}

namespace {
bool readWhole(NativeHandle fd, QByteArray &into)
{
    for (qint64 done = 0; done < into.size();) {
        const qint64 got = ReadAt(fd, into.data() + done, into.size() - done, done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Whether the name still holds the open file, unchanged since it was last looked at. Asked by its
// attributes alone: on Windows an open for data would meet the write's own handle.
bool stillThere(const FilePlace &place, NativeHandle fd, const FileFacts &seen)
{
    FileFacts now{};
    return IsSameFile(fd, place.Dir(), place.Name(), place.Name()) && FactsOf(fd, now) && SameFileUnchanged(now, seen);
}
} // namespace

FileStamp WriteInPlace(const FilePlace &place, const OpenedFile &checked, const QByteArray &bytes,
                       const QByteArray &expectedHash, const QString &fileName)
{
    // The smallest sector a disk has; a write within one 512-byte block lies within any larger.
    constexpr qint64 kSector = 512;
    const UniqueFd fd = place.Known() && checked.valid() ? OpenForUpdate(place) : UniqueFd();
    FileFacts st{};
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
    if (!readWhole(checked.Fd.get(), now))
        throw EReadError();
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
        // The whole sector in one write, never past the end: a value whose bytes only partly
        // differ is written whole, so that another program's write of it is never mixed in.
        const qint64 from = first / kSector * kSector;
        const qint64 count = qMin(from + kSector, now.size()) - from;
        if (!stillThere(place, fd.get(), st))
            throw EFileChangedError(fileName);
        FileIOTesting::Step(FileIOTesting::WriteStep::LastLook);
        if (WriteAt(fd.get(), bytes.constData() + from, count, from) != count)
            throw EWriteError();
        FileIOTesting::Step(FileIOTesting::WriteStep::Writing);
    }
    if (!FlushFile(fd.get()) || !FactsOf(fd.get(), st))
        throw EWriteError();
    // The look right after: what another program did meanwhile (cut the file, saved it again)
    // shows as a file that is not the one written, and asks again.
    if (FileSize(st) != bytes.size() || !readWhole(fd.get(), now) || now != bytes || !stillThere(place, fd.get(), st))
        throw EFileChangedError(fileName);
    FileIOTesting::Step(FileIOTesting::WriteStep::Synced);
    return StampOf(st);
}
