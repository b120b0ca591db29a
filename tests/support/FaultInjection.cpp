#include "tests/support/FaultInjection.h"

#include "tests/support/SaveFacts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

void WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

QMap<QString, QByteArray> SnapshotTree(const QString &dir, const QString &skip)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!skip.isEmpty() && info.filePath().startsWith(skip))
            continue;
        if (info.isSymLink())
            found.insert(info.filePath(), "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isFile())
            found.insert(info.filePath(), info.size() <= (16 << 20) ? ReadFileBytes(info.filePath())
                                                                    : "size " + QByteArray::number(info.size()));
        else
            found.insert(info.filePath(), info.isDir() ? "<dir>" : "<special>");
    }
    return found;
}

QByteArray MakeImage(qint64 size, qint64 offset, qint32 value)
{
    QByteArray image(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        image[i] = SaveFacts::SampleByte(i);
    if (offset >= 0)
        for (int b = 0; b < 4 && offset + b < size; ++b)
            image[offset + b] = char((quint32(value) >> (8 * b)) & 0xFF);
    return image;
}

QStringList FilesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QString Picks::Name(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("pick.h01"));
}

QString Picks::Missing(const QTemporaryDir &dir)
{
    return Name(dir);
}

QString Picks::Folder(const QTemporaryDir &dir)
{
    return QDir().mkdir(Name(dir)) ? Name(dir) : QString();
}

QString Picks::Device(const QTemporaryDir &dir)
{
#ifdef Q_OS_WIN
    return dir.filePath(QStringLiteral("NUL"));
#else
    Q_UNUSED(dir);
    return QStringLiteral("/dev/zero");
#endif
}
