#include "platform/core/WinCalls.h"

const TWinCalls &SystemWinCalls()
{
    static const TWinCalls calls{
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

TWinCalls &WinCalls()
{
    static TWinCalls calls = SystemWinCalls();
    return calls;
}
