#pragma once

#include "platform/core/UniqueFd.h"

#include <QByteArray>
#include <QString>

// How a name treats a symbolic link standing at its end.
enum class LinkRule {
    // The link is followed to the end of a chain, dangling or not, where a write puts its data,
    // and every link stays a link. A link is followed only when its owner is the user, root or
    // the owner of what it points to; in a sticky folder others may write, also only when the
    // user or the folder's owner owns it (the kernel's protected_symlinks rule). On Linux what it
    // leads to must also lie on the link's own file system (a stick's links have whatever owners
    // whoever made the stick gave them).
    Follow,
    // The link itself is what the name means: a write replaces it, never writing through it.
    Replace,
};

// Where a name leads, looked up once: the folder its last name lies in, held open, that name,
// and what stood there. Everything done afterwards goes through the held folder, so a link
// swapped in for a folder on the way changes nothing of it.
class FilePlace
{
public:
    FilePlace() = default;
    // Not Known() when the name leads nowhere a file could be; FolderMissing() tells whether that
    // is because a folder on the way is not there.
    static FilePlace Find(const QString &fileName, LinkRule links);

    bool Known() const { return FDir.valid(); }
    bool FolderMissing() const { return FFolderMissing; }
    // The folder the name leads into (an O_PATH descriptor, a handle on Windows) and the last name
    // in it.
    NativeHandle Dir() const { return FDir.get(); }
    const QByteArray &Name() const { return FName; }
    // The folder that holds the name as it was given: where a link at its end stands, and where
    // a file named beside it belongs. Dir() when no link was followed.
    NativeHandle GivenDir() const { return FGivenDir.valid() ? FGivenDir.get() : FDir.get(); }
    // Whether something stood at the name when it was looked up, and what.
    bool Exists() const { return FExists; }
    const FileFacts &Found() const { return FFound; }
    // The same folder, by its identity, and the same name.
    bool SameAs(const FilePlace &other) const;
    // Whether a link at the name was followed.
    bool FollowedLink() const { return FGivenDir.valid(); }
    // The device (the volume) the folder lies on.
    quint64 Device() const { return FDevice; }

private:
    UniqueFd FDir;
    UniqueFd FGivenDir; // only when it differs from FDir
    QByteArray FName;
    quint64 FDevice = 0;
    QByteArray FFolderId;
    bool FExists = false;
    bool FFolderMissing = false;
    FileFacts FFound{};
};

// The folder part and the last component of a path ("." for a bare name). On Windows "\\" is a
// separator too, and a drive's root ("C:\\") stays whole.
void SplitPath(const QByteArray &path, QByteArray &dir, QByteArray &name);

// A path in the bytes the file layer takes names in: the system's own (UTF-8 on Windows, whatever
// the code page).
QByteArray EncodePath(const QString &path);
