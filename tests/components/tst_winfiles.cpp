// The write road on Windows in Windows' own terms: handles, sharing, attributes, access lists,
// file ids. The Linux twin of these promises is tst_writeroad.
#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "components/voqwrite.h"
#include "platform/core/Classes.h"
#include "platform/core/FileIO.h"
#include "platform/core/FileIOTesting.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/SaveFacts.h"
#include "tests/support/WindowsStandIn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <winioctl.h>
// The file layer's CopyFile, not windows.h's macro for CopyFileW.
#undef CopyFile

using FileIOTesting::WriteStep;

namespace {

QByteArray sample()
{
    QByteArray bytes(SaveFacts::SampleSize, Qt::Uninitialized);
    for (qint64 i = 0; i < bytes.size(); ++i)
        bytes[i] = SaveFacts::SampleByte(i);
    return bytes;
}

QByteArray withMoney(QByteArray bytes, qint32 money)
{
    for (int i = 0; i < 4; ++i)
        bytes[SaveFacts::MoneyOffset + i] = char((quint32(money) >> (8 * i)) & 0xFF);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Wine runs on a Unix file system: no ids that survive, no access lists of its own, no reparse
// points. What only Windows can show is skipped there.
bool onWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The Windows a row runs on: this machine's own calls, or the stand-in answering as Windows
// documents it on an NTFS volume, a FAT32 volume or a network share (tests/support/WindowsStandIn.h).
enum class System { Here, Ntfs, Fat32, Redirector };
using TokenKind = WindowsStandIn::TokenKind;

std::unique_ptr<WindowsStandIn> systemFor(System system, TokenKind token = TokenKind::Administrator)
{
    using VolumeKind = WindowsStandIn::VolumeKind;
    switch (system) {
    case System::Here:
        return nullptr;
    case System::Ntfs:
        return std::make_unique<WindowsStandIn>(VolumeKind::Ntfs, token);
    case System::Fat32:
        return std::make_unique<WindowsStandIn>(VolumeKind::Fat32, token);
    case System::Redirector:
        return std::make_unique<WindowsStandIn>(VolumeKind::Redirector, token);
    }
    return nullptr;
}

// How the new bytes came to the save's name: a new file renamed over it, or the save itself
// written (Either: whichever this machine's file system allows).
enum class Road { Either, Renamed, InPlace };

// The file's id (volume and index), to tell a file replaced from a file rewritten.
QByteArray idAt(const QString &path)
{
    const HANDLE h =
        CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return got ? QByteArray::number(info.dwVolumeSerialNumber) + ':' + QByteArray::number(info.nFileIndexHigh) + ':'
                     + QByteArray::number(info.nFileIndexLow)
               : QByteArray();
}

// Another program's handle: one the stand-in counts, where there is one.
HANDLE openAsGame(WindowsStandIn *standIn, const QString &path, DWORD access, DWORD share)
{
    return standIn ? standIn->OpenAsAnotherProgram(path, access, share)
                   : CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

void closeGame(WindowsStandIn *standIn, HANDLE handle)
{
    if (standIn)
        standIn->Close(handle);
    else
        CloseHandle(handle);
}

// Who owns a file or a link.
enum class Who { User, Administrators, ThirdUser };

QByteArray sidOf(Who who)
{
    switch (who) {
    case Who::User:
        return WindowsStandIn::UserSid();
    case Who::Administrators:
        return WindowsStandIn::AdministratorsSid();
    case Who::ThirdUser:
        return WindowsStandIn::ThirdUserSid();
    }
    return {};
}

QString sidText(const QByteArray &sid)
{
    wchar_t *text = nullptr;
    if (sid.isEmpty() || !ConvertSidToStringSidW(PSID(sid.constData()), &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

struct Outcome {
    bool backedUp = false;
    bool saved = false;
    bool changed = false;
    QString message;
};

// The main window's write once a save is loaded. The player says Yes to the question before the
// write, and No when it comes again because the save was changed while it was written.
Outcome writeRoad(TVoqFileDump &dump, qint32 money)
{
    TVoqBackUpFile backup(nullptr);
    const WriteOutcome w = WriteSave(dump, backup, SaveFacts::MoneyOffset, money,
                                     [&dump](const QString &) { return !dump.ChangedWhileWriting(); });
    Outcome o;
    o.backedUp = w.BackedUp;
    o.saved = w.How == WriteOutcome::End::Saved;
    o.changed = dump.ChangedWhileWriting();
    o.message = w.How == WriteOutcome::End::Failed ? w.Message : dump.ErrMsg();
    return o;
}

// How the game saves while the editor writes.
enum class GameSaves { InPlace, Anew, RenamedOver, KeptOpen };

// Another program acting at one step of the write.
WriteStep g_at = WriteStep::Placed;
int g_skipped = 0;
std::function<void()> g_act;
void actAtStep(WriteStep step)
{
    if (step == g_at && g_act && g_skipped-- == 0) {
        const auto act = std::exchange(g_act, nullptr);
        act();
    }
}

} // namespace

class TestWindowsFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void writesFourBytesAndBacksUp();
    void writesWhereverTheSaveLies_data();
    void writesWhereverTheSaveLies();
    void deviceNamedFolder();
    void identityKept_data();
    void identityKept();
    void accessListKept_data();
    void accessListKept();
    void ownerKept_data();
    void ownerKept();
    void links_data();
    void links();
    void thirdUsersBackUp_data();
    void thirdUsersBackUp();
    void folderNotFlushed();
    void heldByTheGame_data();
    void heldByTheGame();
    void heldByAnotherProgram_data();
    void heldByAnotherProgram();
    void gameSavesMidway_data();
    void gameSavesMidway();
    void gameHeldOffAtTheLastLook_data();
    void gameHeldOffAtTheLastLook();
    void readOnly();
    void leftovers_data();
    void leftovers();
    void streamNamesRefused();
    void namesWin32SpellsOtherwise_data();
    void namesWin32SpellsOtherwise();
    void diskFull_data();
    void diskFull();
    void folderSwapped_data();
    void folderSwapped();
    void giantAtTheName();
    void anotherWriteMeanwhile();
    void backUpIsTheSave_data();
    void backUpIsTheSave();
    void newNameTakenMeanwhile();

private:
    QString path(const QString &name) const { return QDir::toNativeSeparators(FDir->filePath(name)); }
    QStringList files() const { return QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestWindowsFiles::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestWindowsFiles::cleanup()
{
    FileIOTesting::SetStepHook(nullptr);
    g_act = nullptr;
    g_skipped = 0;
}

void TestWindowsFiles::writesFourBytesAndBacksUp()
{
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, withMoney(sample(), 1234)));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY2(dump.LoadFile(), qPrintable(dump.ErrMsg()));
    dump.setOffset(SaveFacts::MoneyOffset);
    QCOMPARE(dump.ReadLong(0), 1234);
    const Outcome o = writeRoad(dump, 99999999);
    QVERIFY2(o.backedUp && o.saved, qPrintable(o.message));
    QCOMPARE(readAll(save), withMoney(sample(), 99999999));
    QCOMPARE(readAll(path(QStringLiteral("SAVE1.BAK"))), withMoney(sample(), 1234));
    QCOMPARE(files(), QStringList({QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
    // The new file is hidden only while it is a temporary file.
    QCOMPARE(GetFileAttributesW(wide(path(QStringLiteral("SAVE1.BAK"))).c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD(0));
    // Written again at once: the stamp of the file put in place is what the next write checks.
    QVERIFY(writeRoad(dump, 5).saved);
    QCOMPARE(readAll(save), withMoney(sample(), 5));
}

// Wherever the save lies and however the player spells its name: in the player's own script
// (the file layer speaks UTF-16 to the system, whatever its code page), deep in folders past the
// 260 characters an old program's path may have, without a folder, or with a drive and no folder
// ("C:SAVE1.H01", in that drive's current folder). It is loaded, backed up beside and written.
void TestWindowsFiles::writesWhereverTheSaveLies_data()
{
    QTest::addColumn<QString>("folder"); // below the test's folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spelt"); // "path", "bare": in the current folder, "drive": C:name
    QString deep;
    while (deep.size() < 300)
        deep += QStringLiteral("/フォルダー_0123456789");
    QTest::newRow("Japanese") << QStringLiteral("/セーブ") << QStringLiteral("ﾃﾞｰﾀ１.H01") << QStringLiteral("path");
    QTest::newRow("past 260 characters") << deep << QStringLiteral("SAVE1.H01") << QStringLiteral("path");
    QTest::newRow("without a folder") << QString() << QStringLiteral("SAVE1.H01") << QStringLiteral("bare");
    QTest::newRow("with a drive and no folder") << QString() << QStringLiteral("SAVE1.H01") << QStringLiteral("drive");
}

void TestWindowsFiles::writesWhereverTheSaveLies()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, spelt);
    const QString dir = FDir->path() + folder;
    QVERIFY(QDir().mkpath(dir));
    const QString save = QDir::toNativeSeparators(dir + u'/' + name);
    const QString bak =
        QDir::toNativeSeparators(dir + u'/' + QFileInfo(name).completeBaseName() + QStringLiteral(".BAK"));
    QVERIFY(writeAll(save, sample()));
    const QString before = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    QString given = save;
    if (spelt != QStringLiteral("path")) {
        QVERIFY(QDir::setCurrent(dir));
        given = (spelt == QStringLiteral("drive") ? QDir::toNativeSeparators(dir).left(2) : QString()) + name;
    }
    TVoqFileDump dump(nullptr);
    dump.setFileName(given);
    QVERIFY2(dump.LoadFile(), qPrintable(dump.ErrMsg()));
    const Outcome o = writeRoad(dump, 7);
    QVERIFY2(o.backedUp && o.saved, qPrintable(o.message));
    QCOMPARE(readAll(save), withMoney(sample(), 7));
    QCOMPARE(readAll(bak), sample());
}

// A folder may bear a device's name (made through the "\\?\" form): only a file name's last part
// is read as a device, so the save in it is the player's like any other.
void TestWindowsFiles::deviceNamedFolder()
{
    const std::wstring folder = L"\\\\?\\" + wide(path(QStringLiteral("NUL")));
    QVERIFY(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring inFolder = folder + L"\\SAVE1.H01";
    const std::wstring bakInFolder = folder + L"\\SAVE1.BAK";
    const auto removed = qScopeGuard([&] {
        DeleteFileW(inFolder.c_str());
        DeleteFileW(bakInFolder.c_str());
        RemoveDirectoryW(folder.c_str());
    });
    const QString save = path(QStringLiteral("NUL/SAVE1.H01"));
    QVERIFY(writeAll(QString::fromStdWString(inFolder), sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY2(dump.LoadFile(), qPrintable(dump.ErrMsg()));
    const Outcome o = writeRoad(dump, 7);
    QVERIFY2(o.backedUp && o.saved, qPrintable(o.message));
    QCOMPARE(readAll(QString::fromStdWString(inFolder)), withMoney(sample(), 7));
    QCOMPARE(readAll(QString::fromStdWString(bakInFolder)), sample());
}

// The new file is the save again: its attributes and its creation time stay the save's. Wine
// keeps no creation times (a Unix file system has none to set); the stand-in keeps them as NTFS.
void TestWindowsFiles::identityKept_data()
{
    QTest::addColumn<System>("system");
    QTest::newRow("here") << System::Here;
    QTest::newRow("NTFS") << System::Ntfs;
}

void TestWindowsFiles::identityKept()
{
    QFETCH(System, system);
    const auto standIn = systemFor(system);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    const std::wstring name = wide(save);
    QVERIFY(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    FILETIME created{};
    created.dwHighDateTime = 0x01C00000; // in 2000
    const qint64 createdAt = qint64(created.dwHighDateTime) << 32;
    if (standIn) {
        QVERIFY(standIn->SetCreated(save, createdAt));
    } else {
        HANDLE h = CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        QVERIFY(SetFileTime(h, &created, nullptr, nullptr));
        CloseHandle(h);
    }
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const Outcome o = writeRoad(dump, 42);
    QVERIFY2(o.saved, qPrintable(o.message));
    QCOMPARE(readAll(save), withMoney(sample(), 42));
    QCOMPARE(GetFileAttributesW(name.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
             DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    if (standIn) {
        QCOMPARE(standIn->PosixReplaces(), 1); // the save replaced by a new file
        QCOMPARE(standIn->CreatedOf(save), createdAt);
    } else if (!onWine()) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        QVERIFY(GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data));
        QCOMPARE(data.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
    }
    // The backup is the save's copy, attributes and all; only the write is visible.
    QCOMPARE(GetFileAttributesW(wide(path(QStringLiteral("SAVE1.BAK"))).c_str()) & FILE_ATTRIBUTE_HIDDEN,
             DWORD(FILE_ATTRIBUTE_HIDDEN));
}

// An entry the player gave the save (another account may read it) survives the write. Wine keeps
// no access lists of files it does not make itself; the stand-in keeps them as NTFS.
void TestWindowsFiles::accessListKept_data()
{
    QTest::addColumn<System>("system");
    QTest::newRow("here") << System::Here;
    QTest::newRow("NTFS") << System::Ntfs;
}

void TestWindowsFiles::accessListKept()
{
    QFETCH(System, system);
    if (system == System::Here && onWine())
        QSKIP("Wine keeps no access lists of files it does not make itself: the NTFS row shows it");
    const auto standIn = systemFor(system);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    const std::wstring name = wide(save);
    // Protected: only these two entries, nothing inherited from the folder.
    const wchar_t *const given = L"D:P(A;;FA;;;OW)(A;;FR;;;BG)";
    const auto daclText = [&] {
        if (standIn)
            return standIn->AccessListOf(save);
        PSECURITY_DESCRIPTOR now = nullptr;
        wchar_t *text = nullptr;
        GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &now);
        ConvertSecurityDescriptorToStringSecurityDescriptorW(now, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr);
        const QString result = QString::fromWCharArray(text);
        LocalFree(text);
        LocalFree(now);
        return result;
    };
    if (standIn) {
        QVERIFY(standIn->SetAccessList(save, QString::fromWCharArray(given)));
    } else {
        PSECURITY_DESCRIPTOR sd = nullptr;
        QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(given, SDDL_REVISION_1, &sd, nullptr));
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        QVERIFY(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
        QCOMPARE(SetNamedSecurityInfoW(const_cast<wchar_t *>(name.c_str()), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, dacl, nullptr),
                 DWORD(ERROR_SUCCESS));
        LocalFree(sd);
    }
    const QString before = daclText();
    QVERIFY(before.startsWith(QStringLiteral("D:P(")));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const QByteArray id = idAt(save);
    QVERIFY(writeRoad(dump, 42).saved);
    if (standIn)
        QVERIFY(idAt(save) != id); // a new file took the list
    QCOMPARE(daclText(), before);
}

// The save's owner stays its owner. A standard user's token may give no file another owner: a
// save of the Administrators group (as an elevated game makes them) is then written in place, and
// its backup, a copy, is the user's.
void TestWindowsFiles::ownerKept_data()
{
    QTest::addColumn<Who>("owner");
    QTest::addColumn<TokenKind>("token");
    QTest::addColumn<Road>("road");
    QTest::addColumn<Who>("backUpOwner");
    // clang-format off
    QTest::newRow("the user's, a standard user")                << Who::User           << TokenKind::StandardUser  << Road::Renamed << Who::User;
    QTest::newRow("the Administrators', an administrator")     << Who::Administrators << TokenKind::Administrator << Road::Renamed << Who::Administrators;
    QTest::newRow("the Administrators', a standard user")      << Who::Administrators << TokenKind::StandardUser  << Road::InPlace << Who::User;
    // clang-format on
}

void TestWindowsFiles::ownerKept()
{
    QFETCH(Who, owner);
    QFETCH(TokenKind, token);
    QFETCH(Road, road);
    QFETCH(Who, backUpOwner);
    const auto standIn = systemFor(System::Ntfs, token);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    standIn->SetOwner(save, sidOf(owner));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const QByteArray id = idAt(save);
    const Outcome o = writeRoad(dump, 42);
    QVERIFY2(o.backedUp && o.saved, qPrintable(o.message));
    QCOMPARE(readAll(save), withMoney(sample(), 42));
    QCOMPARE(idAt(save) != id, road == Road::Renamed);
    QCOMPARE(standIn->OwnerOf(save), sidText(sidOf(owner)));
    QCOMPARE(standIn->OwnerOf(path(QStringLiteral("SAVE1.BAK"))), sidText(sidOf(backUpOwner)));
}

// Symbolic links and junctions at the save's name, and the owners that decide whether one is
// followed: its owner must be one the user trusts (the user, the Administrators group, the
// system) or own what it leads to. A reparse point that is no name surrogate (a file kept in the
// cloud) is the save itself. Wine makes no reparse points: the stand-in answers as NTFS.
void TestWindowsFiles::links_data()
{
    QTest::addColumn<uint>("tag");
    QTest::addColumn<Who>("linkOwner");
    QTest::addColumn<Who>("targetOwner");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("follows");
    constexpr uint symlink = IO_REPARSE_TAG_SYMLINK;
    constexpr uint cloud = 0x9000001A; // IO_REPARSE_TAG_CLOUD, OneDrive's placeholders
    // clang-format off
    QTest::newRow("the user's link to a third user's save")    << symlink << Who::User << Who::ThirdUser << false << true;
    QTest::newRow("a third user's link to the Administrators'") << symlink << Who::ThirdUser << Who::Administrators << false << false;
    QTest::newRow("a third user's link to the user's save")    << symlink << Who::ThirdUser << Who::User << true << false;
    QTest::newRow("a third user's link to that user's own")    << symlink << Who::ThirdUser << Who::ThirdUser << true << true;
    QTest::newRow("the Administrators' junction")              << uint(IO_REPARSE_TAG_MOUNT_POINT) << Who::Administrators << Who::User << false << true;
    QTest::newRow("a file kept in the cloud")                  << cloud << Who::User << Who::User << false << true;
    // clang-format on
}

void TestWindowsFiles::links()
{
    QFETCH(uint, tag);
    QFETCH(Who, linkOwner);
    QFETCH(Who, targetOwner);
    QFETCH(bool, relative);
    QFETCH(bool, follows);
    const auto standIn = systemFor(System::Ntfs);
    const bool surrogate = IsReparseTagNameSurrogate(tag);
    const QString link = path(QStringLiteral("SAVE1.H01"));
    const QString target = surrogate ? path(QStringLiteral("REAL/SAVE1.H01")) : link;
    QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("REAL")));
    QVERIFY(writeAll(target, withMoney(sample(), 1234)));
    standIn->SetOwner(target, sidOf(targetOwner));
    QVERIFY(standIn->MakeLink(link, relative ? QStringLiteral("REAL\\SAVE1.H01") : target, tag, sidOf(linkOwner)));
    const QByteArray linkBytes = readAll(link);
    TVoqFileDump dump(nullptr);
    dump.setFileName(link);
    QCOMPARE(dump.LoadFile(), follows);
    if (!follows) {
        QCOMPARE(dump.ErrMsg(), SaveFacts::CannotOpen.arg(link));
        QVERIFY(!dump.SaveFile());
        QCOMPARE(readAll(target), withMoney(sample(), 1234));
        return;
    }
    dump.setOffset(SaveFacts::MoneyOffset);
    QCOMPARE(dump.ReadLong(0), 1234); // what the link leads to, not the link's own bytes
    const Outcome o = writeRoad(dump, 42);
    QVERIFY2(o.saved, qPrintable(o.message));
    QCOMPARE(readAll(target), withMoney(sample(), 42));
    if (surrogate)
        QCOMPARE(readAll(link), linkBytes); // the link is left as it was
}

// A backup is never written over a file of a third user's (an administrator's copy in a folder
// everyone may write); the player's own old backup is replaced. Wine gives every file the user's
// owner: the stand-in answers as NTFS.
void TestWindowsFiles::thirdUsersBackUp_data()
{
    QTest::addColumn<Who>("owner"); // of the old backup
    QTest::addColumn<bool>("replaced");
    QTest::newRow("the user's") << Who::User << true;
    QTest::newRow("a third user's") << Who::ThirdUser << false;
}

void TestWindowsFiles::thirdUsersBackUp()
{
    QFETCH(Who, owner);
    QFETCH(bool, replaced);
    const auto standIn = systemFor(System::Ntfs);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    const QString bak = path(QStringLiteral("SAVE1.BAK"));
    QVERIFY(writeAll(save, sample()));
    QVERIFY(writeAll(bak, "old backup"));
    standIn->SetOwner(bak, sidOf(owner));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const Outcome o = writeRoad(dump, 42);
    QCOMPARE(o.backedUp, replaced);
    QCOMPARE(readAll(bak), replaced ? sample() : QByteArray("old backup"));
    QVERIFY2(o.saved, qPrintable(o.message));
}

// The renamed save's folder cannot be flushed (a disk pulled out): the file is in place, but a
// power cut could still take it back, and the player is told the write failed.
void TestWindowsFiles::folderNotFlushed()
{
    const auto standIn = systemFor(System::Ntfs);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    g_at = WriteStep::Renamed;
    g_skipped = 1; // the backup's
    g_act = [&] { standIn->FailFlushes(); };
    FileIOTesting::SetStepHook(actAtStep);
    const Outcome o = writeRoad(dump, 42);
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(!g_act);
    QVERIFY(o.backedUp);
    QVERIFY(!o.saved);
    QCOMPARE(o.message, SaveFacts::WriteError);
    QCOMPARE(readAll(save), withMoney(sample(), 42));
}

// The game holding its save open: where it lets others write and rename, the save is replaced;
// where it does not, the write fails with the program's words and nothing is lost. Here (Wine, no
// POSIX renames) the save is written in place where it can be; the stand-in's NTFS replaces a
// file held open where its holders share delete. A scanner holding the save a moment is waited
// for; a file system that takes no rename relative to a folder has the save written in place.
void TestWindowsFiles::heldByTheGame_data()
{
    QTest::addColumn<System>("system");
    QTest::addColumn<int>("share");   // the game's sharing; -1: the game holds nothing
    QTest::addColumn<int>("scanner"); // milliseconds a scanner holds the save as the write starts
    QTest::addColumn<bool>("saves");
    QTest::addColumn<Road>("road");
    constexpr int all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr int readWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr int read = FILE_SHARE_READ;
    // clang-format off
    QTest::newRow("read, write and delete shared")         << System::Here       << all       << 0   << true  << Road::Either;
    QTest::newRow("read and write shared")                 << System::Here       << readWrite << 0   << true  << Road::Either;
    QTest::newRow("read shared only")                      << System::Here       << read      << 0   << false << Road::Either;
    QTest::newRow("nothing shared")                        << System::Here       << 0         << 0   << false << Road::Either;
    QTest::newRow("NTFS, nobody holding it")               << System::Ntfs       << -1        << 0   << true  << Road::Renamed;
    QTest::newRow("NTFS, read, write and delete shared")   << System::Ntfs       << all       << 0   << true  << Road::Renamed;
    QTest::newRow("NTFS, read and write shared")           << System::Ntfs       << readWrite << 0   << true  << Road::InPlace;
    QTest::newRow("NTFS, read shared only")                << System::Ntfs       << read      << 0   << false << Road::InPlace;
    QTest::newRow("NTFS, a scanner holding it a moment")   << System::Ntfs       << -1        << 300 << true  << Road::Renamed;
    QTest::newRow("FAT32, read, write and delete shared")  << System::Fat32      << all       << 0   << true  << Road::InPlace;
    QTest::newRow("FAT32, nobody holding it")              << System::Fat32      << -1        << 0   << true  << Road::InPlace;
    QTest::newRow("network share, nobody holding it")      << System::Redirector << -1        << 0   << true  << Road::InPlace;
    // clang-format on
}

void TestWindowsFiles::heldByTheGame()
{
    QFETCH(System, system);
    QFETCH(int, share);
    QFETCH(int, scanner);
    QFETCH(bool, saves);
    QFETCH(Road, road);
    const auto standIn = systemFor(system);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const QByteArray id = idAt(save);
    HANDLE game = INVALID_HANDLE_VALUE;
    if (share >= 0) {
        game = openAsGame(standIn.get(), save, GENERIC_READ, DWORD(share));
        QVERIFY(game != INVALID_HANDLE_VALUE);
    }
    if (scanner > 0)
        standIn->ScannerHolds(save, scanner);
    const Outcome o = writeRoad(dump, 42);
    if (game != INVALID_HANDLE_VALUE)
        closeGame(standIn.get(), game);
    QVERIFY2(o.saved == saves, qPrintable(o.message));
    QVERIFY(!o.changed); // a save held is not a save changed: the player is not asked again
    QCOMPARE(readAll(save), saves ? withMoney(sample(), 42) : sample());
    if (!saves)
        QCOMPARE(o.message, SaveFacts::CannotCreate.arg(save));
    else if (road != Road::Either)
        QCOMPARE(idAt(save) != id, road == Road::Renamed);
    for (const QString &name : files())
        QVERIFY2(!name.endsWith(QStringLiteral(".tmp")), qPrintable(name));
}

// When another program takes the save: before it is loaded, between the load and the write, or at
// a step of the write (the backup's own steps let pass first).
enum class Holds { BeforeLoad, BeforeWrite, Midway };

// Another program (a process of its own) holding the save open. One that may write it is never
// raced: the save is not loaded, or not written, and keeps its bytes; from the write's last checks
// to the replace, no program can start writing it. One that only reads it is let be, and the save
// is written as far as its sharing lets others write it or rename over it.
void TestWindowsFiles::heldByAnotherProgram_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<int>("share");
    QTest::addColumn<Holds>("holds");
    QTest::addColumn<WriteStep>("step"); // Midway: the step the program takes the save at
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("saves");
    const int all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const int readWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const int read = FILE_SHARE_READ;
    const auto before = Holds::BeforeLoad;
    const auto between = Holds::BeforeWrite;
    const auto midway = Holds::Midway;
    // clang-format off
    QTest::newRow("writing, sharing all, before the load")            << true  << all       << before  << WriteStep::Placed  << false << false;
    QTest::newRow("writing, sharing read and write, before the load") << true  << readWrite << before  << WriteStep::Placed  << false << false;
    QTest::newRow("writing, sharing all, after the load")             << true  << all       << between << WriteStep::Placed  << true  << false;
    QTest::newRow("writing, sharing all, once the write checked it")  << true  << all       << midway  << WriteStep::Created << true  << false;
    QTest::newRow("writing, sharing all, while it is written")        << true  << all       << midway  << WriteStep::Writing << true  << true;
    QTest::newRow("reading, sharing all, before the load")            << false << all       << before  << WriteStep::Placed  << true  << true;
    QTest::newRow("reading, sharing read, before the load")           << false << read      << before  << WriteStep::Placed  << true  << false;
    QTest::newRow("reading, sharing nothing, before the load")        << false << 0         << before  << WriteStep::Placed  << false << false;
    QTest::newRow("reading, sharing all, once the write checked it")  << false << all       << midway  << WriteStep::Created << true  << true;
    // clang-format on
}

void TestWindowsFiles::heldByAnotherProgram()
{
    QFETCH(bool, writing);
    QFETCH(int, share);
    QFETCH(Holds, holds);
    QFETCH(WriteStep, step);
    QFETCH(bool, loads);
    QFETCH(bool, saves);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    std::unique_ptr<HeldByAnotherProgram> other;
    const auto take = [&] { other = std::make_unique<HeldByAnotherProgram>(save, writing, unsigned(share)); };
    if (holds == Holds::BeforeLoad) {
        take();
        QVERIFY(other->held());
    }
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QCOMPARE(dump.LoadFile(), loads);
    if (!loads) {
        QCOMPARE(dump.ErrMsg(), SaveFacts::CannotOpen.arg(save));
        QVERIFY(!dump.SaveFile()); // nothing loaded under the name: nothing written either
        other.reset();
        QCOMPARE(readAll(save), sample());
        QCOMPARE(files(), QStringList({QStringLiteral("SAVE1.H01")}));
        return;
    }
    if (holds == Holds::BeforeWrite) {
        take();
        QVERIFY(other->held());
    }
    if (holds == Holds::Midway) {
        g_at = step;
        g_skipped = 1;
        g_act = take;
        FileIOTesting::SetStepHook(actAtStep);
    }
    const Outcome o = writeRoad(dump, 42);
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(other);
    // The write holds the save from its last checks on: a program that would write it then is
    // refused the file, as the editor's load would be.
    const bool refusedMeanwhile = writing && holds == Holds::Midway && step == WriteStep::Writing;
    QCOMPARE(other->refused(), refusedMeanwhile);
    QCOMPARE(other->held(), !refusedMeanwhile);
    other.reset();
    QVERIFY(!o.changed);
    QCOMPARE(o.saved, saves);
    QCOMPARE(readAll(save), saves ? withMoney(sample(), 42) : sample());
    if (!saves)
        QCOMPARE(o.message, SaveFacts::CannotCreate.arg(save));
    // Refused before the write began, the backup is not made either.
    QCOMPARE(QFile::exists(path(QStringLiteral("SAVE1.BAK"))), holds != Holds::BeforeWrite || !writing);
    for (const QString &name : files())
        QVERIFY2(!name.endsWith(QStringLiteral(".tmp")), qPrintable(name));
}

// The game saving while the editor writes, after the change check: found at the last look, the
// game's save stays at its name, and the editor's write is refused as a change.
void TestWindowsFiles::gameSavesMidway_data()
{
    QTest::addColumn<System>("system");
    QTest::addColumn<WriteStep>("step");
    QTest::addColumn<int>("skipped"); // steps of that kind let pass first (1: the backup's)
    QTest::addColumn<GameSaves>("how");
    QTest::addColumn<bool>("scanned"); // the game acts when a scanner holding the save from the step lets go
    // clang-format off
    QTest::newRow("with the new file made")                 << System::Here << WriteStep::Created << 0 << GameSaves::InPlace << false;
    QTest::newRow("while the new file is written")          << System::Here << WriteStep::Writing << 0 << GameSaves::InPlace << false;
    QTest::newRow("with the new file on the disk")          << System::Here << WriteStep::Synced  << 0 << GameSaves::InPlace << false;
    QTest::newRow("anew, with the new file made")           << System::Here << WriteStep::Created << 0 << GameSaves::Anew << false;
    QTest::newRow("anew, with the new file on the disk")    << System::Here << WriteStep::Synced  << 0 << GameSaves::Anew << false;
    QTest::newRow("renamed over, with the new file made")   << System::Here << WriteStep::Created << 0 << GameSaves::RenamedOver << false;
    QTest::newRow("renamed over, with the new file on the disk") << System::Here << WriteStep::Synced << 0 << GameSaves::RenamedOver << false;
    // At the save's own last look, where NTFS's POSIX rename would replace whatever stands there.
    QTest::newRow("NTFS, anew at the last look")            << System::Ntfs << WriteStep::Synced  << 1 << GameSaves::Anew << false;
    QTest::newRow("NTFS, in place before the last look")    << System::Ntfs << WriteStep::Created << 1 << GameSaves::InPlace << false;
    QTest::newRow("NTFS, renamed over at the last look")    << System::Ntfs << WriteStep::Synced  << 1 << GameSaves::RenamedOver << false;
    // A scanner holding the save at the rename is waited out, and the game renames its save over
    // the moment the scanner lets go: the next try's last look finds it.
    QTest::newRow("NTFS, renamed over while a scanner is waited out") << System::Ntfs << WriteStep::Synced << 1 << GameSaves::RenamedOver << true;
    // FAT keeps write times to 2 seconds: only the bytes tell a save rewritten after the check.
    QTest::newRow("FAT32, in place within two seconds")     << System::Fat32 << WriteStep::Created << 1 << GameSaves::InPlace << false;
    // clang-format on
}

void TestWindowsFiles::gameSavesMidway()
{
    QFETCH(System, system);
    QFETCH(WriteStep, step);
    QFETCH(int, skipped);
    QFETCH(GameSaves, how);
    QFETCH(bool, scanned);
    const auto standIn = systemFor(system);
    if (system == System::Fat32) {
        // The whole row within one of FAT's 2-second steps.
        FILETIME now{};
        const auto into = [&] {
            GetSystemTimeAsFileTime(&now);
            return ((qint64(now.dwHighDateTime) << 32) | now.dwLowDateTime) % 20'000'000;
        };
        while (into() > 5'000'000)
            QThread::msleep(20);
    }
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const QByteArray games = withMoney(sample(), 777);
    g_at = step;
    g_skipped = skipped;
    bool gameSaved = false;
    HANDLE kept = INVALID_HANDLE_VALUE;
    g_act = [&] {
        // As the game saves: the file rewritten where it is, made anew with the old one moved
        // aside, a new file renamed over it (which fails where the file system has no POSIX
        // renames, as the editor holds the save open), or rewritten through a handle it keeps.
        const QString aside = path(QStringLiteral("SAVE1.OLD"));
        switch (how) {
        case GameSaves::InPlace:
            gameSaved = writeAll(save, games);
            break;
        case GameSaves::Anew:
            gameSaved = MoveFileW(wide(save).c_str(), wide(aside).c_str()) && writeAll(save, games);
            break;
        case GameSaves::RenamedOver:
            gameSaved = writeAll(aside, games)
                        && (standIn ? standIn->RenameOverAsAnotherProgram(aside, save)
                                    : MoveFileExW(wide(aside).c_str(), wide(save).c_str(), MOVEFILE_REPLACE_EXISTING));
            break;
        case GameSaves::KeptOpen:
            kept = openAsGame(standIn.get(), save, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            gameSaved = kept != INVALID_HANDLE_VALUE && standIn->WriteThrough(kept, games);
            break;
        }
    };
    // From the step on a scanner holds the save, and the game acts the moment it lets go.
    if (scanned)
        g_act = [&, game = std::move(g_act)] { standIn->ScannerHolds(save, 60'000, game); };
    FileIOTesting::SetStepHook(actAtStep);
    const Outcome o = writeRoad(dump, 42);
    FileIOTesting::SetStepHook(nullptr);
    if (kept != INVALID_HANDLE_VALUE)
        closeGame(standIn.get(), kept);
    QVERIFY(!g_act);
    if (!gameSaved && how == GameSaves::RenamedOver) {
        QVERIFY2(o.saved, qPrintable(o.message));
        QCOMPARE(readAll(save), withMoney(sample(), 42));
        QSKIP("no POSIX renames here: the game's rename over the save the editor holds fails");
    }
    QVERIFY(gameSaved);
    QVERIFY(!o.saved);
    QVERIFY(o.changed);
    QCOMPARE(readAll(save), games);
}

// From the moment the write takes the checked save to the replace, it holds the save letting
// nobody write: the game's write then fails (a game saving retries, or says so), and the save the
// player confirmed is replaced whole. NTFS would otherwise move the write time of a save written
// through a handle kept open only when that handle closes, and FAT keeps it to 2 seconds.
void TestWindowsFiles::gameHeldOffAtTheLastLook_data()
{
    QTest::addColumn<System>("system");
    QTest::addColumn<GameSaves>("how");
    QTest::newRow("NTFS, in place") << System::Ntfs << GameSaves::InPlace;
    QTest::newRow("NTFS, through a handle kept open") << System::Ntfs << GameSaves::KeptOpen;
    QTest::newRow("FAT32, in place") << System::Fat32 << GameSaves::InPlace;
}

void TestWindowsFiles::gameHeldOffAtTheLastLook()
{
    QFETCH(System, system);
    QFETCH(GameSaves, how);
    const auto standIn = systemFor(system);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    g_at = WriteStep::Synced;
    g_skipped = 1; // the backup's
    bool gameSaved = true;
    g_act = [&] {
        if (how == GameSaves::InPlace) {
            gameSaved = writeAll(save, withMoney(sample(), 777));
            return;
        }
        const HANDLE kept = openAsGame(standIn.get(), save, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        gameSaved = kept != INVALID_HANDLE_VALUE;
        if (gameSaved)
            closeGame(standIn.get(), kept);
    };
    FileIOTesting::SetStepHook(actAtStep);
    const Outcome o = writeRoad(dump, 42);
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(!g_act);
    QVERIFY(!gameSaved);
    QVERIFY2(o.saved, qPrintable(o.message));
    QCOMPARE(readAll(save), withMoney(sample(), 42));
}

// A save marked read-only is never replaced; a read-only backup of the player's own is.
void TestWindowsFiles::readOnly()
{
    const QString save = path(QStringLiteral("SAVE1.H01"));
    const QString bak = path(QStringLiteral("SAVE1.BAK"));
    QVERIFY(writeAll(save, sample()));
    QVERIFY(writeAll(bak, "old backup"));
    QVERIFY(SetFileAttributesW(wide(bak).c_str(), FILE_ATTRIBUTE_READONLY));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    Outcome o = writeRoad(dump, 42);
    QVERIFY2(o.backedUp && o.saved, qPrintable(o.message));
    QCOMPARE(readAll(bak), sample());

    QVERIFY(SetFileAttributesW(wide(save).c_str(), FILE_ATTRIBUTE_READONLY));
    QVERIFY(dump.LoadFile());
    o = writeRoad(dump, 43);
    QVERIFY(!o.saved);
    QCOMPARE(o.message, SaveFacts::CannotCreate.arg(save));
    QCOMPARE(readAll(save), withMoney(sample(), 42));
}

// What a killed write left is removed by the next one; what another program still holds, with
// sharing or without, is not.
void TestWindowsFiles::leftovers_data()
{
    QTest::addColumn<int>("share");
    QTest::newRow("held with no sharing") << 0;
    QTest::newRow("held sharing everything") << int(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

void TestWindowsFiles::leftovers()
{
    QFETCH(int, share);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    const QString dead = path(QStringLiteral(".SAVE1.H01.morvella-AbC123.tmp"));
    const QString held = path(QStringLiteral(".SAVE1.H01.morvella-XyZ789.tmp"));
    const QString orphan = path(QStringLiteral(".GONE.H01.morvella-QwE456.tmp")); // its save is gone
    QVERIFY(writeAll(dead, "half"));
    QVERIFY(writeAll(held, "busy"));
    QVERIFY(writeAll(orphan, "only copy"));
    HANDLE other =
        CreateFileW(wide(held).c_str(), GENERIC_READ | GENERIC_WRITE, DWORD(share), nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(other != INVALID_HANDLE_VALUE);
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const Outcome o = writeRoad(dump, 42);
    CloseHandle(other);
    QVERIFY2(o.saved, qPrintable(o.message));
    QVERIFY(!QFile::exists(dead));
    QVERIFY(QFile::exists(held));
    QCOMPARE(readAll(orphan), QByteArray("only copy"));
}

// "SAVE1.H01:x" names a stream of SAVE1.H01, not a file beside it: never loaded or written.
void TestWindowsFiles::streamNamesRefused()
{
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save + QStringLiteral(":x"));
    QVERIFY(!dump.LoadFile());
    QCOMPARE(dump.ErrMsg(), SaveFacts::CannotOpen.arg(save + QStringLiteral(":x")));
    QVERIFY(!dump.SaveFile());
    QCOMPARE(readAll(save), sample());
}

// Win32 takes trailing dots and spaces off a name and reads "CON" or "NUL" as devices; the file
// layer, speaking to the system below Win32, would make a file of such a name that Explorer and
// the game can neither open nor delete. A name the player gives means what Win32 makes of it;
// device names are refused, for loading and for writing.
void TestWindowsFiles::namesWin32SpellsOtherwise_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("means"); // the file it names; empty: refused
    QTest::addColumn<bool>("asBackUp"); // the backup's name is trimmed before it is used
    // clang-format off
    QTest::newRow("trailing dot")               << QStringLiteral("SAVE2.H01.") << QStringLiteral("SAVE2.H01") << true;
    QTest::newRow("trailing space")             << QStringLiteral("SAVE2.H01 ") << QStringLiteral("SAVE2.H01") << false;
    QTest::newRow("trailing dot and space")     << QStringLiteral("SAVE2. .")   << QStringLiteral("SAVE2")     << true;
    QTest::newRow("a device")                   << QStringLiteral("NUL")        << QString()                   << true;
    QTest::newRow("a device with an extension") << QStringLiteral("CON.H01")    << QString()                   << true;
    QTest::newRow("a device in another case")   << QStringLiteral("com1")       << QString()                   << true;
    QTest::newRow("a device before a space")    << QStringLiteral("AUX .H01")   << QString()                   << true;
    // clang-format on
}

void TestWindowsFiles::namesWin32SpellsOtherwise()
{
    QFETCH(QString, name);
    QFETCH(QString, means);
    QFETCH(bool, asBackUp);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    dump.setFileName(path(name));
    if (!means.isEmpty()) {
        // The file every Windows program means by the name, and no other.
        QVERIFY2(dump.SaveFile(), qPrintable(dump.ErrMsg()));
        QStringList expected{means, QStringLiteral("SAVE1.H01")};
        expected.sort();
        QCOMPARE(files(), expected);
        QCOMPARE(readAll(path(means)), sample());
        QVERIFY(dump.LoadFile());
        return;
    }
    QVERIFY(!dump.SaveFile());
    TVoqBackUpFile backup(nullptr);
    backup.setOrgFileName(save);
    backup.setBackUpFileName(path(name));
    QVERIFY(!asBackUp || !backup.BackUp());
    QCOMPARE(files(), QStringList({QStringLiteral("SAVE1.H01")}));
    dump.setFileName(path(name));
    QVERIFY(!dump.LoadFile());
}

// A disk that fills at one step of the writes (the backup's, then the save's): the save and the
// old backup keep their bytes, and no temporary file is left.
void TestWindowsFiles::diskFull_data()
{
    QTest::addColumn<WriteStep>("step");
    QTest::newRow("with the new file made") << WriteStep::Created;
    QTest::newRow("while the new file is written") << WriteStep::Writing;
    QTest::newRow("with the new file flushed") << WriteStep::Synced;
}

void TestWindowsFiles::diskFull()
{
    QFETCH(WriteStep, step);
    const QString save = path(QStringLiteral("SAVE1.H01"));
    const QString bak = path(QStringLiteral("SAVE1.BAK"));
    QVERIFY(writeAll(save, sample()));
    QVERIFY(writeAll(bak, "old backup"));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    g_at = step;
    FileIOTesting::SetChunkSize(4096);
    FileIOTesting::SetStepHook([](WriteStep now) {
        if (now == g_at)
            throw EWriteError();
    });
    const Outcome o = writeRoad(dump, 42);
    FileIOTesting::SetStepHook(nullptr);
    FileIOTesting::SetChunkSize(0);
    QVERIFY(!o.backedUp);
    QVERIFY(!o.saved);
    QCOMPARE(readAll(save), sample());
    QCOMPARE(readAll(bak), QByteArray("old backup"));
    QCOMPARE(files(), QStringList({QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

// The save's folder renamed away and another folder, with a save of its own, put at its path:
// before the write the editor refuses; during it, the write stays in the folder it holds.
void TestWindowsFiles::folderSwapped_data()
{
    QTest::addColumn<bool>("midway");
    QTest::addColumn<int>("skipped"); // steps of that kind let pass first
    QTest::addColumn<bool>("saves");
    QTest::newRow("between the load and the write") << false << 0 << false;
    QTest::newRow("while the backup is made") << true << 0 << false;
    QTest::newRow("while the save is written") << true << 1 << true;
}

void TestWindowsFiles::folderSwapped()
{
    QFETCH(bool, midway);
    QFETCH(int, skipped);
    QFETCH(bool, saves);
    // There the write fails and leaves its temporary file behind, which nobody can then remove.
    if (midway && onWine())
        QSKIP("Wine renames and deletes an open file by the path it was opened at, which the folder's move left");
    QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("SAVE")));
    const QString save = path(QStringLiteral("SAVE/SAVE1.H01"));
    const QString moved = path(QStringLiteral("MOVED/SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const QByteArray other = withMoney(sample(), 555);
    bool swapped = false;
    const auto swap = [&] {
        swapped = MoveFileW(wide(path(QStringLiteral("SAVE"))).c_str(), wide(path(QStringLiteral("MOVED"))).c_str())
                  && QDir(FDir->path()).mkdir(QStringLiteral("SAVE")) && writeAll(save, other);
    };
    if (midway) {
        g_at = WriteStep::Created;
        g_skipped = skipped;
        g_act = swap;
        FileIOTesting::SetStepHook(actAtStep);
    } else {
        swap();
    }
    const Outcome o = writeRoad(dump, 42);
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(swapped);
    QCOMPARE(readAll(save), other);
    QVERIFY(!QFile::exists(path(QStringLiteral("SAVE/SAVE1.BAK"))));
    QVERIFY2(o.saved == saves, qPrintable(o.message));
    QCOMPARE(readAll(moved), saves ? withMoney(sample(), 42) : sample());
    QCOMPARE(QFile::exists(path(QStringLiteral("MOVED/SAVE1.BAK"))), midway);
    QCOMPARE(QDir(path(QStringLiteral("MOVED"))).entryList(QDir::Files | QDir::Hidden).size(), midway ? 2 : 1);
}

// A giant (sparse, so it costs no disk) put in the save's place: never loaded, backed up or
// written, and left as it is.
void TestWindowsFiles::giantAtTheName()
{
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    constexpr qint64 giant = qint64(5) << 30;
    const auto makeGiant = [&] {
        HANDLE h = CreateFileW(wide(save).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        DWORD done = 0;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr);
        LARGE_INTEGER end{};
        end.QuadPart = giant;
        const bool set = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
        CloseHandle(h);
        return set;
    };
    QVERIFY(makeGiant());
    const Outcome o = writeRoad(dump, 42);
    QVERIFY(!o.backedUp);
    QVERIFY(!o.saved);
    QCOMPARE(QFileInfo(save).size(), giant);
    QCOMPARE(files(), QStringList({QStringLiteral("SAVE1.H01")}));
    QVERIFY(!dump.LoadFile());
    QCOMPARE(dump.ErrMsg(), SaveFacts::OutOfMemory);
}

// Another write starting in the folder while one is written takes the running write's temporary
// file for no leftover: it is locked by being held with no sharing.
void TestWindowsFiles::anotherWriteMeanwhile()
{
    const QString save = path(QStringLiteral("SAVE1.H01"));
    QVERIFY(writeAll(save, sample()));
    QVERIFY(writeAll(path(QStringLiteral("SAVE1.BAK")), "old backup")); // the temporary file's target
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    g_at = WriteStep::Writing;
    bool copied = false;
    bool locked = false;
    g_act = [&] {
        // The running write's temporary file opens for nobody, to read or to delete.
        const QStringList temporary = files().filter(QStringLiteral(".tmp"));
        locked = temporary.size() == 1;
        for (const DWORD access : {DWORD(GENERIC_READ), DWORD(DELETE)}) {
            const HANDLE h =
                CreateFileW(wide(path(temporary.value(0))).c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
            locked = locked && h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
        try {
            CopyFile(save, path(QStringLiteral("OTHER.BAK")), false);
            copied = true;
        } catch (const Exception &) {
        }
    };
    FileIOTesting::SetStepHook(actAtStep);
    const Outcome o = writeRoad(dump, 42);
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(locked);
    QVERIFY(copied);
    QVERIFY2(o.backedUp && o.saved, qPrintable(o.message));
    QCOMPARE(readAll(path(QStringLiteral("SAVE1.BAK"))), sample());
    QCOMPARE(readAll(save), withMoney(sample(), 42));
}

// A save written under a new name never replaces a file another program put there meanwhile.
void TestWindowsFiles::newNameTakenMeanwhile()
{
    const QString save = path(QStringLiteral("SAVE1.H01"));
    const QString other = path(QStringLiteral("SAVE2.H01"));
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    dump.setFileName(other);
    g_at = WriteStep::Synced;
    g_act = [&] { writeAll(other, "the game's"); };
    FileIOTesting::SetStepHook(actAtStep);
    const bool saved = dump.SaveFile();
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(!saved);
    QVERIFY(dump.ChangedWhileWriting());
    QCOMPARE(readAll(other), QByteArray("the game's"));
    QCOMPARE(files(), QStringList({QStringLiteral("SAVE1.H01"), QStringLiteral("SAVE2.H01")}));
}

// A save whose backup's name is its own, in any case: the file systems that fold case make both
// spellings one file, which is never copied onto itself; the save is written all the same.
void TestWindowsFiles::backUpIsTheSave_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("as spelt") << QStringLiteral("SAVE1.BAK");
    QTest::newRow("in another case") << QStringLiteral("save1.bak");
}

void TestWindowsFiles::backUpIsTheSave()
{
    QFETCH(QString, name);
    const QString save = path(name);
    QVERIFY(writeAll(save, sample()));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const Outcome o = writeRoad(dump, 42);
    QVERIFY(!o.backedUp);
    QVERIFY2(o.saved, qPrintable(o.message));
    QCOMPARE(readAll(save), withMoney(sample(), 42));
    QCOMPARE(files(), QStringList({name}));
}

QTEST_GUILESS_MAIN(TestWindowsFiles)
#include "tst_winfiles.moc"
