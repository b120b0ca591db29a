/*
 * Swaps the program's table of system calls for replacements that make a real disk behave like
 * another kind of volume, seen by another kind of user, with other programs holding files. A
 * replacement generally asks the system through sys() and lays remembered facts over the answer.
 * Those facts are keyed by file id, not path, so they follow a file when it is renamed; open
 * handles are recorded separately by handle value. Renames are judged by these records, so handles
 * must be opened and closed through the table or this class for the rules to see them.
 */
#include "tests/support/WindowsStandIn.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cstddef>
#include <cstring>
#include <map>
#include <sddl.h>
#include <string>
#include <utility>
#include <winioctl.h>

namespace {

// One open handle as the rename rules see it. Write and Change hold the file's times from just
// before the first write through another program's handle, and mean nothing until Written is set.
struct HeldFile {
    QByteArray Id;
    DWORD Share = 0;
    bool Other = false;   // another program's, opened by OpenAsAnotherProgram
    bool Written = false; // it wrote through the handle
    LARGE_INTEGER Write{};
    LARGE_INTEGER Change{};
};

// Makes an ordinary file pass for a reparse point: the file on disk stays plain, and the
// replacements look its id up to answer as a link would.
struct Link {
    ULONG Tag = 0;
    QString Target;   // as the link spells it
    QString Absolute; // where it leads
};

// A list that overrides the one on disk. An entry with an empty Acl is not the same as no entry:
// the first is a NULL list, the second leaves the disk's own list in force.
struct AccessList {
    QByteArray Acl; // empty: a NULL list
    bool Protected = false;
};

// The FILE_RENAME_INFORMATION of both rename classes: in FileRenameInformation the first member
// is the BOOLEAN ReplaceIfExists, in FileRenameInformationEx the ULONG Flags.
struct Rename {
    // A BOOLEAN with its padding and a ULONG both put RootDirectory at the next pointer boundary,
    // offset 8 in 64-bit code, so this one layout fits both classes.
    ULONG Flags;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};
constexpr auto kFileRenameInformationEx = FILE_INFORMATION_CLASS(65);
constexpr ULONG kReplace = 0x1;         // FILE_RENAME_REPLACE_IF_EXISTS
constexpr ULONG kPosix = 0x2;           // FILE_RENAME_POSIX_SEMANTICS
constexpr ULONG kIgnoreReadOnly = 0x40; // FILE_RENAME_IGNORE_READONLY_ATTRIBUTE

// FAT keeps write times to 2 seconds and creation times to 10 ms ("File Times", Microsoft Learn);
// the unit is 100 ns.
constexpr qint64 kFatWrite = 2 * 10'000'000;
constexpr qint64 kFatCreation = 10 * 10'000;

const WinCallTable &sys()
{
    return SystemWinCalls();
}

// The replacements are plain functions with no object of their own and find the live instance
// here. Only one may live at a time, as the constructor overwrites this and the destructor clears
// it.
WindowsStandIn *g_current = nullptr;

// Copies the SID, so the bytes outlive the descriptor or token buffer it points into. A null or
// invalid SID gives an empty array.
QByteArray sidBytes(PSID sid)
{
    return sid && IsValidSid(sid) ? QByteArray(static_cast<const char *>(sid), int(GetLengthSid(sid))) : QByteArray();
}

} // namespace

// Held is keyed by handle, since one file may be open several times; the hashes are keyed by file
// id, and their entries outlast the handles.
struct WindowsStandIn::StateData {
    std::map<HANDLE, HeldFile> Held;
    QHash<QByteArray, QByteArray> Owners;
    QHash<QByteArray, AccessList> AccessLists;
    QHash<QByteArray, qint64> Created;
    QHash<QByteArray, Link> Links;
    // Until its deadline passes, a file listed here refuses to be replaced by a rename.
    QHash<QByteArray, QDeadlineTimer> Scanners;
    QHash<QByteArray, std::function<void()>> ScannersLettingGo;
    QHash<QByteArray, FILE_BASIC_INFO> Replaced; // the times of files replaced under POSIX semantics
    // Numbers the files moved aside, so that two of them in one folder get different names:
    // .replaced-1, .replaced-2.
    int Asides = 0;
};

namespace {

// Needs a live instance. closeHandle, which may also run when there is none, tests g_current
// before coming here.
WindowsStandIn::StateData &state()
{
    return g_current->State();
}

// A file's id, as this stand-in keys what it keeps: the volume's serial and the file's index.
QByteArray idOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!sys().GetFileInformationByHandle(handle, &info))
        return {};
    // High part 1 and low part 2 give 0x100000002. With the 4-byte serial in front the key is 12
    // bytes, and equal indexes on two volumes stay apart.
    const quint64 index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return QByteArray(reinterpret_cast<const char *>(&info.dwVolumeSerialNumber), sizeof info.dwVolumeSerialNumber)
           + QByteArray(reinterpret_cast<const char *>(&index), sizeof index);
}

// Reads the id while the handle is known to be open. An older record under the same value is
// overwritten, because the system reuses the values of closed handles.
void track(HANDLE handle, DWORD share, bool other = false)
{
    HeldFile held;
    held.Id = idOf(handle);
    held.Share = share;
    held.Other = other;
    state().Held[handle] = held;
}

HANDLE openPath(const QString &path, DWORD access)
{
    return sys().CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Translates the Win32 error of the second open in ntCreateFile, whose caller expects a native
// status. An error without a case of its own becomes access denied.
NTSTATUS statusOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_SHARING_VIOLATION:
        return STATUS_SHARING_VIOLATION;
    default:
        return STATUS_ACCESS_DENIED;
    }
}

// Opening a name-surrogate reparse point without FILE_OPEN_REPARSE_POINT opens what it leads to
// (NtCreateFile, CreateOptions: FILE_OPEN_REPARSE_POINT).
NTSTATUS NTAPI ntCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object, PIO_STATUS_BLOCK io,
                            PLARGE_INTEGER allocation, ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                            PVOID ea, ULONG eaLength)
{
    const NTSTATUS status = sys().NtCreateFile(handle, access, object, io, allocation, attributes, share, disposition,
                                               options, ea, eaLength);
    if (!NT_SUCCESS(status))
        return status;
    const auto link = state().Links.constFind(idOf(*handle));
    if (link != state().Links.constEnd() && IsReparseTagNameSurrogate(link->Tag)
        && !(options & FILE_OPEN_REPARSE_POINT)) {
        // This handle has not been tracked yet, so the real close is enough. The target is then
        // opened with the caller's access and share mode and must exist already.
        sys().CloseHandle(*handle);
        *handle = sys().CreateFileW(reinterpret_cast<const wchar_t *>(link->Absolute.utf16()), access, share, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // CreateFileW reports failure by a special handle value, the native call by its status, so
        // the handle is cleared and the error translated.
        if (*handle == INVALID_HANDLE_VALUE) {
            *handle = nullptr;
            return statusOf(GetLastError());
        }
    }
    // Tracked last, so that the id recorded after following a link is the target's and a rename
    // over the target finds this holder.
    track(*handle, share);
    return status;
}

// The share mode is noted along with the handle because a later rename over the file is judged by
// it. A failed open leaves no record.
HANDLE WINAPI createFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile)
{
    const HANDLE handle = sys().CreateFileW(name, access, share, security, disposition, flags, templateFile);
    if (handle != INVALID_HANDLE_VALUE)
        track(handle, share);
    return handle;
}

// A reopened handle is a holder in its own right, with the share mode given here and not the
// original's.
HANDLE WINAPI reOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags)
{
    const HANDLE handle = sys().ReOpenFile(original, access, share, flags);
    if (handle != INVALID_HANDLE_VALUE)
        track(handle, share);
    return handle;
}

BOOL WINAPI duplicateHandle(HANDLE fromProcess, HANDLE from, HANDLE toProcess, LPHANDLE to, DWORD access, BOOL inherit,
                            DWORD options)
{
    const BOOL done = sys().DuplicateHandle(fromProcess, from, toProcess, to, access, inherit, options);
    const auto held = state().Held.find(from);
    // The copy gets its own record, with the same share mode, so closing one of the two still
    // leaves the file held. Adding to a std::map leaves the iterator valid.
    if (done && held != state().Held.end())
        state().Held[*to] = held->second;
    return done;
}

// The write time of a file written through a handle moves when that handle closes (NTFS updates
// it lazily; "File Times" and FILE_BASIC_INFORMATION's LastWriteTime, Microsoft Learn).
BOOL WINAPI closeHandle(HANDLE handle)
{
    // The record goes before the handle does, since its value may be given out again. Dropping it
    // also ends the hold on the file's times: getFileInformationByHandleEx then finds no writer
    // and shows the real ones. Without a live instance there is no record to drop.
    if (g_current)
        state().Held.erase(handle);
    return sys().CloseHandle(handle);
}

// Lets the system answer, then overlays what is remembered, later steps winning: creation time,
// times of a replaced file, times held back by an open writer. The rounding for FAT comes last, so
// it applies to those values too.
BOOL WINAPI getFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size)
{
    const QByteArray id = (kind == FileBasicInfo || kind == FileAttributeTagInfo) ? idOf(handle) : QByteArray();
    const auto link = state().Links.constFind(id);
    // An empty id stands for a class that needs no lookup or a file that could not be identified,
    // and must not match a link.
    const bool isLink = !id.isEmpty() && link != state().Links.constEnd();
    if (kind == FileAttributeTagInfo && isLink) {
        // FILE_ATTRIBUTE_TAG_INFO: the reparse point's tag.
        auto *tag = static_cast<FILE_ATTRIBUTE_TAG_INFO *>(buffer);
        tag->FileAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
        tag->ReparseTag = link->Tag;
        return TRUE;
    }
    if (!sys().GetFileInformationByHandleEx(handle, kind, buffer, size))
        return FALSE;
    if (kind != FileBasicInfo)
        return TRUE;
    auto *basic = static_cast<FILE_BASIC_INFO *>(buffer);
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it goes when the reparse bit is added:
    // 0x80 becomes 0x400, while an archive file's 0x20 becomes 0x420.
    if (isLink)
        basic->FileAttributes = (basic->FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
    if (state().Created.contains(id))
        basic->CreationTime.QuadPart = state().Created.value(id);
    const auto replaced = state().Replaced.constFind(id);
    if (replaced != state().Replaced.constEnd()) {
        basic->LastWriteTime = replaced->LastWriteTime;
        basic->ChangeTime = replaced->ChangeTime;
    }
    // While another program's handle that has written is still open, the times from before its
    // first write are shown. With several such handles, the one with the lowest value decides, as
    // the map is ordered.
    for (const auto &[other, held] : state().Held) {
        if (held.Id == id && held.Other && held.Written) {
            basic->LastWriteTime = held.Write;
            basic->ChangeTime = held.Change;
            break;
        }
    }
    // The remainder is cut off, so times round down: a write time of 50,000,000 units, 5 seconds,
    // loses 10,000,000 and reads as 4 seconds.
    if (g_current->Volume() == WindowsStandIn::VolumeKind::Fat32) {
        // FAT keeps no change time: the write time stands for it.
        basic->LastWriteTime.QuadPart -= basic->LastWriteTime.QuadPart % kFatWrite;
        basic->CreationTime.QuadPart -= basic->CreationTime.QuadPart % kFatCreation;
        basic->ChangeTime = basic->LastWriteTime;
    }
    return TRUE;
}

BOOL WINAPI setFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size)
{
    // The creation time is noted here as well as set on disk; otherwise a value given earlier
    // through SetCreated would go on hiding the new one.
    if (kind == FileBasicInfo) {
        // FILE_BASIC_INFO: a time of 0 is left as it is.
        const auto *basic = static_cast<const FILE_BASIC_INFO *>(buffer);
        if (basic->CreationTime.QuadPart != 0)
            state().Created[idOf(handle)] = basic->CreationTime.QuadPart;
    }
    return sys().SetFileInformationByHandle(handle, kind, buffer, size);
}

BOOL WINAPI writeFile(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    const auto held = state().Held.find(handle);
    // The times are read before the first write and not again, since a later reading could already
    // show that write. The program's own handles are left out. The reading is the system's own,
    // and any FAT rounding is applied when the times are asked for.
    if (held != state().Held.end() && held->second.Other && !held->second.Written) {
        FILE_BASIC_INFO basic{};
        sys().GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
        held->second.Written = true;
        held->second.Write = basic.LastWriteTime;
        held->second.Change = basic.ChangeTime;
    }
    return sys().WriteFile(handle, data, count, written, overlapped);
}

BOOL WINAPI flushFileBuffers(HANDLE handle)
{
    // Fails before the real flush is tried and sets the error that the caller will read with
    // GetLastError.
    if (g_current->FlushesFail()) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return FALSE;
    }
    return sys().FlushFileBuffers(handle);
}

// FSCTL_GET_REPARSE_POINT answers REPARSE_DATA_BUFFER: a symbolic link's with its flags, a
// junction's (a mount point's) without; an absolute target in the "\??\" form.
BOOL WINAPI deviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            LPDWORD returned, LPOVERLAPPED overlapped)
{
    const auto link = state().Links.constFind(idOf(handle));
    // Other control codes, and files not recorded as links, are left to the system.
    if (code != FSCTL_GET_REPARSE_POINT || link == state().Links.constEnd())
        return sys().DeviceIoControl(handle, code, in, inSize, out, outSize, returned, overlapped);
    const bool symlink = link->Tag == IO_REPARSE_TAG_SYMLINK;
    // Only a symbolic link may be relative here; the target of any other tag is treated as
    // absolute.
    const bool relative = symlink && QDir::isRelativePath(QDir::fromNativeSeparators(link->Target));
    const std::wstring print = link->Target.toStdWString();
    const std::wstring substitute = relative ? print : L"\\??\\" + print;
    // Tag, data length and a reserved field take 8 bytes, the four name offsets and lengths 8
    // more, and a symbolic link's flags another 4.
    const size_t head = symlink ? 20 : 16; // up to the path buffer
    QByteArray data(int(head), '\0');
    const auto put16 = [&](int at, size_t value) {
        const quint16 v = quint16(value);
        memcpy(data.data() + at, &v, sizeof v);
    };
    const ULONG tag = link->Tag;
    memcpy(data.data(), &tag, sizeof tag);
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const size_t printBytes = print.size() * sizeof(wchar_t);
    // In order: offset and length of the substitute name, then of the print name, in bytes from
    // the start of the path buffer. Lengths leave out the closing null. For C:\a the substitute
    // name takes 16 bytes and its null 2, so the print name starts at 18 and is 8 long.
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, substituteBytes + sizeof(wchar_t));
    put16(14, printBytes);
    if (symlink) {
        const ULONG flags = relative ? 1 : 0;
        memcpy(data.data() + 16, &flags, sizeof flags);
    }
    data.append(reinterpret_cast<const char *>(substitute.c_str()), int(substituteBytes + sizeof(wchar_t)));
    data.append(reinterpret_cast<const char *>(print.c_str()), int(printBytes + sizeof(wchar_t)));
    // Filled in last, when the whole size is known; the first 8 bytes do not count. A junction to
    // C:\a has 16 + 18 + 10 = 44 bytes, which gives 36.
    put16(4, size_t(data.size()) - 8);
    // Checked before the copy, so a buffer that is too small is left untouched.
    if (DWORD(data.size()) > outSize) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    memcpy(out, data.constData(), size_t(data.size()));
    *returned = DWORD(data.size());
    return TRUE;
}

// Sets the output of GetSecurityInfo from a self-relative descriptor made with LocalAlloc, which
// the caller frees with LocalFree.
DWORD answerSecurity(PSECURITY_DESCRIPTOR made, PSID *owner, PSID *group, PACL *dacl, PSECURITY_DESCRIPTOR *sd)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (owner)
        GetSecurityDescriptorOwner(made, owner, &defaulted);
    if (group)
        GetSecurityDescriptorGroup(made, group, &defaulted);
    if (dacl)
        GetSecurityDescriptorDacl(made, &present, dacl, &defaulted);
    // The owner, group and list handed out point into made. They can be used only as long as the
    // caller keeps it through sd; without sd it is freed here, as nobody else could free it.
    if (sd)
        *sd = made;
    else
        LocalFree(made);
    return ERROR_SUCCESS;
}

// Builds a descriptor that merely points at its parts, then copies it into one block, after which
// the caller's buffers may go. A null owner or group is left out. A null dacl with daclPresent set
// is a NULL list, which grants every access.
PSECURITY_DESCRIPTOR selfRelative(PSID owner, PSID group, bool daclPresent, PACL dacl, bool protectedList)
{
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    if (owner)
        SetSecurityDescriptorOwner(&absolute, owner, FALSE);
    if (group)
        SetSecurityDescriptorGroup(&absolute, group, FALSE);
    if (daclPresent)
        SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE);
    if (protectedList)
        SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    DWORD size = 0;
    // Called without a buffer, this fails and writes the size needed, which is what it is here
    // for.
    MakeSelfRelativeSD(&absolute, nullptr, &size);
    PSECURITY_DESCRIPTOR made = LocalAlloc(LMEM_FIXED, size);
    if (made && !MakeSelfRelativeSD(&absolute, made, &size)) {
        LocalFree(made);
        return nullptr;
    }
    return made;
}

DWORD WINAPI getSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID *owner, PSID *group,
                             PACL *dacl, PACL *sacl, PSECURITY_DESCRIPTOR *sd)
{
    if (g_current->Volume() == WindowsStandIn::VolumeKind::Fat32) {
        // A volume without FILE_PERSISTENT_ACLS (GetVolumeInformationW) keeps no descriptors: the
        // system answers one of Everyone's, with no access list (every access granted).
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:WDG:WDD:NO_ACCESS_CONTROL", SDDL_REVISION_1,
                                                                  &made, nullptr))
            return GetLastError();
        return answerSecurity(made, owner, group, dacl, sd);
    }
    PSID realOwner = nullptr;
    PSID realGroup = nullptr;
    PACL realDacl = nullptr;
    PSECURITY_DESCRIPTOR real = nullptr;
    // The disk's descriptor is always read: it supplies the group, and also the owner and list
    // where none are kept. A failure is passed on, so a handle without the needed right is refused
    // here as well.
    const DWORD got = sys().GetSecurityInfo(handle, type, what, &realOwner, &realGroup, &realDacl, sacl, &real);
    if (got != ERROR_SUCCESS)
        return got;
    const QByteArray id = idOf(handle);
    // An owner kept for the file wins over the one on disk. The copy must live until selfRelative
    // has taken it over.
    QByteArray keptOwner = state().Owners.value(id, sidBytes(realOwner));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(real, &control, &revision);
    // Asked separately, because value() returns an empty list both for a kept NULL list and for a
    // file with no entry, and in the second case the disk's list has to be used.
    const bool keptList = state().AccessLists.contains(id);
    const AccessList list = state().AccessLists.value(id);
    QByteArray listBytes = keptList   ? list.Acl
                           : realDacl ? QByteArray(reinterpret_cast<const char *>(realDacl), realDacl->AclSize)
                                      : QByteArray();
    PSECURITY_DESCRIPTOR made =
        selfRelative((what & OWNER_SECURITY_INFORMATION) && !keptOwner.isEmpty() ? PSID(keptOwner.data()) : nullptr,
                     (what & GROUP_SECURITY_INFORMATION) ? realGroup : nullptr, (what & DACL_SECURITY_INFORMATION) != 0,
                     listBytes.isEmpty() ? nullptr : reinterpret_cast<PACL>(listBytes.data()),
                     keptList ? list.Protected : (control & SE_DACL_PROTECTED) != 0);
    // Not earlier: realGroup points into this block and was needed to build made.
    LocalFree(real);
    if (!made)
        return ERROR_NOT_ENOUGH_MEMORY;
    return answerSecurity(made, owner, group, dacl, sd);
}

// A standard user's token holds no SeRestorePrivilege: the owner it may give is the user's own
// (SetSecurityInfo: ERROR_INVALID_OWNER; "Ownership of Objects" and "Privilege Constants",
// Microsoft Learn), and an access list is changed by the owner only.
DWORD WINAPI setSecurityInfo(HANDLE handle, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID owner, PSID, PACL dacl,
                             PACL)
{
    if (g_current->Volume() == WindowsStandIn::VolumeKind::Fat32)
        return ERROR_SUCCESS; // taken, and kept nowhere
    // From here on nothing is written to the disk; what is accepted is kept by id and given back
    // by getSecurityInfo.
    const QByteArray id = idOf(handle);
    const QByteArray user = WindowsStandIn::UserSid();
    const bool standard = g_current->Token() == WindowsStandIn::TokenKind::StandardUser;
    // The owner is settled before the list, so a call that changes both has its list judged
    // against the new owner.
    if (what & OWNER_SECURITY_INFORMATION) {
        if (standard && sidBytes(owner) != user)
            return ERROR_INVALID_OWNER;
        state().Owners[id] = sidBytes(owner);
    }
    if (what & DACL_SECURITY_INFORMATION) {
        // A file without a kept owner counts as the user's own.
        if (standard && state().Owners.value(id, user) != user)
            return ERROR_ACCESS_DENIED;
        AccessList list;
        if (dacl)
            list.Acl = QByteArray(reinterpret_cast<const char *>(dacl), dacl->AclSize);
        list.Protected = (what & PROTECTED_DACL_SECURITY_INFORMATION) != 0;
        state().AccessLists[id] = list;
    }
    return ERROR_SUCCESS;
}

// Renames by the older class and the system's own rules. What the newer class adds has to be dealt
// with by the caller beforehand.
NTSTATUS renameOld(HANDLE file, HANDLE dir, const std::wstring &name, bool replace)
{
    // Has room for a closing null that FileNameLength leaves out: a.txt takes 10 bytes of 12.
    // Measured from the offset of FileName, since the structure already contains one character of
    // it.
    QByteArray buffer(int(offsetof(Rename, FileName) + (name.size() + 1) * sizeof(wchar_t)), '\0');
    auto *rename = reinterpret_cast<Rename *>(buffer.data());
    // The system reads this as a BOOLEAN, one byte; on little-endian Windows the 1 lands in that
    // byte.
    rename->Flags = replace ? 1 : 0;
    rename->RootDirectory = dir;
    rename->FileNameLength = ULONG(name.size() * sizeof(wchar_t));
    memcpy(rename->FileName, name.data(), rename->FileNameLength);
    IO_STATUS_BLOCK io{};
    return sys().NtSetInformationFile(file, &io, rename, ULONG(buffer.size()), FileRenameInformation);
}

// Opens an existing name, relative to dir if there is one. A link is opened itself and not
// followed, because a rename replaces the link.
NTSTATUS openIn(HANDLE dir, const std::wstring &name, ACCESS_MASK access, HANDLE &out)
{
    UNICODE_STRING unicode;
    unicode.Buffer = const_cast<PWSTR>(name.c_str());
    // Counted in bytes and without the null: 5 characters give 10.
    unicode.Length = USHORT(name.size() * sizeof(wchar_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &unicode, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    // SYNCHRONIZE is added because the system requires it with FILE_SYNCHRONOUS_IO_NONALERT.
    return sys().NtCreateFile(&out, access | SYNCHRONIZE, &object, &io, nullptr, 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

// The renames of FILE_RENAME_INFORMATION (NtSetInformationFile, FileRenameInformation and
// FileRenameInformationEx, Microsoft Learn):
// - without FILE_RENAME_POSIX_SEMANTICS a file still open cannot be replaced (STATUS_ACCESS_DENIED);
//   with it, it can, and its handles go on reading and writing the file no name leads to any more,
//   unless one of them shares no delete (STATUS_SHARING_VIOLATION);
// - a read-only file is replaced only with FILE_RENAME_IGNORE_READONLY_ATTRIBUTE;
// - nothing is replaced without ReplaceIfExists (STATUS_OBJECT_NAME_COLLISION);
// - over SMB the rename's RootDirectory must be zero ([MS-FSCC] 2.4.42.2): the redirector refuses
//   one relative to a folder with STATUS_INVALID_PARAMETER;
// - FAT knows only the first class (its file system, FastFAT, answers the others
//   STATUS_INVALID_PARAMETER; FILE_RENAME_POSIX_SEMANTICS is NTFS's).
NTSTATUS NTAPI ntSetInformationFile(HANDLE file, PIO_STATUS_BLOCK io, PVOID information, ULONG length,
                                    FILE_INFORMATION_CLASS kind)
{
    if (kind != FileRenameInformation && kind != kFileRenameInformationEx)
        return sys().NtSetInformationFile(file, io, information, length, kind);
    const auto *rename = static_cast<const Rename *>(information);
    // For the older class only the first byte may be read: the padding behind the BOOLEAN can hold
    // anything and would pass for flags.
    const ULONG flags =
        kind == kFileRenameInformationEx ? rename->Flags : (*static_cast<const UCHAR *>(information) ? kReplace : 0);
    const std::wstring name(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    const HANDLE dir = rename->RootDirectory;
    if (g_current->Volume() == WindowsStandIn::VolumeKind::Redirector && dir)
        return STATUS_INVALID_PARAMETER;
    if (g_current->Volume() == WindowsStandIn::VolumeKind::Fat32 && kind == kFileRenameInformationEx)
        return STATUS_INVALID_PARAMETER;
    HANDLE there = nullptr;
    // With no target that can be opened there is nothing to judge, so the rename goes ahead
    // without leave to replace and the system decides.
    if (!NT_SUCCESS(openIn(dir, name, FILE_READ_ATTRIBUTES, there)))
        return renameOld(file, dir, name, false);
    const QByteArray target = idOf(there);
    FILE_BASIC_INFO basic{};
    sys().GetFileInformationByHandleEx(there, FileBasicInfo, &basic, sizeof basic);
    // Closed before any rename is tried, since an open handle on the target would itself keep the
    // older class from replacing it.
    sys().CloseHandle(there);
    // Both names lead to the same file, as when only the letter case changes. It must be settled
    // here: the handle being renamed is tracked and would count below as a holder of the target.
    if (target == idOf(file))
        return renameOld(file, dir, name, true);
    if (!(flags & kReplace))
        return STATUS_OBJECT_NAME_COLLISION;
    const auto scanner = state().Scanners.constFind(target);
    if (scanner != state().Scanners.constEnd() && !scanner->hasExpired()) {
        // With a callback, the first refused rename ends the hold, so a retry gets past this
        // check; without one, renames fail until the deadline. Deadline and callback are both
        // removed before the callback runs, so it runs once and a rename made inside it is not
        // refused by the same scanner.
        if (const std::function<void()> lettingGo = state().ScannersLettingGo.take(target)) {
            state().Scanners.remove(target);
            lettingGo();
        }
        return STATUS_SHARING_VIOLATION;
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY)
        && !(kind == kFileRenameInformationEx && (flags & kIgnoreReadOnly)))
        return STATUS_ACCESS_DENIED;
    const bool posix = kind == kFileRenameInformationEx && (flags & kPosix);
    bool held = false;
    // The search does not stop at the first holder, since a later one that shares no delete still
    // has to refuse the rename.
    for (const auto &[handle, h] : state().Held) {
        if (h.Id != target)
            continue;
        held = true;
        if (posix && !(h.Share & FILE_SHARE_DELETE))
            return STATUS_SHARING_VIOLATION;
    }
    if (held && !posix)
        return STATUS_ACCESS_DENIED;
    if (held) {
        // Below, the file is moved aside and goes when its last handle closes: what the system
        // does with a file replaced under POSIX semantics. That move is this stand-in's own: on
        // Windows only the name goes, and the file its handles still read keeps its times.
        state().Replaced[target] = basic;
        HANDLE old = nullptr;
        const NTSTATUS opened = openIn(dir, name, DELETE, old);
        if (!NT_SUCCESS(opened))
            return opened;
        const std::wstring aside = L".replaced-" + std::to_wstring(++state().Asides);
        NTSTATUS moved = renameOld(old, dir, aside, false);
        // Marked for deletion only after the move: a file marked under its old name could keep
        // that name taken until its last handle closed, and the new file needs it.
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (NT_SUCCESS(moved))
            sys().SetFileInformationByHandle(old, FileDispositionInfo, &disposition, sizeof disposition);
        // Opened by the real call and never tracked, so it is closed the same way, before the new
        // file takes the name.
        sys().CloseHandle(old);
        if (!NT_SUCCESS(moved))
            return moved;
    }
    const NTSTATUS status = renameOld(file, dir, name, true);
    // Counts a replacement whether or not the target was open. A rename to a free name, or onto
    // the file itself, has returned earlier and is not counted.
    if (NT_SUCCESS(status) && posix)
        g_current->CountPosixReplace();
    return status;
}

// Starts from the real table, so a call without a replacement below goes straight to the system.
WinCallTable standInCalls()
{
    WinCallTable calls = SystemWinCalls();
    calls.NtCreateFile = ntCreateFile;
    calls.NtSetInformationFile = ntSetInformationFile;
    calls.CreateFileW = createFileW;
    calls.ReOpenFile = reOpenFile;
    calls.DuplicateHandle = duplicateHandle;
    calls.CloseHandle = closeHandle;
    calls.GetFileInformationByHandleEx = getFileInformationByHandleEx;
    calls.SetFileInformationByHandle = setFileInformationByHandle;
    calls.DeviceIoControl = deviceIoControl;
    calls.WriteFile = writeFile;
    calls.FlushFileBuffers = flushFileBuffers;
    calls.GetSecurityInfo = getSecurityInfo;
    calls.SetSecurityInfo = setSecurityInfo;
    return calls;
}

// Gives the id of a link itself, not of its target, and an empty one if the path cannot be opened.
QByteArray idAt(const QString &path)
{
    const HANDLE handle = openPath(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    const QByteArray id = idOf(handle);
    sys().CloseHandle(handle);
    return id;
}

} // namespace

WindowsStandIn::WindowsStandIn(VolumeKind volume, TokenKind token)
    : FVolume(volume), FToken(token), FState(new StateData)
{
    // Set before the table is switched, so that no replacement runs without an instance to look
    // to; the destructor goes the other way round and frees the state last.
    g_current = this;
    WinCalls() = standInCalls();
}

WindowsStandIn::~WindowsStandIn()
{
    WinCalls() = SystemWinCalls();
    g_current = nullptr;
    delete FState;
}

// Null while no instance is alive.
WindowsStandIn *WindowsStandIn::Current()
{
    return g_current;
}

// Uses the real open but marks the record as another program's, which makes writeFile hold the
// file's times back. The handle must go through Close: a plain system close would leave the
// record, and renames would still see the file as held.
HANDLE WindowsStandIn::OpenAsAnotherProgram(const QString &path, DWORD access, DWORD share)
{
    const HANDLE handle = sys().CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                            access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        track(handle, share, true);
    return handle;
}

bool WindowsStandIn::WriteThrough(HANDLE handle, const QByteArray &bytes)
{
    // On a handle opened for synchronous use, a zeroed OVERLAPPED makes the write start at byte 0,
    // wherever the file pointer is. A write that falls short counts as failed.
    OVERLAPPED at{};
    DWORD written = 0;
    return writeFile(handle, bytes.constData(), DWORD(bytes.size()), &written, &at) && written == DWORD(bytes.size());
}

bool WindowsStandIn::RenameOverAsAnotherProgram(const QString &from, const QString &to)
{
    const HANDLE file = OpenAsAnotherProgram(from, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const HANDLE dir = openPath(QFileInfo(to).absolutePath(), FILE_TRAVERSE | SYNCHRONIZE);
    const std::wstring name = QFileInfo(to).fileName().toStdWString();
    QByteArray buffer(int(offsetof(Rename, FileName) + (name.size() + 1) * sizeof(wchar_t)), '\0');
    auto *rename = reinterpret_cast<Rename *>(buffer.data());
    // Asks for the newer class relative to a folder and goes through the same rules as the
    // program's own renames. It therefore returns false on a Redirector volume, which refuses the
    // folder, and on Fat32, which refuses the class.
    rename->Flags = kReplace | kPosix;
    rename->RootDirectory = dir;
    rename->FileNameLength = ULONG(name.size() * sizeof(wchar_t));
    memcpy(rename->FileName, name.data(), rename->FileNameLength);
    IO_STATUS_BLOCK io{};
    const bool renamed =
        file != INVALID_HANDLE_VALUE && dir != INVALID_HANDLE_VALUE
        && NT_SUCCESS(ntSetInformationFile(file, &io, rename, ULONG(buffer.size()), kFileRenameInformationEx));
    // file was tracked when it was opened, so its record has to go too; dir was not.
    Close(file);
    sys().CloseHandle(dir);
    return renamed;
}

void WindowsStandIn::Close(HANDLE handle)
{
    closeHandle(handle);
}

void WindowsStandIn::ScannerHolds(const QString &path, int ms, std::function<void()> lettingGo)
{
    // The time runs from this call, and an ms of -1 never expires. Nothing is really opened: the
    // hold shows only when a rename would replace the file.
    const QByteArray id = idAt(path);
    FState->Scanners[id] = QDeadlineTimer(ms);
    if (lettingGo)
        FState->ScannersLettingGo[id] = std::move(lettingGo);
}

void WindowsStandIn::SetOwner(const QString &path, const QByteArray &sid)
{
    // Recorded without the checks of setSecurityInfo, so a test can give a file an owner that a
    // standard user could not.
    FState->Owners[idAt(path)] = sid;
}

QString WindowsStandIn::OwnerOf(const QString &path)
{
    const HANDLE handle = openPath(path, READ_CONTROL);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Asked through the replacement, so the answer is what the program would get: on Fat32 that is
    // Everyone, S-1-1-0, whatever was set.
    const bool got =
        handle != INVALID_HANDLE_VALUE
        && getSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd)
               == ERROR_SUCCESS;
    sys().CloseHandle(handle);
    wchar_t *text = nullptr;
    const QString result =
        got && owner && ConvertSidToStringSidW(owner, &text) ? QString::fromWCharArray(text) : QString();
    // owner points into sd, so the memory is freed only after the text has been copied. LocalFree
    // accepts the null pointers of a failed path.
    LocalFree(text);
    LocalFree(sd);
    return result;
}

bool WindowsStandIn::SetAccessList(const QString &path, const QString &sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t *>(sddl.utf16()),
                                                              SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    GetSecurityDescriptorControl(sd, &control, &revision);
    AccessList list;
    // Copied before sd is freed, as dacl points into it. A string without an access list leaves
    // dacl null and is kept as a NULL list. An owner or group in the string is ignored.
    if (dacl)
        list.Acl = QByteArray(reinterpret_cast<const char *>(dacl), dacl->AclSize);
    list.Protected = (control & SE_DACL_PROTECTED) != 0;
    LocalFree(sd);
    const QByteArray id = idAt(path);
    FState->AccessLists[id] = list;
    return !id.isEmpty();
}

QString WindowsStandIn::AccessListOf(const QString &path)
{
    const HANDLE handle = openPath(path, READ_CONTROL);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Reads through the replacement, so a kept list is returned in preference to the one on disk.
    const bool got =
        handle != INVALID_HANDLE_VALUE
        && getSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd)
               == ERROR_SUCCESS;
    sys().CloseHandle(handle);
    wchar_t *text = nullptr;
    const QString result = got
                                   && ConvertSecurityDescriptorToStringSecurityDescriptorW(
                                       sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)
                               ? QString::fromWCharArray(text)
                               : QString();
    LocalFree(text);
    LocalFree(sd);
    return result;
}

bool WindowsStandIn::SetCreated(const QString &path, qint64 created)
{
    const QByteArray id = idAt(path);
    // Kept beside the disk, in units of 100 ns; a creation time the program sets later replaces
    // it.
    FState->Created[id] = created;
    return !id.isEmpty();
}

qint64 WindowsStandIn::CreatedOf(const QString &path)
{
    const HANDLE handle = openPath(path, FILE_READ_ATTRIBUTES);
    FILE_BASIC_INFO basic{};
    // Returned as the program would see it: on Fat32 a time of 1,234,567 comes back as 1,200,000.
    // A file that cannot be read gives -1.
    const bool got =
        handle != INVALID_HANDLE_VALUE && getFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    sys().CloseHandle(handle);
    return got ? basic.CreationTime.QuadPart : -1;
}

bool WindowsStandIn::MakeLink(const QString &path, const QString &target, ULONG tag, const QByteArray &owner)
{
    const QString native = QDir::toNativeSeparators(path);
    QByteArray id = idAt(path);
    // A file already at path becomes the link and keeps its content. Otherwise one is made, since
    // the link needs a real file to give it an id.
    if (id.isEmpty()) {
        const HANDLE made = sys().CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_WRITE, 0,
                                              nullptr, CREATE_NEW, 0, nullptr);
        if (made == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        // Content of its own makes a read of the link's file distinguishable from a read of its
        // target. The text is 20 bytes without its null.
        sys().WriteFile(made, "the link's own bytes", 20, &written, nullptr);
        id = idOf(made);
        sys().CloseHandle(made);
    }
    Link link;
    link.Tag = tag;
    link.Target = QDir::toNativeSeparators(target);
    // A relative target is resolved against the folder of the link: ..\b in C:\w\a leads to
    // C:\w\b, while Target keeps the spelling. The target need not exist.
    link.Absolute = QDir::toNativeSeparators(
        QDir::isRelativePath(target) ? QDir::cleanPath(QFileInfo(path).absolutePath() + u'/' + target) : target);
    FState->Links[id] = link;
    FState->Owners[id] = owner;
    return !id.isEmpty();
}

QByteArray WindowsStandIn::IdOf(const QString &path)
{
    return idAt(path);
}

QByteArray WindowsStandIn::UserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // Room for a TOKEN_USER and the SID it points to, which is at most 68 bytes.
    QByteArray buffer(256, Qt::Uninitialized);
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size) != FALSE;
    CloseHandle(token);
    // The SID lies inside buffer, so it is copied out before buffer goes.
    return got ? sidBytes(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid) : QByteArray();
}

QByteArray WindowsStandIn::AdministratorsSid()
{
    QByteArray sid(SECURITY_MAX_SID_SIZE, '\0');
    DWORD size = DWORD(sid.size());
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &size))
        return {};
    // size went in as the room available and came back as the length used: S-1-5-32-544 has two
    // sub-authorities and needs 8 + 2 * 4 = 16 bytes.
    sid.truncate(int(size));
    return sid;
}

QByteArray WindowsStandIn::ThirdUserSid()
{
    PSID sid = nullptr;
    // Converting the text looks up no account, so none with this SID has to exist on the machine.
    if (!ConvertStringSidToSidW(L"S-1-5-21-1004336348-1177238915-682003330-1001", &sid))
        return {};
    const QByteArray bytes = sidBytes(sid);
    LocalFree(sid);
    return bytes;
}
