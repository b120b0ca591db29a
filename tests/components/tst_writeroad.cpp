// The road of one write, as the main window takes it (backup, then the save), under a killed
// process and under real faults. After each the save, its backup and the folder are checked
// byte for byte.
#include "../support/FaultInjection.h"
#include "FileIO.h"
#include "voqbkup.h"
#include "voqfileio.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr qint32 kMoney = 400021;
constexpr qint64 kSize = 400025;
const QByteArray kOld = MakeImage(kSize, kMoney, 100);
const QByteArray kNew = MakeImage(kSize, kMoney, 200);
const QByteArray kEarlier = MakeImage(3000, 0, 7);

struct Outcome {
    bool backedUp = false;
    bool saved = false;
    QString backUpMsg, saveMsg;
};

// What Button3Click does once a save is loaded: back up, store the money, save.
Outcome writeRoad(const QString &save, TVoqFileDump &dump, qint32 money)
{
    Outcome o;
    TVoqBackUpFile backup(nullptr);
    backup.setOrgFileName(save);
    backup.setBackUpFileName(QString());
    o.backedUp = backup.BackUp();
    o.backUpMsg = backup.ErrMsg();
    dump.setOffset(kMoney);
    dump.WriteLong(money, 0);
    o.saved = dump.SaveFile();
    o.saveMsg = dump.ErrMsg();
    return o;
}

int g_stepsLeft = -1;
int g_stepsSeen = 0;
void killAtStep(const char *)
{
    ++g_stepsSeen;
    if (--g_stepsLeft == 0)
        ::raise(SIGKILL);
}
} // namespace

class TestWriteRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void killedAnywhereLosesNothing();
    void faults_data();
    void faults();

private:
    void lay(const QString &dir);
    std::unique_ptr<QTemporaryDir> FDir;
    QString FMount;
};

void TestWriteRoad::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    TAtomicFile::SetChunkSize(0);
}

void TestWriteRoad::cleanup()
{
    if (!FMount.isEmpty())
        ::umount2(QFile::encodeName(FMount).constData(), MNT_DETACH);
    FMount.clear();
    TAtomicFile::SetChunkSize(0);
    FDir.reset();
}

void TestWriteRoad::lay(const QString &dir)
{
    QDir().mkpath(dir);
    WriteFileBytes(dir + QStringLiteral("/SAVE1.H01"), kOld);
    WriteFileBytes(dir + QStringLiteral("/SAVE1.BAK"), kEarlier);
}

// The write is stopped dead at every step it takes: every piece written of the backup and of
// the save, and every flush and rename between.
void TestWriteRoad::killedAnywhereLosesNothing()
{
    const QString dir = FDir->filePath(QStringLiteral("game"));
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString bak = dir + QStringLiteral("/SAVE1.BAK");
    TAtomicFile::SetChunkSize(4096);

    lay(dir);
    {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        QVERIFY(dump.LoadFile());
        SetFileStepHook(killAtStep);
        g_stepsSeen = 0;
        g_stepsLeft = -1;
        QVERIFY(writeRoad(save, dump, 200).saved);
        SetFileStepHook(nullptr);
    }
    const int steps = g_stepsSeen;
    QVERIFY2(steps >= 200, qPrintable(QString::number(steps)));

    int runs = 0, kills = 0;
    for (int k = 1; k <= steps + 1; ++k) {
        lay(dir);
        const int status = RunInChild([&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(save);
            if (!dump.LoadFile())
                return 1;
            g_stepsLeft = k;
            SetFileStepHook(killAtStep);
            return writeRoad(save, dump, 200).saved ? 0 : 2;
        });
        ++runs;
        kills += status == 128 + SIGKILL;
        QVERIFY2(status == (k <= steps ? 128 + SIGKILL : 0), qPrintable(QString::number(status)));
        const QByteArray nowSave = ReadFileBytes(save);
        const QByteArray nowBak = ReadFileBytes(bak);
        QVERIFY2(nowSave == kOld || nowSave == kNew, qPrintable(QStringLiteral("save torn at step %1").arg(k)));
        QVERIFY2(nowBak == kEarlier || nowBak == kOld, qPrintable(QStringLiteral("backup torn at step %1").arg(k)));

        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        QVERIFY(dump.LoadFile());
        QVERIFY(writeRoad(save, dump, 300).saved);
        QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
    }
    qInfo("kill test: %d runs, %d kills, %d steps, 0 bytes lost", runs, kills, steps);
}

void TestWriteRoad::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("backedUp");
    QTest::addColumn<bool>("saved");
    QTest::newRow("full disk") << "full" << false << false;
    QTest::newRow("file size limit") << "fsize" << false << false;
    QTest::newRow("read-only save") << "rofile" << true << false;
    QTest::newRow("read-only folder") << "rodir" << false << false;
    QTest::newRow("folder at the save's path") << "isdir" << false << false;
    QTest::newRow("save deleted after loading") << "deleted" << false << true;
    QTest::newRow("save is a symbolic link") << "symlink" << true << true;
    QTest::newRow("save has a second hard link") << "hardlink" << true << true;
}

void TestWriteRoad::faults()
{
    QFETCH(QString, fault);
    QFETCH(bool, backedUp);
    QFETCH(bool, saved);
    QString dir = FDir->filePath(QStringLiteral("game"));
    if (fault == "full") {
        if (::geteuid() != 0)
            QSKIP("a full disk needs a small tmpfs, and mounting one needs root");
        QVERIFY(QDir().mkpath(dir));
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=1200k") != 0)
            QSKIP("this machine does not let the test mount a tmpfs");
        FMount = dir;
    }
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString bak = dir + QStringLiteral("/SAVE1.BAK");
    const QString elsewhere = FDir->filePath(QStringLiteral("real.h01"));
    if (fault == "symlink") {
        QVERIFY(QFile::rename(save, elsewhere));
        QVERIFY(QFile::link(elsewhere, save));
    }
    if (fault == "hardlink")
        QCOMPARE(::link(QFile::encodeName(save).constData(), QFile::encodeName(dir + "/OTHER.H01").constData()), 0);
    if (fault == "full")
        WriteFileBytes(dir + QStringLiteral("/filler"),
                       QByteArray(1200 * 1024 - kSize - kEarlier.size() - 64 * 1024, 'f'));
    OpenUpForOthers(FDir->path());
    OpenUpForOthers(dir);
    ::chmod(QFile::encodeName(save).constData(), fault == "rofile" ? 0444 : 0666);
    ::chmod(QFile::encodeName(bak).constData(), 0666);
    const QStringList before = FilesIn(dir);
    if (fault == "rodir")
        ::chmod(QFile::encodeName(dir).constData(), 0555);

    const int status = RunInChild(
        [&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(save);
            if (!dump.LoadFile())
                return 10;
            if (fault == "isdir")
                QFile::remove(save) && QDir().mkdir(save);
            if (fault == "deleted")
                QFile::remove(save);
            std::unique_ptr<FileSizeLimit> limit;
            if (fault == "fsize")
                limit = std::make_unique<FileSizeLimit>(100000);
            const Outcome o = writeRoad(save, dump, 200);
            return (o.backedUp == backedUp ? 0 : 1) | (o.saved == saved ? 0 : 2);
        },
        fault == "rofile" || fault == "rodir");
    ::chmod(QFile::encodeName(dir).constData(), 0777);
    QCOMPARE(status, 0);

    QCOMPARE(ReadFileBytes(bak), backedUp ? kOld : kEarlier);
    if (fault == "isdir") {
        QVERIFY(QFileInfo(save).isDir());
    } else if (fault == "symlink") {
        QVERIFY(QFileInfo(save).isSymLink());
        QCOMPARE(ReadFileBytes(elsewhere), kNew);
    } else {
        QCOMPARE(ReadFileBytes(save), saved ? kNew : kOld);
    }
    if (fault == "hardlink")
        QCOMPARE(ReadFileBytes(dir + "/OTHER.H01"), kOld); // the other name keeps the save as it was
    QStringList expected = before;
    if (fault == "deleted" || fault == "isdir")
        expected.removeAll(QStringLiteral("SAVE1.H01"));
    if (fault == "deleted")
        expected << QStringLiteral("SAVE1.H01");
    expected.sort();
    QCOMPARE(FilesIn(dir), expected);
}

QTEST_GUILESS_MAIN(TestWriteRoad)
#include "tst_writeroad.moc"
