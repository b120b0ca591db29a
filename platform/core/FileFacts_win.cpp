#include "platform/core/FileFacts.h"

#include "platform/core/WinFile.h"

#include <aclapi.h>

bool FactsOf(NativeHandle handle, FileFacts &facts)
{
    facts = FileFacts();
    const DWORD type = WinCalls().GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        // A pipe, a console or a device: nothing to read facts of, and never a file.
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
            return false;
        return true;
    }
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!WinCalls().GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
        || !WinCalls().GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    facts.Size = standard.EndOfFile.QuadPart;
    facts.CreatedNs = basic.CreationTime.QuadPart;
    facts.ModifiedNs = basic.LastWriteTime.QuadPart;
    facts.ChangedNs = basic.ChangeTime.QuadPart;
    facts.Attributes = basic.FileAttributes;
    facts.Kind = standard.Directory ? FileKind::Directory : FileKind::Regular;
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A symbolic link or a junction leads elsewhere: a link. Other reparse points (files kept
        // in the cloud, deduplicated) are the files themselves.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!WinCalls().GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
            return false;
        if (IsReparseTagNameSurrogate(tag.ReparseTag))
            facts.Kind = FileKind::Link;
    }
    // The 128-bit id where the file system has one (ReFS needs all of it); the older 64-bit one
    // where it is refused (some network redirectors).
    FILE_ID_INFO id{};
    if (WinCalls().GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        facts.Volume = id.VolumeSerialNumber;
        facts.Id = QByteArray(reinterpret_cast<const char *>(id.FileId.Identifier), sizeof id.FileId.Identifier);
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!WinCalls().GetFileInformationByHandle(handle, &info))
            return false;
        const quint64 index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        facts.Volume = info.dwVolumeSerialNumber;
        facts.Id = QByteArray(reinterpret_cast<const char *>(&index), sizeof index);
    }
    // The owner, where the file system keeps one (FAT and exFAT keep none).
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (WinCalls().GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                   nullptr, &descriptor)
            == ERROR_SUCCESS
        && owner && IsValidSid(owner))
        facts.Owner = QByteArray(static_cast<const char *>(owner), int(GetLengthSid(owner)));
    LocalFree(descriptor);
    return true;
}

qint64 FileSize(const FileFacts &facts)
{
    return facts.Size;
}

bool IsRegularFile(const FileFacts &facts)
{
    return facts.Kind == FileKind::Regular;
}

FileKind FileKindOf(const FileFacts &facts)
{
    return facts.Kind;
}

FileOwnerId FileOwner(const FileFacts &facts)
{
    return facts.Owner;
}

QByteArray FileIdOf(const FileFacts &facts)
{
    return QByteArray(reinterpret_cast<const char *>(&facts.Volume), sizeof facts.Volume) + facts.Id;
}

quint64 DeviceOf(const FileFacts &facts)
{
    return facts.Volume;
}

qint64 ModifiedNsOf(const FileFacts &facts)
{
    return facts.ModifiedNs;
}

bool SameFileUnchanged(const FileFacts &a, const FileFacts &b)
{
    return a.Volume == b.Volume && a.Id == b.Id && a.Size == b.Size && a.ModifiedNs == b.ModifiedNs
           && a.ChangedNs == b.ChangedNs;
}

namespace {
OVERLAPPED at(qint64 offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    overlapped.OffsetHigh = DWORD(quint64(offset) >> 32);
    return overlapped;
}

// One call moves at most this much; the callers loop.
constexpr qint64 kLargestCall = 1 << 30;
} // namespace

qint64 ReadAt(NativeHandle handle, char *buffer, qint64 count, qint64 offset)
{
    OVERLAPPED overlapped = at(offset);
    DWORD got = 0;
    if (!WinCalls().ReadFile(handle, buffer, DWORD(qMin(count, kLargestCall)), &got, &overlapped)) {
        if (GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return -1;
    }
    return got;
}

qint64 WriteAt(NativeHandle handle, const char *data, qint64 count, qint64 offset)
{
    OVERLAPPED overlapped = at(offset);
    DWORD written = 0;
    if (!WinCalls().WriteFile(handle, data, DWORD(qMin(count, kLargestCall)), &written, &overlapped)) {
        return -1;
    }
    return written;
}

bool FlushFile(NativeHandle handle)
{
    return WinCalls().FlushFileBuffers(handle) != FALSE;
}
