#include "platform/core/InstanceGuard.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString TInstanceGuard::LockFilePath(const QString &name)
{
    // Qt makes sure the runtime directory exists, belongs to the user and has mode 0700.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QString() : QDir(dir).filePath(name + QStringLiteral(".lock"));
}

TInstanceGuard::Result TInstanceGuard::Acquire(const QString &name)
{
    const QString path = LockFilePath(name);
    if (path.isEmpty())
        return Unavailable;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? HeldElsewhere : Unavailable;
    }
    return Acquired;
}
