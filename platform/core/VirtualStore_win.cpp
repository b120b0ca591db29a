#include "platform/core/VirtualStore.h"

#include "platform/core/WinFile.h"
// After WinFile.h, which takes windows.h's DeleteFile and CopyFile macros away.
#include "platform/core/FileIO.h"

#include <QDir>
#include <QFileInfo>

#include <knownfolders.h>
#include <shlobj.h>

namespace {
QString knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)))
        folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return folder;
}

// "C:\Program Files": the system's folders where they are, on any drive. A folder on a share is
// never virtualized.
bool onDrive(const QString &folder)
{
    return folder.size() > 3 && folder.at(1) == u':' && folder.at(2) == u'\\';
}
} // namespace

QString VirtualStoreCopyOf(const QString &fileName)
{
    QString path = QDir::toNativeSeparators(fileName);
    if (path.startsWith(QStringLiteral("\\\\?\\")) && !path.startsWith(QStringLiteral("\\\\?\\UNC\\")))
        path = path.mid(4);
    if (path.isEmpty())
        return fileName;
    path = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString store = knownFolder(FOLDERID_LocalAppData);
    if (store.isEmpty())
        return fileName;
    for (const KNOWNFOLDERID *id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_Windows}) {
        const QString folder = knownFolder(*id);
        if (!onDrive(folder) || !path.startsWith(folder + u'\\', Qt::CaseInsensitive))
            continue;
        // Spelt as the system spells its folder, whatever the case the player typed.
        const QString copy = store + QStringLiteral("\\VirtualStore") + folder.mid(2) + path.mid(folder.size());
        // What stands there, whatever it is, is what the game reads: the load then judges it as
        // any save, its folder held, a link followed only under the owner rule.
        return NameExists(copy) ? copy : fileName;
    }
    return fileName;
}
