/*
 * Judges a held folder by the magic number of its file system. FAT and exFAT are refused at once,
 * and any other type but FUSE counts as atomic. The mount table is read for FUSE alone, since its
 * drivers share one magic number; a mount not listed there counts as not atomic.
 */
#include "platform/core/FileSystems.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {
constexpr long kMsdosMagic = 0x4d44; // vfat and msdos
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kFuseMagic = 0x65735546;

// The type of the mount the device dev lies on, from /proc/self/mountinfo ("... MAJOR:MINOR ... -
// TYPE SOURCE OPTIONS"); empty when it is not listed.
QByteArray mountType(dev_t dev)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return {};
    const QByteArray id = QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
    for (const QByteArray &line : info.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The optional fields before the dash vary in number, so the type is found from the dash:
        // "41 25 0:52 / /mnt rw shared:7 - fuseblk ..." gives fuseblk for device 0:52.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() > 2 && fields.at(2) == id && dash > 0 && dash + 1 < fields.size())
            return fields.at(dash + 1);
    }
    return {};
}

bool fuseTypeRenamesAtomically(const QByteArray &type)
{
    // "fuse.sshfs" passes, "fuse.exfat" is on the list and fails, and "fuseblk" fails for want of
    // a dot.
    const qsizetype dot = type.indexOf('.');
    if (dot < 0)
        return false;
    const QByteArray subtype = type.mid(dot + 1).toLower();
    for (const char *journalless :
         {"ntfs", "ntfs-3g", "ntfs3g", "lowntfs-3g", "exfat", "exfat-fuse", "fusefat", "vfat", "msdos", "fat", "fat32"})
        if (subtype == journalless)
            return false;
    return true;
}
} // namespace

bool ReplacingRenameIsAtomic(NativeHandle dir)
{
    struct statfs fs {
    };
    if (::fstatfs(dir, &fs) != 0)
        return true;
    if (fs.f_type == kMsdosMagic || fs.f_type == kExfatMagic)
        return false;
    if (fs.f_type != kFuseMagic)
        return true;
    struct stat st {
    };
    if (::fstat(dir, &st) != 0)
        return false;
    const QByteArray type = mountType(st.st_dev);
    return !type.isEmpty() && fuseTypeRenamesAtomically(type);
}
