#pragma once

// The system calls the Windows half of the platform layer makes on files, handles, security and
// the mutex, all through one table. The product's table holds the system's own functions; a test
// may put a table of its own in their place, to answer as a Windows does that the test machine
// is not (tests/support/WindowsStandIn.h).

#ifndef NOMINMAX
#define NOMINMAX
#endif
// The NTSTATUS values come from ntstatus.h, not from windows.h's shorter list.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <aclapi.h>

struct WinCallTable {
    decltype(&::NtCreateFile) NtCreateFile;
    decltype(&::NtSetInformationFile) NtSetInformationFile;
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::ReOpenFile) ReOpenFile;
    decltype(&::DuplicateHandle) DuplicateHandle;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
    decltype(&::DeviceIoControl) DeviceIoControl;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::SetSecurityInfo) SetSecurityInfo;
    decltype(&::OpenProcessToken) OpenProcessToken;
    decltype(&::GetTokenInformation) GetTokenInformation;
    decltype(&::CreateMutexW) CreateMutexW;
};

// The table in use: the system's own functions unless a test replaced them.
WinCallTable &WinCalls();

// The system's own functions.
const WinCallTable &SystemWinCalls();
