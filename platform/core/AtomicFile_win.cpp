#include "platform/core/AtomicFile.h"

#include "platform/core/AtomicFileSystem.h"
#include "platform/core/Classes.h"
#include "platform/core/FilePlace.h"
#include "platform/core/FileStamp.h"
#include "platform/core/MemoryStream.h"
#include "platform/core/TemporaryNames.h"
#include "platform/core/WinFile.h"

#include <QDeadlineTimer>
#include <QList>

#include <aclapi.h>
#include <cstddef>
#include <cstring>

using namespace WinFile;

namespace {

// The attributes a new file takes from the file whose identity it takes.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                  | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool lookAt(NativeHandle dir, const QByteArray &name, FileFacts &facts, bool &exists)
{
    NTSTATUS status = STATUS_SUCCESS;
    const UniqueFd there = OpenToLook(dir, name, &status);
    exists = there.valid();
    if (!exists)
        return StatusMeansNothingThere(status);
    return FactsOf(there.get(), facts);
}

bool setBasicInfo(NativeHandle handle, qint64 created, DWORD attributes)
{
    FILE_BASIC_INFO basic{}; // 0: left as it is
    basic.CreationTime.QuadPart = created;
    basic.FileAttributes = attributes;
    return WinCalls().SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// The folder's names, as the system lists them.
QList<QByteArray> namesIn(NativeHandle dir)
{
    QList<QByteArray> names;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (auto kind = FileFullDirectoryRestartInfo;; kind = FileFullDirectoryInfo) {
        if (!WinCalls().GetFileInformationByHandleEx(dir, kind, buffer.data(), DWORD(buffer.size())))
            return names;
        for (const char *at = buffer.constData();;) {
            const auto *entry = reinterpret_cast<const FILE_FULL_DIR_INFO *>(at);
            names << QString::fromWCharArray(entry->FileName, int(entry->FileNameLength / sizeof(wchar_t))).toUtf8();
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

// Renames a file held open to name in the folder dir, by handle: ntdll's own call, which takes
// the name relative to the folder on every version (kernelbase's wrapper makes it a path first).
// With flags, the call of Windows 10 1607 and later (FileRenameInformationEx); without, the old
// one, where the flags say only whether to replace.
constexpr ULONG kRenameReplace = 0x1;         // FILE_RENAME_REPLACE_IF_EXISTS
constexpr ULONG kRenamePosix = 0x2;           // FILE_RENAME_POSIX_SEMANTICS
constexpr ULONG kRenameIgnoreReadOnly = 0x40; // FILE_RENAME_IGNORE_READONLY_ATTRIBUTE
constexpr auto kFileRenameInformationEx = FILE_INFORMATION_CLASS(65);

NTSTATUS renameHeld(NativeHandle file, NativeHandle dir, const QByteArray &name, ULONG flags, bool withFlags = true)
{
    struct RenameInformation { // FILE_RENAME_INFORMATION(_EX)
        ULONG Flags;           // ReplaceIfExists, a BOOLEAN, in the old call
        HANDLE RootDirectory;
        ULONG FileNameLength;
        WCHAR FileName[1];
    };
    const std::wstring wide = Wide(name);
    // The system takes no less than the whole structure, whose name has room for one character.
    QByteArray buffer(
        int(qMax(sizeof(RenameInformation), offsetof(RenameInformation, FileName) + wide.size() * sizeof(wchar_t))),
        '\0');
    auto *rename = reinterpret_cast<RenameInformation *>(buffer.data());
    rename->Flags = flags;
    rename->RootDirectory = dir;
    rename->FileNameLength = ULONG(wide.size() * sizeof(wchar_t));
    memcpy(rename->FileName, wide.data(), rename->FileNameLength);
    IO_STATUS_BLOCK io{};
    return WinCalls().NtSetInformationFile(file, &io, rename, ULONG(buffer.size()),
                                           withFlags ? kFileRenameInformationEx : FileRenameInformation);
}

// The hash of a file's first size bytes, as its stamp has it; "?" when they cannot be read.
QByteArray hashOf(NativeHandle handle, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 got = ReadAt(handle, bytes.data() + done, size - done, done);
        if (got <= 0)
            return QByteArrayLiteral("?");
        done += got;
    }
    return HashBytes(bytes);
}

// How long a sharing violation at the rename is waited out, and how often it is tried again.
constexpr int kRenamePatienceMs = 1000;
constexpr DWORD kRenameRetryMs = 50;

// Whether a failed rename says the call or its POSIX semantics are not there (FAT, exFAT, older
// redirectors and systems), rather than that this rename was refused.
bool renameUnsupported(NTSTATUS status)
{
    return status == STATUS_INVALID_PARAMETER || status == STATUS_NOT_SUPPORTED || status == STATUS_INVALID_INFO_CLASS
           || status == STATUS_NOT_IMPLEMENTED || status == STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace

UniqueFd HeldCopy(NativeHandle handle)
{
    HANDLE copy = nullptr;
    if (!WinCalls().DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueFd(copy);
}

quint32 NewFileMode()
{
    return FILE_ATTRIBUTE_ARCHIVE;
}

// File systems without owners (FAT, exFAT) make every file the user's own.
bool MayReplaceAt(NativeHandle dir, const QByteArray &name, bool ownReadOnly)
{
    FileFacts there{};
    bool exists = false;
    if (!lookAt(dir, name, there, exists))
        return false;
    // A link standing here is replaced by the rename, which never writes through it.
    if (!exists || there.Kind == FileKind::Link)
        return true;
    const bool own = ownReadOnly && (there.Owner.isEmpty() || there.Owner == UserSid());
    const bool writable =
        !(there.Attributes & FILE_ATTRIBUTE_READONLY)
        && OpenAt(dir, name, FILE_WRITE_DATA, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT)
               .valid();
    return IsRegularFile(there) && (writable || own);
}

// Temporary files of writes that were killed. A running write holds its own with no sharing, so
// only files nobody holds can be opened to be removed.
void RemoveLeftovers(NativeHandle dir)
{
    const QList<QByteArray> names = namesIn(dir);
    for (const QByteArray &name : names) {
        if (!IsTemporaryName(name))
            continue;
        FileFacts target{};
        bool targetExists = false;
        // A leftover whose target is missing may be the only copy left of it: it stays.
        if (!lookAt(dir, TargetOfTemporary(name), target, targetExists) || !TargetStillThere(name, names, targetExists))
            continue;
        const UniqueFd leftover = OpenAt(dir, name, DELETE | FILE_READ_ATTRIBUTES, 0, FILE_OPEN,
                                         FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
        FileFacts facts{};
        if (leftover.valid() && FactsOf(leftover.get(), facts) && IsRegularFile(facts))
            DeleteHeld(leftover.get());
    }
}

qint64 WriteSome(NativeHandle handle, const char *data, qint64 count)
{
    DWORD written = 0;
    if (!WinCalls().WriteFile(handle, data, DWORD(qMin<qint64>(count, 1 << 30)), &written, nullptr))
        return -1;
    return written;
}

// Deleted through its own handle: whatever another program may have put at its name stays.
void AtomicFile::removeTemporary()
{
    if (FFd.valid())
        DeleteHeld(FFd.get());
}

// Opened with no sharing: that is the lock that keeps another write's cleanup from taking it for
// a leftover, and nobody can rename anything onto it or open it while it is written.
void AtomicFile::createTemporary()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName(FTarget);
        NTSTATUS status = 0;
        // The owner can be given only where the user may (an administrator); without that right
        // the file is made all the same, and a save of another owner is then written in place.
        for (const ACCESS_MASK owner : {ACCESS_MASK(WRITE_OWNER), ACCESS_MASK(0)}) {
            FFd = OpenAt(FDir.get(), name, GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | owner, 0,
                         FILE_CREATE, FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_HIDDEN, &status);
            if (status != STATUS_ACCESS_DENIED)
                break;
        }
        if (FFd.valid()) {
            FTempName = name;
            return;
        }
        if (status == STATUS_OBJECT_NAME_COLLISION)
            continue;
        if (status == STATUS_ACCESS_DENIED || status == STATUS_MEDIA_WRITE_PROTECTED)
            throw EReplaceImpossible(FFileName);
        throw EFCreateError(FFileName);
    }
    throw EFCreateError(FFileName);
}

void AtomicFile::ReplaceOnly(const OpenedFile &checked)
{
    FChecked = true;
    FCheckedFd = checked.valid() ? checked.Fd.get() : kNoHandle;
    FCheckedSt = checked.St;
    if (!checked.valid())
        return;
    // Asked of the open file, not of its name: a read-only save is never replaced behind the
    // player's back.
    const bool writable = UniqueFd(WinCalls().ReOpenFile(FCheckedFd, FILE_WRITE_DATA, kShareAll, 0)).valid();
    if ((FCheckedSt.Attributes & FILE_ATTRIBUTE_READONLY) || !writable)
        throw EFCreateError(FFileName);
    // Held from here to the replace letting nobody write: a program that opened the save for
    // writing since it was checked refuses the write, and none can start writing it meanwhile.
    FCheckedHeld.reset(WinCalls().ReOpenFile(FCheckedFd, FILE_READ_DATA, kShareNoWriters, 0));
    if (!FCheckedHeld.valid())
        throw EFCreateError(FFileName);
    // The bytes as they were checked; a file larger than any save the editor loads was never
    // checked by its bytes.
    FCheckedHash = !checked.Hash.isEmpty()                      ? checked.Hash
                   : FCheckedSt.Size <= TMemoryStream::kMaxSize ? hashOf(FCheckedFd, FCheckedSt.Size)
                                                                : QByteArray();
    KeepIdentityOf(FCheckedFd);
}

// The owner, the access list, the attributes and the creation time. Named streams are not
// carried over: a save has none.
void AtomicFile::KeepIdentityOf(NativeHandle sourceFd)
{
    FileFacts src{};
    FileFacts tmp{};
    if (!FactsOf(sourceFd, src) || !FactsOf(FFd.get(), tmp))
        throw EFCreateError(FFileName);
    // A save that cannot keep its owner is written in place. A copy (the backup) of a save owned
    // by the Administrators group, as an elevated game makes its saves, stays the user's: its
    // access list is the save's all the same.
    if (!src.Owner.isEmpty() && src.Owner != tmp.Owner
        && WinCalls().SetSecurityInfo(FFd.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                      PSID(const_cast<char *>(src.Owner.constData())), nullptr, nullptr, nullptr)
               != ERROR_SUCCESS
        && FChecked)
        throw EReplaceImpossible(FFileName);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = WinCalls().GetSecurityInfo(sourceFd, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                 &dacl, nullptr, &descriptor);
    if (got == ERROR_SUCCESS && dacl) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        // Inherited entries come from the folder again; a list that inherits nothing stays so.
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION
                                          | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD set = WinCalls().SetSecurityInfo(FFd.get(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
        LocalFree(descriptor);
        if (set != ERROR_SUCCESS && set != ERROR_NOT_SUPPORTED && set != ERROR_INVALID_FUNCTION)
            throw EFCreateError(FFileName);
    } else {
        LocalFree(descriptor);
        if (got != ERROR_SUCCESS && got != ERROR_NOT_SUPPORTED && got != ERROR_INVALID_FUNCTION)
            throw EFCreateError(FFileName);
    }
    FMode = (src.Attributes & kKeptAttributes) ? (src.Attributes & kKeptAttributes) : FILE_ATTRIBUTE_NORMAL;
    if (!setBasicInfo(FFd.get(), src.CreatedNs, 0))
        throw EFCreateError(FFileName);
}

// The copy keeps the security the folder gives the user's new files.
void AtomicFile::KeepPrivate()
{
    FMode = FILE_ATTRIBUTE_NORMAL;
}

// The attributes go on last: the temporary file is hidden until it is put in place.
void AtomicFile::applyMode()
{
    if (!setBasicInfo(FFd.get(), 0, FMode))
        throw EWriteError();
}

// The last look before the replace: the name still holds the file that was checked, and nobody
// wrote it since (the game saving while the editor writes). Its bytes are compared too: NTFS moves
// the write time of a file written through a handle kept open only when that handle closes, and
// FAT keeps it to 2 seconds.
void AtomicFile::checkTarget() const
{
    if (!FChecked)
        return;
    FileFacts named{};
    bool exists = false;
    if (!lookAt(FDir.get(), FTarget, named, exists))
        throw EFileChangedError(FFileName);
    if (FCheckedFd == kNoHandle) {
        if (exists)
            throw EFileChangedError(FFileName);
        return;
    }
    FileFacts now{};
    if (!exists || named.Volume != FCheckedSt.Volume || named.Id != FCheckedSt.Id || !FactsOf(FCheckedFd, now)
        || !SameFileUnchanged(now, FCheckedSt)
        || (!FCheckedHash.isEmpty() && (FCheckedHash == "?" || hashOf(FCheckedFd, now.Size) != FCheckedHash)))
        throw EFileChangedError(FFileName);
}

// The rename reaches the disk with its folder. A folder that cannot be flushed (FAT, some network
// redirectors, no right to add files) has the renamed file flushed again, which on NTFS takes its
// new name with it.
void AtomicFile::syncFolder()
{
    const UniqueFd folder(WinCalls().ReOpenFile(FDir.get(), GENERIC_WRITE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
    if ((folder.valid() && WinCalls().FlushFileBuffers(folder.get())) || WinCalls().FlushFileBuffers(FFd.get()))
        return;
    throw EWriteError();
}

void AtomicFile::putInPlace(const FileFacts &)
{
    checkTarget();
    // Where nothing may stand at the name, a file that appeared there since is never replaced.
    // POSIX semantics replace a file others hold open, as the save is held by this very write.
    const bool replace = !FChecked || FCheckedFd != kNoHandle;
    // Whether the last answer came from the old rename, which replaces no file held open.
    bool oldRename = false;
    const auto renameOver = [&] {
        oldRename = false;
        NTSTATUS status =
            renameHeld(FFd.get(), FDir.get(), FTarget,
                       (replace ? kRenameReplace : 0) | kRenamePosix | (FReplaceReadOnly ? kRenameIgnoreReadOnly : 0));
        if (!renameUnsupported(status))
            return status;
        // The old rename replaces no read-only file: a read-only backup of the user's own, which
        // this write replaces anyway, loses the attribute first.
        if (FReplaceReadOnly) {
            const UniqueFd old = OpenAt(FDir.get(), FTarget, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN,
                                        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
            FileFacts facts{};
            if (old.valid() && FactsOf(old.get(), facts) && (facts.Attributes & FILE_ATTRIBUTE_READONLY))
                setBasicInfo(old.get(), 0, (facts.Attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL);
        }
        oldRename = true;
        return renameHeld(FFd.get(), FDir.get(), FTarget, replace ? kRenameReplace : 0, false);
    };
    NTSTATUS status = renameOver();
    // A scanner, an indexer or a sync client holding the save a moment: the rename is tried again
    // for about a second, each time after another last look. The old rename never replaces the
    // save this write holds itself: no use waiting for it.
    for (const QDeadlineTimer patience(kRenamePatienceMs);
         status == STATUS_SHARING_VIOLATION && !(oldRename && FCheckedFd != kNoHandle) && !patience.hasExpired();) {
        Sleep(kRenameRetryMs);
        checkTarget();
        status = renameOver();
    }
    // A file system that takes no rename relative to a held folder (a network redirector, a
    // third-party file system) has the save written in place.
    if (renameUnsupported(status) && FCheckedFd != kNoHandle)
        throw EReplaceImpossible(FFileName);
    // A file system that replaces no file held open, or the game holding its save without letting
    // others delete it (which even POSIX semantics respect): the save is written in place instead.
    if ((status == STATUS_ACCESS_DENIED || status == STATUS_SHARING_VIOLATION) && FCheckedFd != kNoHandle)
        throw EReplaceImpossible(FFileName);
    if (status == STATUS_OBJECT_NAME_COLLISION)
        throw EFileChangedError(FFileName);
    if (!NT_SUCCESS(status))
        throw EWriteError();
}

void ReleaseBeforeReplace(OpenedFile &) {}
