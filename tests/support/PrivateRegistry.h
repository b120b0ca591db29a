#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Windows: the registry a test case has to itself, as XDG_CONFIG_HOME gives it its own settings
// on Linux. While one lives, this process's HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are two
// empty keys of its own below the real HKEY_CURRENT_USER\Software\MorvellaTests; they are
// removed with it. Roots are named as the settings store names them ("HKEY_LOCAL_MACHINE",
// "HKEY_CURRENT_USER"), paths with "\".
class PrivateRegistry
{
public:
    PrivateRegistry();
    ~PrivateRegistry();
    PrivateRegistry(const PrivateRegistry &) = delete;
    PrivateRegistry &operator=(const PrivateRegistry &) = delete;

    bool Valid() const { return FValid; }

    // A value as the registry holds it: its type (REG_SZ 1, REG_DWORD 4, REG_QWORD 11) and bytes.
    struct Raw {
        unsigned long Type = 0;
        QByteArray Data;
        bool operator==(const Raw &) const = default;
    };
    static constexpr unsigned long kString = 1, kDword = 4, kQword = 11;
    static std::optional<Raw> Read(const QString &root, const QString &path, const QString &name);
    static bool Write(const QString &root, const QString &path, const QString &name, const Raw &raw);
    static bool Exists(const QString &root, const QString &path);
    // Every value below a key, "subkey\name" each, with what it holds.
    static QList<QPair<QString, Raw>> Values(const QString &root, const QString &path);

    // Makes the key (with its parents) and gives it an access list that lets everybody read it
    // and nobody change it, as a key an administrator made is to a user: Wine runs every program
    // as an administrator, but keeps to a key's access list.
    bool MakeReadOnly(const QString &root, const QString &path);

private:
    bool FValid = false;
    QString FBase; // below the real HKEY_CURRENT_USER
    QList<QPair<QString, QString>> FReadOnly;
};
