#include "platform/core/Registry.h"

#include <QSettings>

namespace {
// Where Windows puts what an older program writes below HKEY_LOCAL_MACHINE without the rights
// to: the same key path below the user's own hive.
const QString kVirtualStore = QStringLiteral("Software/Classes/VirtualStore/MACHINE/");

// Whether a key exists, asked of its parent, so that asking creates nothing.
bool keyExists(QSettings &hive, const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    hive.beginGroup(path.left(qMax(slash, 0)));
    const bool found = hive.childGroups().contains(path.mid(slash + 1), Qt::CaseInsensitive);
    hive.endGroup();
    return found;
}
} // namespace

// Each hive is reached from its root: the settings library opens a key it is given for writing
// on the first read already, creating it, and a key only read must not appear. Keys below the
// root are made by the first value written into them.
struct TRegistry::Store {
    QString FKey; // "SOFTWARE/VOQ/..."
    QSettings FRoot;
    // Below HKEY_LOCAL_MACHINE only: the user's virtual store, read first and written once the
    // machine's key refuses a value.
    std::unique_ptr<QSettings> FVirtual;
    bool FRootRefused = false;

    Store(const QString &rootKey, const QString &key)
        : FKey(QString(key).replace(u'\\', u'/')), FRoot(rootKey, QSettings::NativeFormat)
    {
        if (rootKey == HKEY_LOCAL_MACHINE)
            FVirtual = std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER"), QSettings::NativeFormat);
    }

    // The places the key's values are looked for in, first first.
    QList<QPair<QSettings *, QString>> Places()
    {
        QList<QPair<QSettings *, QString>> places;
        if (FVirtual)
            places.append({FVirtual.get(), kVirtualStore + FKey});
        places.append({&FRoot, FKey});
        return places;
    }

    static bool Write(QSettings &settings, const QString &path, qint32 value)
    {
        settings.setValue(path, int(value));
        settings.sync();
        return settings.status() == QSettings::NoError;
    }
};

TRegistry::TRegistry() = default;

TRegistry::~TRegistry()
{
    CloseKey();
}

QString TRegistry::StoreFileName()
{
    return HKEY_LOCAL_MACHINE;
}

void TRegistry::setRootKey(const QString &value)
{
    FRootKey = value;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    auto store = std::make_unique<Store>(FRootKey, key);
    if (!canCreate) {
        bool found = false;
        for (const auto &[settings, path] : store->Places())
            found = found || keyExists(*settings, path);
        if (!found)
            return false;
    }
    FStore = std::move(store);
    return true;
}

void TRegistry::CloseKey()
{
    FStore.reset();
}

qint32 TRegistry::ReadInteger(const QString &name)
{
    if (FStore)
        for (const auto &[settings, path] : FStore->Places()) {
            const QVariant value = settings->value(path + u'/' + name);
            if (!value.isValid())
                continue;
            // A REG_DWORD comes back as an int, anything else (a string, a REG_QWORD) otherwise.
            if (value.typeId() != QMetaType::Int)
                throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ型が不正です").arg(name));
            return qint32(value.toInt());
        }
    throw ERegistryException(QStringLiteral("'%1' の取得に失敗しました").arg(name));
}

void TRegistry::WriteInteger(const QString &name, qint32 value)
{
    if (FStore) {
        const QString path = FStore->FKey + u'/' + name;
        if (!FStore->FRootRefused && Store::Write(FStore->FRoot, path, value)) {
            // A value a run without the rights left in the virtual store would be read first
            // from now on: the one just written replaces it there too.
            if (FStore->FVirtual)
                FStore->FVirtual->remove(kVirtualStore + path);
            return;
        }
        // The machine's key takes nothing from this user: the value goes where Windows itself
        // would have put it, and the next ones with it.
        FStore->FRootRefused = true;
        if (FStore->FVirtual && Store::Write(*FStore->FVirtual, kVirtualStore + path, value))
            return;
    }
    throw ERegistryException(QStringLiteral("'%1' のﾃﾞｰﾀ設定に失敗しました").arg(name));
}
