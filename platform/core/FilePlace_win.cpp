#include "platform/core/FilePlace.h"

#include "platform/core/FilePlaceSystem.h"
#include "platform/core/WinFile.h"

#include <QDir>

#include <cstddef>
#include <cstring>
#include <winioctl.h>

using namespace WinFile;

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Whoever owns a link chooses where it leads: its owner must be one the user trusts with what it
// points to, so that an administrator never writes a file of its own, or of a third user, through
// a player's link. Nothing at the end (a dangling link) belongs to nobody but the trusted.
bool ownerRuleFollows(const QByteArray &linkOwner, const FileFacts *target)
{
    return TrustedOwner(linkOwner) || (target && !linkOwner.isEmpty() && target->Owner == linkOwner);
}

// What FSCTL_GET_REPARSE_POINT gives for a symbolic link or a junction (ntifs.h's
// REPARSE_DATA_BUFFER, which the user-mode headers leave out).
struct ReparseData {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    USHORT SubstituteNameOffset;
    USHORT SubstituteNameLength;
    USHORT PrintNameOffset;
    USHORT PrintNameLength;
    ULONG SymbolicLinkFlags; // only in a symbolic link's; a junction's path begins here
};
constexpr ULONG kSymlinkFlagRelative = 1;

// Where a symbolic link or a junction points, as a path: relative to its folder, or absolute.
bool readLink(NativeHandle dir, const QByteArray &name, QByteArray &to)
{
    const UniqueFd link = OpenAt(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!link.valid())
        return false;
    QByteArray buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, Qt::Uninitialized);
    DWORD size = 0;
    if (!WinCalls().DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    DWORD(buffer.size()), &size, nullptr))
        return false;
    ReparseData data{};
    if (size < offsetof(ReparseData, SymbolicLinkFlags))
        return false;
    memcpy(&data, buffer.constData(), qMin<size_t>(size, sizeof data));
    const bool symlink = data.ReparseTag == IO_REPARSE_TAG_SYMLINK;
    if (!symlink && data.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT)
        return false;
    const size_t paths = symlink ? sizeof(ReparseData) : offsetof(ReparseData, SymbolicLinkFlags);
    const bool relative = symlink && (data.SymbolicLinkFlags & kSymlinkFlagRelative);
    if (paths + data.SubstituteNameOffset + data.SubstituteNameLength > size)
        return false;
    QString target(data.SubstituteNameLength / sizeof(wchar_t), Qt::Uninitialized);
    memcpy(target.data(), buffer.constData() + paths + data.SubstituteNameOffset, data.SubstituteNameLength);
    // "\??\C:\..." is the system's own spelling of "C:\...".
    if (!relative && target.startsWith(QStringLiteral("\\??\\")))
        target = target.mid(4);
    if (target.isEmpty())
        return false;
    to = target.toUtf8();
    return true;
}

bool isAbsolute(const QByteArray &path)
{
    return (path.size() >= 3 && path.at(1) == ':' && isSeparator(path.at(2))) || path.startsWith("\\\\");
}

} // namespace

QByteArray EncodePath(const QString &path)
{
    return path.toUtf8();
}

void SplitPath(const QByteArray &path, QByteArray &dir, QByteArray &name)
{
    qsizetype slash = path.size() - 1;
    while (slash >= 0 && !isSeparator(path.at(slash)))
        --slash;
    if (slash < 0) {
        // "C:SAVE1" names SAVE1 in drive C:'s current folder.
        const bool drive = path.size() >= 2 && path.at(1) == ':';
        dir = drive ? path.left(2) : QByteArray(".");
        name = drive ? path.mid(2) : path;
        return;
    }
    dir = path.left(slash);
    name = path.mid(slash + 1);
    // The root itself: "\", "C:\".
    if (dir.isEmpty() || (dir.size() == 2 && dir.at(1) == ':'))
        dir = path.left(slash + 1);
}

// A chain of reparse points longer than this is refused, as Windows refuses one.
int MaxLinksFollowed()
{
    return 63;
}

QByteArray PathToFind(const QString &fileName)
{
    return EncodePath(QDir::toNativeSeparators(fileName));
}

// A name the player typed means what it means to every Windows program: Win32 takes trailing dots
// and blanks away ("SAVE1.H01 " is SAVE1.H01).
QByteArray NameAsMeant(const QByteArray &name)
{
    QByteArray meant = name;
    while (meant.endsWith(' ') || meant.endsWith('.'))
        meant.chop(1);
    return meant;
}

// Held without keeping anyone from renaming it: everything afterwards is opened relative to this
// handle, so a folder swapped in at its path changes nothing.
UniqueFd OpenFolder(const QByteArray &dir, bool &missing)
{
    UniqueFd folder(
        WinCalls().CreateFileW(SystemPath(dir).c_str(),
                               FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                               kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    missing = !folder.valid() && MeansNothingThere(GetLastError());
    if (!folder.valid())
        return folder;
    FileFacts facts{};
    if (!FactsOf(folder.get(), facts))
        return {};
    if (facts.Kind != FileKind::Directory)
        return {};
    return folder;
}

bool LookAtName(NativeHandle dir, const QByteArray &name, FileFacts &facts, bool &nothingThere)
{
    NTSTATUS status = 0;
    const UniqueFd there = OpenAt(dir, name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN,
                                  FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_NORMAL, &status);
    nothingThere = !there.valid() && status == STATUS_OBJECT_NAME_NOT_FOUND;
    if (!there.valid())
        return false;
    return FactsOf(there.get(), facts);
}

bool MayFollowLinkIn(NativeHandle, const FileFacts &)
{
    return true;
}

bool LinkMayLeadTo(const FileFacts &link, NativeHandle, const FileFacts *target)
{
    return ownerRuleFollows(link.Owner, target);
}

bool ReadLinkAt(NativeHandle dir, const QByteArray &dirPath, const QByteArray &name, QByteArray &path)
{
    QByteArray to;
    if (!readLink(dir, name, to))
        return false;
    path = isAbsolute(to) ? to : dirPath + '\\' + to;
    return true;
}
