#pragma once

#include "platform/core/SysUtils.h"

#include <QString>

#include <memory>

class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

inline const QString HKEY_LOCAL_MACHINE = QStringLiteral("HKEY_LOCAL_MACHINE");

// The registry accessor.
//
// On Linux, keys and 32-bit integer values live in a per-user INI file,
// <configuration directory>/<program>/registry.ini, one group per root key, the key path
// spelt as it is ("SOFTWARE\VOQ\...") and each integer as "dword:0000002a". A file at that
// name that is not such a store (after links) counts as a store that cannot be opened. The name
// is looked up once, when the key is opened: a write replaces the store only while the name still
// holds the file read then or last written, unchanged (or still nothing), never what another
// program put there meanwhile.
//
// On Windows they are the registry's own, integers as REG_DWORD, in the registry's 64-bit view:
// the program is built for 64-bit Windows only, so the key path names the key as the registry
// editor shows it, with no WOW6432Node step, which only serves programs of both kinds sharing
// keys. HKEY_LOCAL_MACHINE takes writes from administrators only, so below it a value is read
// first from the user's virtual store (HKEY_CURRENT_USER\Software\Classes\VirtualStore\MACHINE
// and the key path) and then from the machine's key, and a value the machine's key refuses goes
// to the virtual store instead: where Windows itself puts what older programs write there. A
// value is missing when neither holds it, of the wrong type when the first that holds it is not
// a REG_DWORD, and not writable when the virtual store refuses it too.
class TRegistry
{
public:
    TRegistry();
    ~TRegistry();

    void setRootKey(const QString &value);

    // Opens a key for full access; false when the store cannot be written or read, is not ours,
    // or when the key does not exist and may not be created (then nothing is created). On
    // Windows only the last: a key below HKEY_LOCAL_MACHINE always has the virtual store to be
    // written to, and each write says whether it was taken.
    bool OpenKey(const QString &key, bool canCreate);
    void CloseKey();

    // Throws ERegistryException when no key is open, the value is missing or not an integer.
    qint32 ReadInteger(const QString &name);
    // Throws ERegistryException when no key is open or the store does not take the value.
    void WriteInteger(const QString &name, qint32 value);

    // The file that holds the keys; on Windows the registry key the machine-wide keys lie below.
    static QString StoreFileName();

private:
    struct Store;

    QString FRootKey = QStringLiteral("HKEY_CURRENT_USER");
    std::unique_ptr<Store> FStore;
};
