#include "tests/support/PrivateRegistry.h"

#include <qt_windows.h>

#include <sddl.h>

namespace {
const wchar_t *Wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

HKEY Root(const QString &root)
{
    return root == QStringLiteral("HKEY_LOCAL_MACHINE") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool SetAccess(HKEY root, const QString &path, const wchar_t *sddl)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, Wide(path), 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool done = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)
                && ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    ::RegCloseKey(key);
    return done;
}

void Collect(HKEY key, const QString &prefix, QList<QPair<QString, PrivateRegistry::Raw>> &out)
{
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameSize = 256, type = 0, dataSize = 0;
        if (::RegEnumValueW(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS)
            break;
        QByteArray data(int(dataSize), '\0');
        nameSize = 256;
        ::RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &dataSize);
        out.append({prefix + QString::fromWCharArray(name, int(nameSize)), {type, data}});
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameSize = 256;
        if (::RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (::RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            Collect(sub, prefix + QString::fromWCharArray(name, int(nameSize)) + u'\\', out);
            ::RegCloseKey(sub);
        } else {
            out.append({prefix + QString::fromWCharArray(name, int(nameSize)), {0, "(unreadable)"}});
        }
    }
}
} // namespace

PrivateRegistry::PrivateRegistry()
{
    static int made = 0;
    FBase = QStringLiteral("Software\\MorvellaTests\\%1-%2").arg(::GetCurrentProcessId()).arg(++made);
    HKEY machine = nullptr, user = nullptr;
    FValid = ::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(FBase + QStringLiteral("\\Machine")), 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &machine, nullptr)
                 == ERROR_SUCCESS
             && ::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(FBase + QStringLiteral("\\User")), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &user, nullptr)
                    == ERROR_SUCCESS
             && ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) == ERROR_SUCCESS
             && ::RegOverridePredefKey(HKEY_CURRENT_USER, user) == ERROR_SUCCESS;
    // The overrides hold keys of their own.
    if (machine)
        ::RegCloseKey(machine);
    if (user)
        ::RegCloseKey(user);
}

PrivateRegistry::~PrivateRegistry()
{
    for (const auto &[root, path] : std::as_const(FReadOnly))
        SetAccess(Root(root), path, L"D:(A;OICI;KA;;;WD)");
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(FBase));
}

std::optional<PrivateRegistry::Raw> PrivateRegistry::Read(const QString &root, const QString &path, const QString &name)
{
    DWORD type = 0, size = 0;
    if (::RegGetValueW(Root(root), Wide(path), Wide(name), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    QByteArray data(int(size), '\0');
    if (::RegGetValueW(Root(root), Wide(path), Wide(name), RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    data.truncate(int(size));
    return Raw{type, data};
}

bool PrivateRegistry::Write(const QString &root, const QString &path, const QString &name, const Raw &raw)
{
    return ::RegSetKeyValueW(Root(root), Wide(path), Wide(name), raw.Type, raw.Data.constData(), DWORD(raw.Data.size()))
           == ERROR_SUCCESS;
}

bool PrivateRegistry::Exists(const QString &root, const QString &path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(Root(root), Wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

QList<QPair<QString, PrivateRegistry::Raw>> PrivateRegistry::Values(const QString &root, const QString &path)
{
    QList<QPair<QString, Raw>> out;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(Root(root), Wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    Collect(key, QString(), out);
    ::RegCloseKey(key);
    return out;
}

bool PrivateRegistry::MakeReadOnly(const QString &root, const QString &path)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(Root(root), Wide(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    FReadOnly.append({root, path});
    return SetAccess(Root(root), path, L"D:P(A;;KR;;;WD)");
}
