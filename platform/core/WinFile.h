#pragma once

// The Windows file layer's own helpers: names as the system takes them, opening relative to a
// held folder (ntdll's NtCreateFile, Windows' openat), and what the system's answers mean. The
// system's own answer (an NTSTATUS, GetLastError()) is what they report by, never errno.

#include "platform/core/UniqueFd.h"
#include "platform/core/WinCalls.h"

#include <QByteArray>
#include <QString>

// windows.h, ntstatus.h and winternl.h come through WinCalls.h. The file layer's own functions
// of these names (FileIO.h), not windows.h's macros for DeleteFileW and CopyFileW.
#undef DeleteFile
#undef CopyFile

#include <string>

namespace WinFile {

std::wstring Wide(const QByteArray &utf8);
std::wstring Wide(const QString &text);

// A folder's path as the system takes it whole: absolute, in the "\\?\" form, which lifts the
// 260-character limit and keeps names such as "CON" from naming devices.
std::wstring SystemPath(const QByteArray &utf8);

// Whether an open's answer (a Win32 error, an NTSTATUS) says that nothing stands at the name, or
// a folder on the way is not there, as opposed to something there refused.
bool MeansNothingThere(DWORD win32Error);
bool StatusMeansNothingThere(NTSTATUS status);

// Opens name (one component, no separator) in the folder dir. Not valid() when the system
// refuses; status, when given, receives its answer: STATUS_INVALID_PARAMETER for a name refused
// before asking it (more than one component, or one Win32 spells otherwise).
UniqueFd OpenAt(NativeHandle dir, const QByteArray &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, ULONG attributes = FILE_ATTRIBUTE_NORMAL, NTSTATUS *status = nullptr);

// Opens name in dir only to read what stands there, a link not followed.
UniqueFd OpenToLook(NativeHandle dir, const QByteArray &name, NTSTATUS *status = nullptr);

// Marks a file held open with DELETE access to go when its last handle closes.
bool DeleteHeld(NativeHandle handle);

// The user's own SID, and whether a file's owner is one the user trusts with what it points to:
// the user, the Administrators group or the system.
QByteArray UserSid();
bool TrustedOwner(const QByteArray &sid);

inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Others may read, rename and delete, but not write: an open with it is refused while another
// program holds the file open for writing, and while it is held nobody can start writing.
inline constexpr ULONG kShareNoWriters = FILE_SHARE_READ | FILE_SHARE_DELETE;

} // namespace WinFile
