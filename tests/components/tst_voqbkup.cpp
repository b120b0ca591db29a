#include "components/voqbkup.h"
#include "platform/core/Classes.h"
#include "platform/core/FileIO.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/SaveFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString &kWildcards = SaveFacts::Wildcard;
const QString &kNoFile = SaveFacts::NoBackUpSource;
const QString &kCopyFailed = SaveFacts::BackUpFailed;
} // namespace

Q_DECLARE_METATYPE(FileNameEncoding)

namespace {
// Makes the copy onto the backup fail while the result lives.
using MakeFault = std::function<std::shared_ptr<void>(const QString &backUp)>;
#ifdef Q_OS_WIN
std::shared_ptr<void> BackUpHeldOpen(const QString &backUp)
{
    auto held = std::make_shared<HeldWithoutSharing>(backUp);
    return held->held() ? held : nullptr;
}
#else
std::shared_ptr<void> FileSizeLimited(const QString &)
{
    return std::make_shared<FileSizeLimit>(100000);
}
#endif
} // namespace
Q_DECLARE_METATYPE(MakeFault)

class TestVoqBackUpFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void construction();
    void derivedNames_data();
    void derivedNames();
    void backUpReplacesExistingBackup();
    void blanksAroundNames();
    void givenBackUpNameIsUsedTrimmed();
    void twoBackUpsWithoutClearing();
    void backUpFailures_data();
    void backUpFailures();
    void failedCopyKeepsEarlierBackup_data();
    void failedCopyKeepsEarlierBackup();
    void copyFailuresKeepTheirReason_data();
    void copyFailuresKeepTheirReason();
    void deepFolderGetsBackupBeside();
#ifndef Q_OS_WIN
    void copyReplacesALinkAtTheDestination_data();
    void copyReplacesALinkAtTheDestination();
#endif
    void restore();
    void deleteBackUp();
    void registration();

private:
    QString path(const QString &name) const
    {
        return FDir->filePath(name);
    }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestVoqBackUpFile::init()
{
    FDir = std::make_unique<QTemporaryDir>();
}

void TestVoqBackUpFile::construction()
{
    QObject owner;
    auto *b = new TVoqBackUpFile(&owner);
    QCOMPARE(b->parent(), &owner);
    QCOMPARE(b->OrgFileName(), QString());
    QCOMPARE(b->BackUpFileName(), QString());
    QCOMPARE(b->ErrMsg(), QString());
}

void TestVoqBackUpFile::derivedNames_data()
{
    QTest::addColumn<FileNameEncoding>("encoding");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("backup");
    const auto utf8 = FileNameEncoding::Utf8;
    const auto sjis = FileNameEncoding::ShiftJis;
    // clang-format off
    QTest::newRow("drive and directory")               << utf8 << "C:\\GAME\\SAVE1.H01"          << "C:\\GAME\\SAVE1.BAK";
    QTest::newRow("no directory")                      << utf8 << "SAVE1.H01"                    << "SAVE1.BAK";
    QTest::newRow("drive only")                        << utf8 << "C:SAVE1.H01"                  << "C:SAVE1.BAK";
    QTest::newRow("no extension")                      << utf8 << "C:\\GAME\\SAVE1"              << "C:\\GAME\\SAVE1.BAK";
    QTest::newRow("two dots")                          << utf8 << "C:\\GAME\\SAVE.1.H01"         << "C:\\GAME\\SAVE.1.BAK";
    QTest::newRow("only an extension")                 << utf8 << ".H01"                         << "~VOQBKUP.BAK";
    QTest::newRow("directory and extension")           << utf8 << "C:\\GAME\\.H01"               << "C:\\GAME\\.BAK";
    QTest::newRow("wildcard in name")                  << utf8 << "C:\\GAME\\SAVE*.H01"          << "";
    QTest::newRow("wildcard in extension")             << utf8 << "/g/save.h0?"                  << "";
    QTest::newRow("wildcard in directory")             << utf8 << "C:\\G*\\SAVE1.H01"            << "C:\\G*\\SAVE1.BAK";
    QTest::newRow("forward slashes")                   << utf8 << "/home/player/saves/save1.h01" << "/home/player/saves/save1.BAK";
    QTest::newRow("mixed separators")                  << utf8 << "/a\\b/c.h01"                  << "/a\\b/c.BAK";
    QTest::newRow("dot in directory")                  << utf8 << "/g/sa.ve/file"                << "/g/sa.ve/file.BAK";
    QTest::newRow("japanese")                          << utf8 << "/ゲーム/セーブ１.h01"         << "/ゲーム/セーブ１.BAK";
    QTest::newRow("dot names a directory")             << utf8 << "/a/."                         << "/a/..BAK";
    QTest::newRow("dot dot names a directory")         << utf8 << "/a/.."                        << "/a/...BAK";
    QTest::newRow("trailing separator")                << utf8 << "/a/b/"                        << "/a/b/.BAK";
    QTest::newRow("drive alone")                       << utf8 << "C:"                           << "C:.BAK";
    QTest::newRow("colon elsewhere")                   << utf8 << "/a:b/c:d.h01"                 << "/a:b/c:d.BAK";
    QTest::newRow("sjis 0x5C trail in directory")      << sjis << "C:\\表\\SAVE1.H01"            << "C:\\表\\SAVE1.BAK";
    QTest::newRow("sjis 0x5C trail ends base")         << sjis << "C:\\GAME\\ソ.H01"             << "C:\\GAME\\ソ.BAK";
    QTest::newRow("sjis 0x5C trail alone")             << sjis << "表"                           << "表.BAK";
    QTest::newRow("sjis 0x5C trail hides no wildcard") << sjis << "G*ソ.H01"                     << "";
    QTest::newRow("sjis 0x5C trail before dots")       << sjis << "ソ.."                         << "ソ..BAK";
    QTest::newRow("utf8 same name")                    << utf8 << "G*ソ.H01"                     << "";
    QTest::newRow("sjis half-width kana")              << sjis << "ｾｰﾌﾞ.H01"                     << "ｾｰﾌﾞ.BAK";
    QTest::newRow("sjis name the code page lacks")     << sjis << "C:\\GAME\\SAVE€.H01"        << "C:\\GAME\\SAVE€.BAK";
    QTest::newRow("sjis folder the code page lacks")   << sjis << "C:\\José\\表.H01"            << "C:\\José\\表.BAK";
    // clang-format on
}

void TestVoqBackUpFile::derivedNames()
{
    QFETCH(FileNameEncoding, encoding);
    QFETCH(QString, name);
    QFETCH(QString, backup);
    TVoqBackUpFile b(nullptr);
    QCOMPARE(b.MakeBackUpFileName(name, encoding), backup);
    QCOMPARE(b.ErrMsg(), backup.isEmpty() ? kWildcards : QString());
}

void TestVoqBackUpFile::backUpReplacesExistingBackup()
{
    WriteFileBytes(path("SAVE1.H01"), MakeImage(5000));
    WriteFileBytes(path("SAVE1.BAK"), "old backup");
    TVoqBackUpFile b(nullptr);
    b.setOrgFileName(path("SAVE1.H01"));
    QVERIFY(b.BackUp());
    QCOMPARE(b.BackUpFileName(), path("SAVE1.BAK"));
    QCOMPARE(ReadFileBytes(path("SAVE1.BAK")), MakeImage(5000));
    QCOMPARE(ReadFileBytes(path("SAVE1.H01")), MakeImage(5000));
    QCOMPARE(FilesIn(FDir->path()), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

void TestVoqBackUpFile::blanksAroundNames()
{
    WriteFileBytes(path("SAVE1.H01"), "abc");
    TVoqBackUpFile b(nullptr);
    const QString padded = QStringLiteral("  ") + path("SAVE1.H01") + QStringLiteral(" \t");
    b.setOrgFileName(padded);
    QVERIFY(b.BackUp());
    QCOMPARE(b.OrgFileName(), padded);
    QCOMPARE(b.BackUpFileName(), path("SAVE1.BAK"));
    QCOMPARE(ReadFileBytes(path("SAVE1.BAK")), QByteArray("abc"));
}

void TestVoqBackUpFile::givenBackUpNameIsUsedTrimmed()
{
    WriteFileBytes(path("SAVE1.H01"), "abc");
    TVoqBackUpFile b(nullptr);
    b.setOrgFileName(path("SAVE1.H01"));
    const QString given = QStringLiteral(" ") + path("elsewhere.copy") + QStringLiteral(" ");
    b.setBackUpFileName(given);
    QVERIFY(b.BackUp());
    QCOMPARE(b.BackUpFileName(), given);
    QCOMPARE(ReadFileBytes(path("elsewhere.copy")), QByteArray("abc"));
    QVERIFY(!QFileInfo::exists(path("SAVE1.BAK")));
}

void TestVoqBackUpFile::twoBackUpsWithoutClearing()
{
    WriteFileBytes(path("SAVE1.H01"), "first");
    WriteFileBytes(path("SAVE2.H01"), "second");
    TVoqBackUpFile b(nullptr);
    b.setOrgFileName(path("SAVE1.H01"));
    QVERIFY(b.BackUp());
    b.setOrgFileName(path("SAVE2.H01"));
    QVERIFY(b.BackUp());
    QCOMPARE(ReadFileBytes(path("SAVE1.BAK")), QByteArray("second"));
    QVERIFY(!QFileInfo::exists(path("SAVE2.BAK")));
}

// Each failure leaves its message and touches no file.
void TestVoqBackUpFile::backUpFailures_data()
{
    QTest::addColumn<QString>("org");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("message");
    // clang-format off
    QTest::newRow("no name")               << ""                                          << ""         << kNoFile;
    QTest::newRow("blank name")            << " \t "                                      << ""         << kNoFile;
    QTest::newRow("wildcard")              << "SAVE*.H01"                                 << ""         << kWildcards;
    QTest::newRow("missing source")        << "MISSING.H01"                               << ""         << kCopyFailed;
    QTest::newRow("source is a directory") << "dir.h01"                                   << ""         << kCopyFailed;
    QTest::newRow("onto itself by name")   << "SAVE1.BAK"                                 << ""         << kCopyFailed;
    QTest::newRow("component too long")    << QString(260, u'x') + QStringLiteral(".h01") << ""         << kCopyFailed;
#ifndef Q_OS_WIN
    QTest::newRow("onto itself by link")   << "SAVE1.H01"                                 << "link.bak" << kCopyFailed;
#endif
    // clang-format on
}

void TestVoqBackUpFile::backUpFailures()
{
    QFETCH(QString, org);
    QFETCH(QString, backup);
    QFETCH(QString, message);
    WriteFileBytes(path("SAVE1.H01"), "save one");
    WriteFileBytes(path("SAVE1.BAK"), "backup one");
    QVERIFY(QDir().mkdir(path("dir.h01")));
#ifndef Q_OS_WIN
    QVERIFY(QFile::link(path("SAVE1.H01"), path("link.bak")));
#endif
    const QStringList before = FilesIn(FDir->path());
    TVoqBackUpFile b(nullptr);
    b.setOrgFileName(Trim(org).isEmpty() ? org : path(org));
    if (!backup.isEmpty())
        b.setBackUpFileName(path(backup));
    QVERIFY(!b.BackUp());
    QCOMPARE(b.ErrMsg(), message);
    QCOMPARE(FilesIn(FDir->path()), before);
    QCOMPARE(ReadFileBytes(path("SAVE1.H01")), QByteArray("save one"));
    QCOMPARE(ReadFileBytes(path("SAVE1.BAK")), QByteArray("backup one"));
}

// The write of the backup fails: past a file-size limit on Linux, over a backup another program
// holds open without sharing on Windows.
void TestVoqBackUpFile::failedCopyKeepsEarlierBackup_data()
{
    QTest::addColumn<MakeFault>("fault");
#ifdef Q_OS_WIN
    QTest::newRow("backup held open without sharing") << MakeFault(BackUpHeldOpen);
#else
    QTest::newRow("file size limit") << MakeFault(FileSizeLimited);
#endif
}

void TestVoqBackUpFile::failedCopyKeepsEarlierBackup()
{
    QFETCH(MakeFault, fault);
    const QByteArray earlier = MakeImage(1000, 0, 1);
    WriteFileBytes(path("SAVE1.H01"), MakeImage(SaveFacts::SampleSize, SaveFacts::MoneyOffset, 2));
    WriteFileBytes(path("SAVE1.BAK"), earlier);
    TVoqBackUpFile b(nullptr);
    b.setOrgFileName(path("SAVE1.H01"));
    {
        const std::shared_ptr<void> failing = fault(path("SAVE1.BAK"));
        QVERIFY2(failing, "the setup failed");
        QVERIFY(!b.BackUp());
    }
    QCOMPARE(b.ErrMsg(), kCopyFailed);
    QCOMPARE(ReadFileBytes(path("SAVE1.BAK")), earlier);
    QCOMPARE(FilesIn(FDir->path()), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

void TestVoqBackUpFile::copyFailuresKeepTheirReason_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<qint64>("sizeLimit"); // 0: none
    QTest::addColumn<QString>("reason");   // %1: the source, %2: the destination
    // clang-format off
    QTest::newRow("missing source") << "MISSING.H01" << "copy" << qint64(0) << QStringLiteral("ﾌｧｲﾙ %1 は開けません");
    QTest::newRow("folder at the destination") << "SAVE1.H01" << "dir" << qint64(0) << QStringLiteral("ﾌｧｲﾙ %2 を作成できません");
    QTest::newRow("onto itself") << "SAVE1.H01" << "SAVE1.H01" << qint64(0) << QStringLiteral("ﾌｧｲﾙ %2 を作成できません");
#ifndef Q_OS_WIN
    QTest::newRow("file size limit") << "SAVE1.H01" << "copy" << qint64(1000) << QStringLiteral("ｽﾄﾘｰﾑへの書き込みｴﾗｰ");
#endif
    // clang-format on
}

void TestVoqBackUpFile::copyFailuresKeepTheirReason()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(qint64, sizeLimit);
    QFETCH(QString, reason);
    WriteFileBytes(path("SAVE1.H01"), MakeImage(5000));
    QVERIFY(QDir().mkdir(path("dir")));
    QString got;
#ifdef Q_OS_WIN
    Q_UNUSED(sizeLimit);
#else
    std::unique_ptr<FileSizeLimit> limit;
    if (sizeLimit)
        limit = std::make_unique<FileSizeLimit>(rlim_t(sizeLimit));
#endif
    try {
        CopyFile(path(source), path(destination), false);
    } catch (const Exception &e) {
        got = e.Message();
    }
#ifndef Q_OS_WIN
    limit.reset();
#endif
    QCOMPARE(
        got,
        QString(reason).replace(QStringLiteral("%1"), path(source)).replace(QStringLiteral("%2"), path(destination)));
    QCOMPARE(FilesIn(FDir->path()), QStringList{QStringLiteral("SAVE1.H01")});
}

// Names far longer than the old 260-byte limit are not cut: the backup lands beside the file.
void TestVoqBackUpFile::deepFolderGetsBackupBeside()
{
    QString dir = FDir->path();
    while (dir.size() < 3000)
        dir += u'/' + QString(200, u'd');
    QVERIFY(QDir().mkpath(dir));
    const QString save = dir + QStringLiteral("/") + QString(200, u's') + QStringLiteral(".h01");
    WriteFileBytes(save, "deep");
    TVoqBackUpFile b(nullptr);
    b.setOrgFileName(save);
    QVERIFY(b.BackUp());
    QCOMPARE(b.BackUpFileName(), dir + QStringLiteral("/") + QString(200, u's') + QStringLiteral(".BAK"));
    QCOMPARE(ReadFileBytes(b.BackUpFileName()), QByteArray("deep"));
}

#ifndef Q_OS_WIN
void TestVoqBackUpFile::copyReplacesALinkAtTheDestination_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("a link to a file elsewhere") << true;
    QTest::newRow("a dangling link") << false;
}

// A copy (a restore onto the save's name) replaces a link standing at its destination and never
// writes where the link leads, whoever made it.
void TestVoqBackUpFile::copyReplacesALinkAtTheDestination()
{
    QFETCH(bool, targetExists);
    WriteFileBytes(path("SAVE1.BAK"), "good");
    QVERIFY(QDir().mkdir(path("elsewhere")));
    if (targetExists)
        WriteFileBytes(path("elsewhere/target"), "theirs");
    QVERIFY(QFile::link(path("elsewhere/target"), path("SAVE1.H01")));
    try {
        CopyFile(path("SAVE1.BAK"), path("SAVE1.H01"), false);
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.Message()));
    }
    QVERIFY(!QFileInfo(path("SAVE1.H01")).isSymLink());
    QCOMPARE(ReadFileBytes(path("SAVE1.H01")), QByteArray("good"));
    QCOMPARE(FilesIn(FDir->path()), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
    QCOMPARE(FilesIn(path("elsewhere")), targetExists ? QStringList{QStringLiteral("target")} : QStringList());
    if (targetExists)
        QCOMPARE(ReadFileBytes(path("elsewhere/target")), QByteArray("theirs"));
}
#endif

void TestVoqBackUpFile::restore()
{
    WriteFileBytes(path("SAVE1.H01"), "broken");
    WriteFileBytes(path("SAVE1.BAK"), "good");
    TVoqBackUpFile b(nullptr);
    QVERIFY(!b.Restore());
    QCOMPARE(b.ErrMsg(), QStringLiteral("復元先のファイル名が指定されていません。"));
    b.setOrgFileName(path("SAVE1.H01"));
    QVERIFY(!b.Restore());
    QCOMPARE(b.ErrMsg(), QStringLiteral("復元もとのファイル名が指定されていません。"));
    QCOMPARE(b.BackUpFileName(), QString());
    QCOMPARE(ReadFileBytes(path("SAVE1.H01")), QByteArray("broken"));
    b.setBackUpFileName(path("NONE.BAK"));
    QVERIFY(!b.Restore());
    QCOMPARE(b.ErrMsg(), QStringLiteral("復元処理でエラーが発生しました。"));
    b.setBackUpFileName(QStringLiteral(" ") + path("SAVE1.BAK"));
    QVERIFY(b.Restore());
    QCOMPARE(ReadFileBytes(path("SAVE1.H01")), QByteArray("good"));
    QCOMPARE(ReadFileBytes(path("SAVE1.BAK")), QByteArray("good"));
}

void TestVoqBackUpFile::deleteBackUp()
{
    TVoqBackUpFile b(nullptr);
    QVERIFY(!b.DeleteBackUp());
    QCOMPARE(b.ErrMsg(), QStringLiteral("削除するファイル名が指定されていません。"));
    b.setBackUpFileName(path("SAVE1.BAK"));
    QVERIFY(b.DeleteBackUp());
    WriteFileBytes(path("SAVE1.BAK"), "x");
    QVERIFY(b.DeleteBackUp());
    QVERIFY(!QFileInfo::exists(path("SAVE1.BAK")));
}

void TestVoqBackUpFile::registration()
{
    Voqbkup::Register();
    QVERIFY(RegisteredComponents(QStringLiteral("VOQ")).contains(&TVoqBackUpFile::staticMetaObject));
}

QTEST_GUILESS_MAIN(TestVoqBackUpFile)
#include "tst_voqbkup.moc"
