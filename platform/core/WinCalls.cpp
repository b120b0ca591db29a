/*
 * Keeps the system's functions in a constant table and hands callers a changeable copy of it.
 */
#include "platform/core/WinCalls.h"

const WinCallTable &SystemWinCalls()
{
    // Entries go by position, in the order of WinCallTable's members.
    static const WinCallTable calls{
        ::NtCreateFile,
        ::NtSetInformationFile,
        ::CreateFileW,
        ::ReOpenFile,
        ::DuplicateHandle,
        ::CloseHandle,
        ::GetFileType,
        ::GetFileInformationByHandle,
        ::GetFileInformationByHandleEx,
        ::SetFileInformationByHandle,
        ::DeviceIoControl,
        ::ReadFile,
        ::WriteFile,
        ::FlushFileBuffers,
        ::GetSecurityInfo,
        ::SetSecurityInfo,
        ::OpenProcessToken,
        ::GetTokenInformation,
        ::CreateMutexW,
    };
    return calls;
}

WinCallTable &WinCalls()
{
    // A copy, so replacing entries here leaves SystemWinCalls() intact to restore from.
    static WinCallTable calls = SystemWinCalls();
    return calls;
}
