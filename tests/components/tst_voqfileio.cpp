#include "components/voqfileio.h"
#include "platform/core/Classes.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/SaveFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace SaveFacts;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves its own memory in mappings far larger than any data limit, so under
// it the limit is watched through its allocator instead: the most the program held at once.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onAlloc)(const volatile void *, size_t),
                                              void (*onFree)(const volatile void *));
size_t __sanitizer_get_current_allocated_bytes();
}
namespace {
size_t g_peakAllocated = 0;
void NoteAllocation(const volatile void *, size_t)
{
    g_peakAllocated = std::max(g_peakAllocated, __sanitizer_get_current_allocated_bytes());
}
void NoteFree(const volatile void *) {}
} // namespace
#endif

using Pick = Pick;
Q_DECLARE_METATYPE(Pick)

#ifdef Q_OS_WIN
namespace {
std::unique_ptr<HeldWithoutSharing> g_held;
}
#endif

class TestVoqFileDump : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void construction();
    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void offsetsAddAndWrap();
    void writePastTheLargestImageFails();
    void loadFailures_data();
    void loadFailures();
    void loadEmptyFileAndKeepOldMessage();
    void loadRefusesFileOverTwoGiB();
#ifndef Q_OS_WIN
    void changeCheckStreamsALargeFile();
#endif
    void saveRoundTrip();
    void saveBeforeLoadWritesEmptyFile();
    void saveUnderNewNameLeavesFirstFile();
#ifndef Q_OS_WIN
    void newFileTakesTheUmask_data();
    void newFileTakesTheUmask();
#endif
    void saveFaults_data();
    void saveFaults();
#ifndef Q_OS_WIN
    void saveFollowsSymlinkAndKeepsMode();
#endif
    void registration();

private:
    QString path(const QString &name) const
    {
        return FDir->filePath(name);
    }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestVoqFileDump::init()
{
#ifdef Q_OS_WIN
    g_held.reset();
#endif
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestVoqFileDump::construction()
{
    QObject owner;
    auto *dump = new TVoqFileDump(&owner);
    QCOMPARE(dump->parent(), &owner);
    QCOMPARE(dump->FileName(), QString());
    QCOMPARE(dump->Offset(), 0);
    QCOMPARE(dump->ErrMsg(), QString());
    QCOMPARE(dump->DataSize(), 0);
    QCOMPARE(dump->property("Offset").toInt(), 0);
    QVERIFY(dump->setProperty("FileName", QStringLiteral("x")));
    QCOMPARE(dump->FileName(), QStringLiteral("x"));
}

// A 10-byte image E8 03 00 00 04 05 06 07 08 09, read at relative offsets with Offset 0.
void TestVoqFileDump::reads_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qint32>("ofs");
    QTest::addColumn<qint64>("expected");
    // clang-format off
    QTest::newRow("long byte order")         << 4 << 0           << qint64(1000);
    QTest::newRow("long inside")             << 4 << 4           << qint64(0x07060504);
    QTest::newRow("long at last full place") << 4 << 6           << qint64(0x09080706);
    QTest::newRow("long straddles end")      << 4 << 8           << qint64(0x0908);
    QTest::newRow("long at end")             << 4 << 10          << qint64(0);
    QTest::newRow("long past end")           << 4 << 1000        << qint64(0);
    QTest::newRow("long negative")           << 4 << -1          << qint64(0);
    QTest::newRow("short inside")            << 2 << 0           << qint64(0x03E8);
    QTest::newRow("short straddles end")     << 2 << 9           << qint64(0x09);
    QTest::newRow("short at end")            << 2 << 10          << qint64(0);
    QTest::newRow("byte inside")             << 1 << 9           << qint64(9);
    QTest::newRow("byte at end")             << 1 << 10          << qint64(0);
    QTest::newRow("byte negative")           << 1 << -2147483647 << qint64(0);
    // clang-format on
}

void TestVoqFileDump::reads()
{
    QFETCH(int, width);
    QFETCH(qint32, ofs);
    QFETCH(qint64, expected);
    WriteFileBytes(path("ten"), QByteArray::fromHex("e803000004050607"
                                                    "0809"));
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("ten"));
    QVERIFY(dump.LoadFile());
    dump.setErrMsg(QStringLiteral("earlier"));
    switch (width) {
    case 4:
        QCOMPARE(qint64(quint32(dump.ReadLong(ofs))), expected);
        QCOMPARE(qint64(quint32(dump.ReadInt(ofs))), expected);
        QCOMPARE(qint64(quint32(dump.PeekLong(ofs))), expected);
        QCOMPARE(qint64(quint32(dump.PeekInt(ofs))), expected);
        break;
    case 2:
        QCOMPARE(qint64(quint16(dump.ReadShort(ofs))), expected);
        QCOMPARE(qint64(quint16(dump.PeekShort(ofs))), expected);
        break;
    default:
        QCOMPARE(qint64(dump.ReadByte(ofs)), expected);
        QCOMPARE(qint64(dump.PeekByte(ofs)), expected);
    }
    QCOMPARE(dump.ErrMsg(), QStringLiteral("earlier"));
    QCOMPARE(dump.DataSize(), 10);
}

// Writes into the same 10-byte image; the expected column is the whole image afterwards.
void TestVoqFileDump::writes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qint32>("value");
    QTest::addColumn<qint32>("ofs");
    QTest::addColumn<QByteArray>("image");
    const QByteArray base = "e803000004050607"
                            "0809";
    // clang-format off
    QTest::newRow("long byte order")              << 4 << 1000       << 0  << QByteArray("e8030000040506070809");
    QTest::newRow("long minus one")               << 4 << -1         << 2  << QByteArray("e803ffffffff06070809");
    QTest::newRow("long grows to 12")             << 4 << 0x11223344 << 8  << QByteArray("e80300000405060744332211");
    QTest::newRow("long grows to 24, gap zero")   << 4 << 0x11223344 << 20 << QByteArray("e80300000405060708090000000000000000000044332211");
    QTest::newRow("long negative stores nothing") << 4 << 7          << -1 << base;
    QTest::newRow("short")                        << 2 << 0x0A0B     << 9  << QByteArray("e803000004050607080b0a");
    QTest::newRow("byte")                         << 1 << 0xAB       << 10 << QByteArray("e8030000040506070809ab");
    // clang-format on
}

void TestVoqFileDump::writes()
{
    QFETCH(int, width);
    QFETCH(qint32, value);
    QFETCH(qint32, ofs);
    QFETCH(QByteArray, image);
    WriteFileBytes(path("ten"), QByteArray::fromHex("e803000004050607"
                                                    "0809"));
    for (int set = 0; set < 2; ++set) {
        TVoqFileDump dump(nullptr);
        dump.setFileName(path("ten"));
        QVERIFY(dump.LoadFile());
        switch (width) {
        case 4:
            set ? dump.PokeLong(value, ofs) : dump.WriteLong(value, ofs);
            break;
        case 2:
            set ? dump.PokeShort(qint16(value), ofs) : dump.WriteShort(qint16(value), ofs);
            break;
        default:
            set ? dump.PokeByte(quint8(value), ofs) : dump.WriteByte(quint8(value), ofs);
        }
        QCOMPARE(dump.ErrMsg(), QString());
        const QString out = path(set ? "out.poked" : "out.written");
        dump.setFileName(out);
        QVERIFY(dump.SaveFile());
        QCOMPARE(ReadFileBytes(out).toHex(), image);
        QCOMPARE(dump.DataSize(), image.size() / 2);
    }
}

void TestVoqFileDump::offsetsAddAndWrap()
{
    WriteFileBytes(path("save"), MakeImage(SampleSize, MoneyOffset, 12345));
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("save"));
    QVERIFY(dump.LoadFile());
    dump.setOffset(MoneyOffset);
    QCOMPARE(dump.ReadLong(0), 12345);
    dump.setOffset(400000);
    QCOMPARE(dump.ReadLong(21), 12345);
    // 2147483647 + 400022 wraps to a negative position: nothing is read or stored.
    dump.setOffset(2147483647);
    QCOMPARE(dump.ReadLong(400022), 0);
    dump.WriteLong(1, 400022);
    QCOMPARE(dump.DataSize(), SampleSize);
    QCOMPARE(dump.ErrMsg(), QString()); // so the message below is the next write's own
    // -2147483647 - 1 + (-1) wraps around to the largest position; a write there cannot fit.
    dump.setOffset(-2147483647 - 1);
    dump.WriteByte(1, -1);
    QCOMPARE(dump.ErrMsg(), OutOfMemory);
    QCOMPARE(dump.DataSize(), SampleSize);
}

void TestVoqFileDump::writePastTheLargestImageFails()
{
    TVoqFileDump dump(nullptr);
    dump.setOffset(2147483647 - 2);
    dump.WriteLong(42, 0);
    QCOMPARE(dump.ErrMsg(), OutOfMemory);
    QCOMPARE(dump.DataSize(), 0);
}

void TestVoqFileDump::loadFailures_data()
{
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<bool>("unprivileged");
    const Pick empty = [](const QTemporaryDir &) { return QString(); };
    const Pick missing = Picks::Missing;
    const Pick directory = Picks::Folder;
    const Pick device = Picks::Device;
    // clang-format off
    QTest::newRow("empty name")    << empty      << false;
    QTest::newRow("missing file")  << missing    << false;
    QTest::newRow("directory")     << directory  << false;
    QTest::newRow("device")        << device     << false;
    // clang-format on
#ifdef Q_OS_WIN
    // Another program has the save open and shares it with nobody (until the next case).
    const Pick heldOpen = [](const QTemporaryDir &d) {
        const QString name = d.filePath(QStringLiteral("held.h01"));
        WriteFileBytes(name, "held");
        g_held = std::make_unique<HeldWithoutSharing>(name);
        return g_held->held() ? name : QString();
    };
    QTest::newRow("held open without sharing") << heldOpen << false;
#else
    const Pick fifo = Picks::Fifo;
    const Pick unreadable = [](const QTemporaryDir &d) {
        const QString name = d.filePath(QStringLiteral("locked.h01"));
        WriteFileBytes(name, "secret");
        return QFile::setPermissions(name, QFileDevice::WriteOwner) ? name : QString();
    };
    const Pick loop = [](const QTemporaryDir &d) {
        const QString a = d.filePath(QStringLiteral("a.h01"));
        const bool made = QFile::link(QStringLiteral("b.h01"), a)
                          && QFile::link(QStringLiteral("a.h01"), d.filePath(QStringLiteral("b.h01")));
        return made ? a : QString();
    };
    // clang-format off
    QTest::newRow("fifo")          << fifo       << false;
    QTest::newRow("unreadable")    << unreadable << true;
    QTest::newRow("loop of links") << loop       << false;
    // clang-format on
#endif
}

// Each failure leaves the open message and the previously loaded image.
void TestVoqFileDump::loadFailures()
{
    QFETCH(Pick, pick);
    QFETCH(bool, unprivileged);
    const QByteArray previous = MakeImage(SampleSize, MoneyOffset, 777);
    WriteFileBytes(path("good"), previous);
    const QString name = pick(*FDir);
    QVERIFY2(!name.isEmpty() || QTest::currentDataTag() == QByteArray("empty name"), "the setup failed");
    // What went wrong, or nothing.
    const auto loads = [&]() -> QString {
        TVoqFileDump dump(nullptr);
        dump.setFileName(path("good"));
        if (!dump.LoadFile())
            return QStringLiteral("the good file did not load: ") + dump.ErrMsg();
        dump.setFileName(name);
        if (dump.LoadFile())
            return QStringLiteral("the bad name loaded");
        if (dump.ErrMsg() != CannotOpen.arg(name))
            return QStringLiteral("the load said ") + dump.ErrMsg();
        dump.setFileName(path("copy"));
        if (!dump.SaveFile() || ReadFileBytes(path("copy")) != previous)
            return QStringLiteral("the image of the good file was not kept: ") + dump.ErrMsg();
        return {};
    };
#ifdef Q_OS_WIN
    Q_UNUSED(unprivileged);
    const QString failure = loads();
#else
    OpenUpForOthers(FDir->path());
    QFile::setPermissions(path("good"), QFileDevice::ReadOwner | QFileDevice::ReadOther);
    const QString failure = ChildFailure(unprivileged ? kNobody : User{::geteuid(), ::getegid(), {}}, [&] {
        ::alarm(30); // a load that never ends fails the row instead of the whole run
        if (const QString why = loads(); !why.isEmpty())
            FailChild(why);
    });
#endif
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestVoqFileDump::loadEmptyFileAndKeepOldMessage()
{
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("missing"));
    QVERIFY(!dump.LoadFile());
    WriteFileBytes(path("empty"), QByteArray());
    dump.setFileName(path("empty"));
    QVERIFY(dump.LoadFile());
    QCOMPARE(dump.DataSize(), 0);
    QCOMPARE(dump.ReadLong(0), 0);
    QCOMPARE(dump.ErrMsg(), CannotOpen.arg(path("missing")));
}

void TestVoqFileDump::loadRefusesFileOverTwoGiB()
{
    const QString big = path("sparse.h01");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(2147483647) + 1));
    }
    WriteFileBytes(path("good"), "abcd");
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("good"));
    QVERIFY(dump.LoadFile());
    dump.setFileName(big);
    QVERIFY(!dump.LoadFile());
    QCOMPARE(dump.ErrMsg(), OutOfMemory);
    QCOMPARE(dump.DataSize(), 4);
    QCOMPARE(dump.ReadLong(0), 0x64636261);
}

#ifndef Q_OS_WIN
// A save replaced after loading by a file larger than the memory it may use is seen as changed,
// read piece by piece: the check never holds the whole file.
void TestVoqFileDump::changeCheckStreamsALargeFile()
{
    const QString save = path("save.h01");
    WriteFileBytes(save, MakeImage(SampleSize, MoneyOffset, 1));
    const QString failure = ChildFailure(User{::geteuid(), ::getegid(), {}}, [&] {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        if (!dump.LoadFile() || dump.FileChanged())
            FailChild(QStringLiteral("the save did not load, or looked changed at once"));
        {
            QFile big(save + QStringLiteral(".big"));
            if (!big.open(QIODevice::WriteOnly) || !big.resize(qint64(256) << 20))
                FailChild(QStringLiteral("no room for the large file"));
        }
        if (::rename(QFile::encodeName(save + QStringLiteral(".big")).constData(), QFile::encodeName(save).constData()))
            FailChild(QStringLiteral("the large file could not replace the save"));
        constexpr size_t limit = size_t(128) << 20;
#if defined(__SANITIZE_ADDRESS__)
        const size_t before = __sanitizer_get_current_allocated_bytes();
        g_peakAllocated = before;
        __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree);
#else
        const rlimit data{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_DATA, &data) != 0)
            FailChild(QStringLiteral("no data limit"));
#endif
        if (!dump.FileChanged())
            FailChild(QStringLiteral("the large file was not seen as a change"));
#if defined(__SANITIZE_ADDRESS__)
        if (g_peakAllocated - before >= limit)
            FailChild(QStringLiteral("the check held %1 MiB at once").arg((g_peakAllocated - before) >> 20));
#endif
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}
#endif

void TestVoqFileDump::saveRoundTrip()
{
    const QByteArray original = MakeImage(SampleSize, MoneyOffset, 12345);
    WriteFileBytes(path("save.h01"), original);
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("save.h01"));
    QVERIFY(dump.LoadFile());
    dump.setOffset(MoneyOffset);
    dump.WriteLong(99999999, 0);
    QVERIFY(dump.SaveFile());
    QByteArray expected = original;
    expected.replace(MoneyOffset, 4, QByteArray::fromHex("ffe0f505"));
    QCOMPARE(ReadFileBytes(path("save.h01")), expected);
    QCOMPARE(FilesIn(FDir->path()), QStringList{QStringLiteral("save.h01")});
}

void TestVoqFileDump::saveBeforeLoadWritesEmptyFile()
{
#ifdef Q_OS_WIN
    if (RunningOnWine())
        QSKIP("Wine 8 has no POSIX rename (FileRenameInformationEx), and its old rename replaces no file held "
              "open, as the write holds the file it checks");
#endif
    WriteFileBytes(path("old"), "old content");
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("old"));
    QVERIFY(dump.SaveFile());
    QCOMPARE(QFileInfo(path("old")).size(), 0);
}

void TestVoqFileDump::saveUnderNewNameLeavesFirstFile()
{
    const QByteArray first = MakeImage(100, 10, 5);
    WriteFileBytes(path("a"), first);
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("a"));
    QVERIFY(dump.LoadFile());
    dump.WriteLong(6, 10);
    dump.setFileName(path("b"));
    QVERIFY(dump.SaveFile());
    QCOMPARE(ReadFileBytes(path("a")), first);
    QCOMPARE(ReadFileBytes(path("b")), MakeImage(100, 10, 6));
}

#ifndef Q_OS_WIN
// A save written anew (deleted since loading, or under a new name) gets the mode a new file
// of the player's gets, not the temporary file's private one.
void TestVoqFileDump::newFileTakesTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");
    // clang-format off
    QTest::newRow("022") << 0022 << 0644;
    QTest::newRow("027") << 0027 << 0640;
    QTest::newRow("002") << 0002 << 0664;
    // clang-format on
}

void TestVoqFileDump::newFileTakesTheUmask()
{
    QFETCH(int, umask);
    QFETCH(int, mode);
    WriteFileBytes(path("a"), MakeImage(100, 10, 5));
    TVoqFileDump dump(nullptr);
    dump.setFileName(path("a"));
    QVERIFY(dump.LoadFile());
    dump.setFileName(path("b"));
    const mode_t before = ::umask(mode_t(umask));
    const bool saved = dump.SaveFile();
    ::umask(before);
    QVERIFY(saved);
    struct stat st {
    };
    QCOMPARE(::stat(QFile::encodeName(path("b")).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
}
#endif

// Each fault must leave the save byte for byte as it was and no temporary file behind.
#ifdef Q_OS_WIN
// The save's folder refusing new files, the save read-only or held open by another program that
// shares it with nobody, a folder at the save's name.
namespace WinFault {
using Arrange = std::function<std::shared_ptr<void>(const QString &folder, const QString &save)>;
std::shared_ptr<void> None(const QString &, const QString &)
{
    return std::make_shared<int>();
}
// Why the row cannot show what it is about here, when it cannot.
const char *g_unmet = nullptr;
std::shared_ptr<void> NoNewFile(const QString &folder, const QString &)
{
    auto denied = std::make_shared<FolderTakesNoNewFile>(folder);
    if (denied->denied() && !denied->binds())
        g_unmet = "this system keeps the folder's access list but does not check it when a file is made there (Wine)";
    return denied->denied() ? denied : nullptr;
}
std::shared_ptr<void> ReadOnly(const QString &, const QString &save)
{
    return QFile::setPermissions(save, QFileDevice::ReadOwner) ? std::make_shared<int>() : nullptr;
}
std::shared_ptr<void> Held(const QString &, const QString &save)
{
    auto held = std::make_shared<HeldWithoutSharing>(save);
    return held->held() ? held : nullptr;
}
} // namespace WinFault
Q_DECLARE_METATYPE(WinFault::Arrange)

void TestVoqFileDump::saveFaults_data()
{
    QTest::addColumn<WinFault::Arrange>("arrange");
    QTest::addColumn<bool>("loaded"); // the save itself loaded and its money changed, or another image
    QTest::addColumn<bool>("folderAtSave");
    QTest::addColumn<QString>("message"); // %1: the save's name
    // A save loaded and then made read-only or held open would be written in place without the
    // fault, so those rows show the fault itself.
    // clang-format off
    QTest::newRow("folder takes no new file, a file other than the one loaded") << WinFault::Arrange(WinFault::NoNewFile) << false << false << CannotCreate;
    QTest::newRow("read-only file, the one loaded")            << WinFault::Arrange(WinFault::ReadOnly) << true  << false << CannotCreate;
    QTest::newRow("held open without sharing, the one loaded") << WinFault::Arrange(WinFault::Held)     << true  << false << CannotCreate;
    QTest::newRow("directory at the path")                     << WinFault::Arrange(WinFault::None)     << false << true  << CannotCreate;
    // clang-format on
}

void TestVoqFileDump::saveFaults()
{
    QFETCH(WinFault::Arrange, arrange);
    QFETCH(bool, loaded);
    QFETCH(bool, folderAtSave);
    QFETCH(QString, message);
    const QString sub = path("game");
    QVERIFY(QDir().mkdir(sub));
    const QString save = sub + QStringLiteral("/save.h01");
    const QByteArray original = MakeImage(SampleSize, MoneyOffset, 100);
    if (folderAtSave)
        QVERIFY(QDir().mkdir(save));
    else
        WriteFileBytes(save, original);
    WriteFileBytes(path("image"), MakeImage(SampleSize, MoneyOffset, 200));
    {
        TVoqFileDump dump(nullptr);
        dump.setFileName(loaded ? save : path("image"));
        QVERIFY2(dump.LoadFile(), qPrintable(dump.ErrMsg()));
        dump.setOffset(MoneyOffset);
        dump.WriteLong(200, 0);
        dump.setFileName(save);
        WinFault::g_unmet = nullptr;
        const std::shared_ptr<void> fault = arrange(sub, save);
        QVERIFY2(fault, "the setup failed");
        if (WinFault::g_unmet)
            QSKIP(WinFault::g_unmet);
        QVERIFY(!dump.SaveFile());
        QCOMPARE(dump.ErrMsg(), message.arg(save));
    }
    QFile::setPermissions(save, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (folderAtSave) {
        QVERIFY(QFileInfo(save).isDir());
        QCOMPARE(FilesIn(sub), QStringList());
    } else {
        QCOMPARE(ReadFileBytes(save), original);
        QCOMPARE(FilesIn(sub), QStringList{QStringLiteral("save.h01")});
    }
}
#else
// The writer is "nobody" when the test runs as root, so that the modes bind it; the size limit
// binds root too, and root is the save's owner, so its write is not refused for a foreign owner.
void TestVoqFileDump::saveFaults_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("saveMode"); // -1: a folder stands where the save would be
    QTest::addColumn<int>("sizeLimit");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QString>("message"); // %1: the save's name
    // clang-format off
    QTest::newRow("read-only directory, a file other than the one loaded") << 0555 << 0666 << 0 << true << CannotCreate;
    QTest::newRow("read-only file")         << 0777 << 0444 << 0    << true  << CannotCreate;
    QTest::newRow("write-only file")        << 0777 << 0222 << 0    << true  << CannotCreate;
    QTest::newRow("directory at the path")  << 0777 << -1   << 0    << true  << CannotCreate;
    QTest::newRow("file size limit")        << 0777 << 0666 << 4096 << false << WriteError;
    // clang-format on
}

void TestVoqFileDump::saveFaults()
{
    QFETCH(int, folderMode);
    QFETCH(int, saveMode);
    QFETCH(int, sizeLimit);
    QFETCH(bool, asNobody);
    QFETCH(QString, message);
    const QString sub = path("game");
    QVERIFY(QDir().mkdir(sub));
    const QString save = sub + QStringLiteral("/save.h01");
    const QByteArray original = MakeImage(SampleSize, MoneyOffset, 100);
    if (saveMode < 0) {
        QVERIFY(QDir().mkdir(save));
    } else {
        WriteFileBytes(save, original);
        QCOMPARE(::chmod(QFile::encodeName(save).constData(), mode_t(saveMode)), 0);
    }
    OpenUpForOthers(FDir->path());
    // The player's own save and folder, so that only their modes refuse the write.
    if (asNobody && ::geteuid() == 0)
        for (const QString &f : {sub, save})
            QCOMPARE(::chown(QFile::encodeName(f).constData(), kNobody.uid, kNobody.gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(sub).constData(), mode_t(folderMode)), 0);

    const QString expectedMsg = message.contains(u'%') ? message.arg(save) : message;
    const QString failure = ChildFailure(asNobody ? kNobody : User{::geteuid(), ::getegid(), {}}, [&] {
        TVoqFileDump dump(nullptr);
        dump.setFileName(path("image"));
        WriteFileBytes(path("image"), MakeImage(SampleSize, MoneyOffset, 200));
        if (!dump.LoadFile())
            FailChild(QStringLiteral("the image did not load: ") + dump.ErrMsg());
        dump.setFileName(save);
        std::unique_ptr<FileSizeLimit> limit;
        if (sizeLimit > 0)
            limit = std::make_unique<FileSizeLimit>(rlim_t(sizeLimit));
        if (dump.SaveFile())
            FailChild(QStringLiteral("the save was written"));
        if (dump.ErrMsg() != expectedMsg)
            FailChild(QStringLiteral("the write said %1, not %2").arg(dump.ErrMsg(), expectedMsg));
        // Refused from the start: the file was there all along, not put there during the write.
        if (dump.ChangedWhileWriting())
            FailChild(QStringLiteral("the refusal was taken for a change by another program"));
    });
    ::chmod(QFile::encodeName(sub).constData(), 0755);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    if (saveMode < 0) {
        QVERIFY(QFileInfo(save).isDir());
        QCOMPARE(FilesIn(sub), QStringList());
    } else {
        QCOMPARE(ReadFileBytes(save), original);
        QCOMPARE(FilesIn(sub), QStringList{QStringLiteral("save.h01")});
    }
}

void TestVoqFileDump::saveFollowsSymlinkAndKeepsMode()
{
    const QString target = path("real.h01");
    const QString link = path("link.h01");
    WriteFileBytes(target, MakeImage(64, 8, 1));
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QVERIFY(QFile::link(target, link));
    TVoqFileDump dump(nullptr);
    dump.setFileName(link);
    QVERIFY(dump.LoadFile());
    dump.WriteLong(2, 8);
    QVERIFY(dump.SaveFile());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(ReadFileBytes(target), MakeImage(64, 8, 2));
    struct stat st {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0640u);
}
#endif

void TestVoqFileDump::registration()
{
    Voqfileio::Register();
    QVERIFY(RegisteredComponents(QStringLiteral("VOQ")).contains(&TVoqFileDump::staticMetaObject));
}

QTEST_GUILESS_MAIN(TestVoqFileDump)
#include "tst_voqfileio.moc"
