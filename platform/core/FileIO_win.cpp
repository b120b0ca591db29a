#include "platform/core/FileIO.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIONative.h"
#include "platform/core/FileIOTesting.h"
#include "platform/core/WinFile.h"

#include <QDir>

using namespace WinFile;

namespace {
// A regular file at place's name, a link not followed; pipes, consoles and devices never answer
// a read, so they are refused before one. nothingThere, when given, tells whether nothing stood
// at the name.
UniqueFd openRegular(const FilePlace &place, ACCESS_MASK access, ULONG share, FileFacts &facts,
                     bool *nothingThere = nullptr)
{
    NTSTATUS status = STATUS_SUCCESS;
    UniqueFd file = OpenAt(place.Dir(), place.Name(), access | FILE_READ_ATTRIBUTES | READ_CONTROL, share, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_NORMAL, &status);
    if (nothingThere)
        *nothingThere = !file.valid() && StatusMeansNothingThere(status);
    if (!file.valid())
        return file;
    if (!FactsOf(file.get(), facts) || !IsRegularFile(facts))
        return {};
    // A file kept in the cloud (OneDrive) or deduplicated is a reparse point that is the file
    // itself: opened as a reparse point, its bytes would be the placeholder's. Opened again
    // through its filter, it must still be the same file.
    if (facts.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        UniqueFd whole = OpenAt(place.Dir(), place.Name(), access | FILE_READ_ATTRIBUTES | READ_CONTROL, share,
                                FILE_OPEN, FILE_NON_DIRECTORY_FILE);
        FileFacts again{};
        if (!whole.valid() || !FactsOf(whole.get(), again) || !IsRegularFile(again) || again.Volume != facts.Volume
            || again.Id != facts.Id)
            return {};
        facts = again;
        return whole;
    }
    return file;
}
} // namespace

// A save another program holds open for writing (a game that keeps its save open) is neither
// loaded nor written: every open of it lets nobody write at first, which the system refuses while
// such a program holds it. Programs that only read it are let be.
OpenedFile OpenToReadWhole(const FilePlace &place, const QString &fileName)
{
    OpenedFile file;
    if (!place.Known())
        return file;
    bool nothingThere = false;
    file.Fd = openRegular(place, FILE_READ_DATA, kShareNoWriters, file.St, &nothingThere);
    if (!file.valid() && !nothingThere)
        throw EFOpenError(fileName);
    if (file.valid())
        FileIOTesting::Step(FileIOTesting::WriteStep::Opened);
    return file;
}

// The handle kept lets others write: the write opens the file it checks again for writing while
// it holds it (the write in place, the test of whether the user may write it), which a handle
// that lets nobody write would refuse. AtomicFile holds it letting nobody write from its last
// checks to the replace.
OpenedFile OpenInPlace(const FilePlace &place, const QString &fileName)
{
    OpenedFile file;
    if (!place.Known())
        return file;
    bool nothingThere = false;
    const UniqueFd alone = openRegular(place, FILE_READ_DATA, kShareNoWriters, file.St, &nothingThere);
    if (nothingThere)
        return file;
    if (alone.valid())
        file.Fd.reset(
            WinCalls().ReOpenFile(alone.get(), FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, 0));
    if (!file.valid())
        throw EFOpenError(fileName);
    FileIOTesting::Step(FileIOTesting::WriteStep::Opened);
    return file;
}

UniqueFd OpenForUpdate(const FilePlace &place)
{
    FileFacts facts{};
    return openRegular(place, FILE_READ_DATA | FILE_WRITE_DATA, kShareNoWriters, facts);
}

// One file has one id, whatever the spelling of its name: the file systems that fold case give
// every spelling the same file.
bool IsSameFile(NativeHandle fd, NativeHandle dir, const QByteArray &name, const QByteArray &)
{
    FileFacts a{};
    FileFacts b{};
    const UniqueFd there = OpenAt(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    return there.valid() && FactsOf(fd, a) && FactsOf(there.get(), b) && a.Volume == b.Volume && a.Id == b.Id;
}

// A file of a third user's is replaced only where the copy's own owner could: an administrator
// copying a player's save into a folder everyone may write never takes another user's file. File
// systems that keep no owners (FAT, exFAT) leave it to the folder.
bool MayReplaceBeside(const OpenedFile &source, const FilePlace &place, const QByteArray &nameBeside)
{
    FileFacts dir{};
    FileFacts there{};
    const UniqueFd file = OpenToLook(place.GivenDir(), nameBeside);
    if (!file.valid() || !FactsOf(file.get(), there) || there.Owner.isEmpty() || !FactsOf(place.GivenDir(), dir))
        return true;
    return there.Owner == UserSid() || there.Owner == dir.Owner || there.Owner == source.St.Owner;
}

bool NameExists(const QString &fileName)
{
    const FilePlace place = FilePlace::Find(fileName, LinkRule::Replace);
    return place.Known() && place.Exists();
}

bool DeleteFile(const QString &fileName)
{
    const FilePlace place = FilePlace::Find(fileName, LinkRule::Replace);
    if (!place.Known() || !place.Exists())
        return false;
    // DELETE on the link itself, never on what it points to.
    const UniqueFd file = OpenAt(place.Dir(), place.Name(), DELETE, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    return file.valid() && DeleteHeld(file.get());
}

// Windows has no signal for a write past a size limit: such a write fails with an error.
void IgnoreFileSizeSignal() {}
