#include "tests/support/FaultInjection.h"

#include <QCoreApplication>
#include <QDir>

#include <aclapi.h>
#include <windows.h>

namespace {
std::wstring NativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
} // namespace

HeldWithoutSharing::HeldWithoutSharing(const QString &path)
    : FHandle(::CreateFileW(NativeName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr))
{
}

HeldWithoutSharing::~HeldWithoutSharing()
{
    if (held())
        ::CloseHandle(FHandle);
}

bool HeldWithoutSharing::held() const
{
    return FHandle != INVALID_HANDLE_VALUE;
}

HeldByAnotherProgram::HeldByAnotherProgram(const QString &path, bool writing, unsigned share)
    : FProgram(std::make_unique<QProcess>())
{
    FProgram->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProgram->start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/holdfile.exe"),
        {QDir::toNativeSeparators(path), writing ? QStringLiteral("rw") : QStringLiteral("r"), QString::number(share)});
    if (FProgram->waitForStarted(30000) && FProgram->waitForReadyRead(30000))
        FSaid = FProgram->readLine().trimmed();
}

HeldByAnotherProgram::~HeldByAnotherProgram()
{
    FProgram->closeWriteChannel();
    if (!FProgram->waitForFinished(30000))
        FProgram->kill();
    FProgram->waitForFinished(30000);
}

// A deny entry for Everyone stands before every allow entry the folder inherited, so it binds
// administrators as well; taking it out again leaves the list as it was.
FolderTakesNoNewFile::FolderTakesNoNewFile(const QString &dir) : FDir(dir)
{
    std::wstring name = NativeName(dir);
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                                nullptr, &descriptor)
        != ERROR_SUCCESS)
        return;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        EXPLICIT_ACCESS_W deny{};
        deny.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
        deny.grfAccessMode = DENY_ACCESS;
        deny.grfInheritance = NO_INHERITANCE;
        deny.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        deny.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        deny.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
        PACL denied = nullptr;
        if (::SetEntriesInAclW(1, &deny, old, &denied) == ERROR_SUCCESS) {
            FDenied = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              denied, nullptr)
                      == ERROR_SUCCESS;
            ::LocalFree(denied);
        }
        ::FreeSid(everyone);
    }
    ::LocalFree(descriptor);
}

bool FolderTakesNoNewFile::binds() const
{
    const HANDLE probe = ::CreateFileW(NativeName(FDir + QStringLiteral("/probe.tmp")).c_str(), GENERIC_WRITE, 0,
                                       nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return true;
    ::CloseHandle(probe);
    return false;
}

FolderTakesNoNewFile::~FolderTakesNoNewFile()
{
    if (!FDenied)
        return;
    std::wstring name = NativeName(FDir);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                nullptr, &descriptor)
        != ERROR_SUCCESS)
        return;
    for (DWORD i = acl ? acl->AceCount : 0; i-- > 0;) {
        ACE_HEADER *ace = nullptr;
        if (::GetAce(acl, i, reinterpret_cast<void **>(&ace)) && ace->AceType == ACCESS_DENIED_ACE_TYPE)
            ::DeleteAce(acl, i);
    }
    ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    ::LocalFree(descriptor);
}

bool RunningOnWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool RenameOver(const QString &from, const QString &to)
{
    return ::MoveFileExW(NativeName(from).c_str(), NativeName(to).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

namespace {
qint64 Ticks(const FILETIME &time)
{
    return qint64((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME FileTime(qint64 ticks)
{
    return {DWORD(quint64(ticks) & 0xFFFFFFFFu), DWORD(quint64(ticks) >> 32)};
}

bool WithTimes(const QString &path, DWORD access, const std::function<bool(HANDLE)> &use)
{
    const HANDLE file =
        ::CreateFileW(NativeName(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool done = use(file);
    ::CloseHandle(file);
    return done;
}
} // namespace

bool TimesOf(const QString &path, FileTimes &times)
{
    return WithTimes(path, FILE_READ_ATTRIBUTES, [&](HANDLE file) {
        FILETIME accessed{};
        FILETIME modified{};
        if (!::GetFileTime(file, nullptr, &accessed, &modified))
            return false;
        times = {Ticks(accessed), Ticks(modified)};
        return true;
    });
}

bool SetTimes(const QString &path, const FileTimes &times)
{
    return WithTimes(path, FILE_WRITE_ATTRIBUTES, [&](HANDLE file) {
        const FILETIME accessed = FileTime(times.Accessed);
        const FILETIME modified = FileTime(times.Modified);
        return ::SetFileTime(file, nullptr, &accessed, &modified) != FALSE;
    });
}

bool SetModifiedSeconds(const QString &path, qint64 seconds)
{
    // 1601 to 1970: 11644473600 s, in 100 ns ticks.
    constexpr qint64 kEpoch = 116444736000000000;
    return WithTimes(path, FILE_WRITE_ATTRIBUTES, [&](HANDLE file) {
        const FILETIME modified = FileTime(kEpoch + seconds * 10000000);
        return ::SetFileTime(file, nullptr, nullptr, &modified) != FALSE;
    });
}
