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

// The registry accessor. Keys and 32-bit integer values live in a per-user INI file,
// <configuration directory>/<program>/registry.ini, one group per root key, the key path
// spelt as it is ("SOFTWARE\VOQ\...") and each integer as "dword:0000002a". A file at that
// name that is not such a store (after links) counts as a store that cannot be opened. The name
// is looked up once, when the key is opened: a write replaces the store only while the name still
// holds the file read then or last written, unchanged (or still nothing), never what another
// program put there meanwhile.
class TRegistry
{
public:
    TRegistry();
    ~TRegistry();

    void setRootKey(const QString &value);

    // Opens a key for full access; false when the store cannot be written or read, is not ours,
    // or when the key does not exist and may not be created (then nothing is created).
    bool OpenKey(const QString &key, bool canCreate);
    void CloseKey();

    // Throws ERegistryException when no key is open, the value is missing or not an integer.
    qint32 ReadInteger(const QString &name);
    // Throws ERegistryException when no key is open or the store does not take the value.
    void WriteInteger(const QString &name, qint32 value);

    // The file that holds the keys.
    static QString StoreFileName();

private:
    struct TStore;

    QString FRootKey = QStringLiteral("HKEY_CURRENT_USER");
    std::unique_ptr<TStore> FStore;
};
