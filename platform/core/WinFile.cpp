#include "platform/core/WinFile.h"

#include <QDir>
#include <QFileInfo>

namespace WinFile {

std::wstring Wide(const QString &text)
{
    return text.toStdWString();
}

std::wstring Wide(const QByteArray &utf8)
{
    return Wide(QString::fromUtf8(utf8));
}

std::wstring SystemPath(const QByteArray &utf8)
{
    const QString path = QString::fromUtf8(utf8);
    if (path.startsWith(QStringLiteral("\\\\?\\")))
        return Wide(path);
    // ".." is taken away by the name, as Windows itself does with a path not in that form.
    const QString absolute = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QStringLiteral("\\\\"))) {
        // A share's own folder is named with its separator: "\\?\UNC\server\share\".
        const bool shareRoot = absolute.count(u'\\') == 3;
        return Wide(QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2) + (shareRoot ? QStringLiteral("\\") : QString()));
    }
    return Wide(QStringLiteral("\\\\?\\") + absolute);
}

bool MeansNothingThere(DWORD win32Error)
{
    switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
        return true;
    default:
        return false;
    }
}

bool StatusMeansNothingThere(NTSTATUS status)
{
    return MeansNothingThere(RtlNtStatusToDosError(status));
}

// ntdll's own test of whether Win32 reads a name as a device (CON, NUL, COM1.H01, ...), as this
// system's Win32 does; winternl.h leaves it out.
extern "C" NTSYSAPI ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR name);

namespace {
// A name Win32 spells otherwise: it takes trailing dots and spaces away and reads device names as
// devices. A file of such a name, made below Win32, neither Explorer nor the game can open or
// delete.
bool win32Spells(const std::wstring &name)
{
    return name.back() != L'.' && name.back() != L' ' && RtlIsDosDeviceName_U(name.c_str()) == 0;
}
} // namespace

UniqueFd OpenAt(NativeHandle dir, const QByteArray &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, ULONG attributes, NTSTATUS *status)
{
    const std::wstring wide = Wide(name);
    // One component only: a separator, a stream (":") or a parent would lead out of the folder.
    // Refused, not missing: nothing may be made at such a name.
    if (name.isEmpty() || name == "." || name == ".." || wide.find_first_of(L"\\/:") != std::wstring::npos
        || wide.size() * sizeof(wchar_t) > 0xFFFE || !win32Spells(wide)) {
        if (status)
            *status = STATUS_INVALID_PARAMETER;
        return {};
    }
    UNICODE_STRING unicode;
    unicode.Buffer = const_cast<PWSTR>(wide.c_str());
    unicode.Length = USHORT(wide.size() * sizeof(wchar_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &unicode, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS result =
        WinCalls().NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                                options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status)
        *status = result;
    if (!NT_SUCCESS(result))
        return {};
    return UniqueFd(handle);
}

UniqueFd OpenToLook(NativeHandle dir, const QByteArray &name, NTSTATUS *status)
{
    return OpenAt(dir, name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
                  FILE_ATTRIBUTE_NORMAL, status);
}

bool DeleteHeld(NativeHandle handle)
{
    FILE_DISPOSITION_INFO disposition{TRUE}; // its one member: delete
    return WinCalls().SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)
           != FALSE;
}

QByteArray UserSid()
{
    static const QByteArray sid = [] {
        HANDLE token = nullptr;
        if (!WinCalls().OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return QByteArray();
        QByteArray buffer(256, Qt::Uninitialized);
        DWORD size = 0;
        const bool got =
            WinCalls().GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size) != FALSE;
        WinCalls().CloseHandle(token);
        if (!got)
            return QByteArray();
        const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        return QByteArray(static_cast<const char *>(user), int(GetLengthSid(user)));
    }();
    return sid;
}

namespace {
bool isWellKnown(const QByteArray &sid, WELL_KNOWN_SID_TYPE type)
{
    return !sid.isEmpty() && IsValidSid(PSID(sid.constData())) && IsWellKnownSid(PSID(sid.constData()), type);
}
} // namespace

bool TrustedOwner(const QByteArray &sid)
{
    return (!sid.isEmpty() && sid == UserSid()) || isWellKnown(sid, WinBuiltinAdministratorsSid)
           || isWellKnown(sid, WinLocalSystemSid);
}

} // namespace WinFile
