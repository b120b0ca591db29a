#include "forms/Unit1.h"
#include "platform/core/FileIOTesting.h"
#include "platform/core/Registry.h"
#include "platform/gui/Forms.h"
#include "shell/Placement.h"
#include "tests/support/GuiFixture.h"
#ifndef Q_OS_WIN
#include "tests/support/FaultInjection.h"
#endif

#include <QDirIterator>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#endif

enum Fit { Asked, Designed, OnePixel, Largest };
Q_DECLARE_METATYPE(Fit)

namespace {
const QString kMainKey = QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1");
#ifdef Q_OS_WIN
// The machine's key, below the store's root.
const QString kGroup = QStringLiteral("SOFTWARE/VOQ/MORVEL_E/UNIT1/");
const QString kUser = QStringLiteral("HKEY_CURRENT_USER");
const QString kVirtualKey = QStringLiteral("Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\VOQ\\MORVEL_E\\UNIT1");
#else
const QString kGroup = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/VOQ/MORVEL_E/UNIT1/");
#endif

// A REG_DWORD and a REG_QWORD as the store holds them.
QVariant Dword(qint64 v)
{
#ifdef Q_OS_WIN
    return int(quint32(v));
#else
    return QStringLiteral("dword:%1").arg(quint32(v), 8, 16, QLatin1Char('0'));
#endif
}

QVariant Qword(qint64 v)
{
#ifdef Q_OS_WIN
    return v;
#else
    return QStringLiteral("qword:%1").arg(quint64(v), 16, 16, QLatin1Char('0'));
#endif
}

QPoint centredFor(QSize size)
{
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    return {qMax(0, (s.width() - size.width()) / 2), qMax(0, (s.height() - size.height()) / 2)};
}

// Under a window manager the frame arrives some time after the window is shown.
QMargins waitForFrame(QWidget *window)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (!QTest::qWaitForWindowExposed(window)
            || !QTest::qWaitFor([window] { return !window->windowHandle()->frameMargins().isNull(); }))
            qWarning("the window manager framed no window");
        QTest::qWait(300);
    }
    const QSize frame = window->frameSize() - window->size();
    return {0, 0, frame.width(), frame.height()};
}

} // namespace

class TestPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void firstRunOpensCentredThenStores();
    void storedValuesRestore_data();
    void storedValuesRestore();
    void negativeAndHugeValuesRoundTrip_data();
    void negativeAndHugeValuesRoundTrip();
    void registryReadErrors();
#ifdef Q_OS_WIN
    void machineKeyThatRefusesWrites_data();
    void machineKeyThatRefusesWrites();
#else
    void readOnlyStoreCountsAsNotOpened();
    void closedUnmovedLeavesTheStore();
    void foreignStores_data();
    void foreignStores();
    void storeReplacedBeforeTheWrite_data();
    void storeReplacedBeforeTheWrite();
    void storeLocation_data();
    void storeLocation();
    void storeKeepsNoCopyOutsideItsFolder();
    void storeFoldersMadeThroughTrustedLinksOnly_data();
    void storeFoldersMadeThroughTrustedLinksOnly();
    void storeWrittenWithoutProc_data();
    void storeWrittenWithoutProc();
#endif

private:
    void setRaw(const QString &name, const QVariant &value);
    std::unique_ptr<TForm1> openMainWindow();

    std::unique_ptr<GuiFixture> FFix;
};

void TestPlacement::init()
{
    FFix = std::make_unique<GuiFixture>();
}

void TestPlacement::cleanup()
{
    FileIOTesting::SetStepHook(nullptr);
    FFix.reset();
}

// A value put into the store as another program would.
void TestPlacement::setRaw(const QString &name, const QVariant &value)
{
#ifdef Q_OS_WIN
    QSettings settings(TRegistry::StoreFileName(), QSettings::NativeFormat);
#else
    QSettings settings(TRegistry::StoreFileName(), QSettings::IniFormat);
#endif
    settings.setValue(kGroup + name, value);
}

std::unique_ptr<TForm1> TestPlacement::openMainWindow()
{
    auto form = std::make_unique<TForm1>(nullptr);
    form->show();
    return form;
}

void TestPlacement::firstRunOpensCentredThenStores()
{
#ifdef Q_OS_WIN
    QVERIFY(PrivateRegistry::Values(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE")).isEmpty());
#else
    QVERIFY(!QFileInfo::exists(TRegistry::StoreFileName()));
#endif
    auto form = openMainWindow();
    QCOMPARE(form->Position(), poScreenCenter);
    QCOMPARE(form->size(), QSize(347, 433));
    QCOMPARE(form->pos(), centredFor(form->frameGeometry().size()));
    form->move(31, 42);
    form->setWidth(400);
    form->setHeight(500);
    form->close();

    TRegistry reg;
    reg.setRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(reg.OpenKey(kMainKey, false));
    QCOMPARE(reg.ReadInteger(QStringLiteral("Top")), 42);
    QCOMPARE(reg.ReadInteger(QStringLiteral("Left")), 31);
    QCOMPARE(reg.ReadInteger(QStringLiteral("Width")), 400);
    QCOMPARE(reg.ReadInteger(QStringLiteral("Height")), 500);
    reg.CloseKey();
#ifdef Q_OS_WIN
    const auto height = PrivateRegistry::Read(HKEY_LOCAL_MACHINE, kMainKey, QStringLiteral("Height"));
    QVERIFY(height);
    QCOMPARE(height->Type, PrivateRegistry::kDword);
    QCOMPARE(height->Data, QByteArray("\xf4\x01\x00\x00", 4));
#else
    const QByteArray ini = ReadFileBytes(TRegistry::StoreFileName());
    QVERIFY2(ini.contains("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Height=dword:000001f4"), ini.constData());
#endif

    auto again = openMainWindow();
    QCOMPARE(again->Position(), poDesigned);
    QCOMPARE(again->frameGeometry(), QRect(31, 42, 400, 500));
}

// Values are applied in the order Top, Left, Width, Height; the first that cannot be read
// stops the rest and leaves the window centred with the size it then has. A size comes out
// between one client pixel and the largest the screen can show, the screen plus the frame; a
// position is taken as it is up to a billion pixels (2^30) off the screen.
void TestPlacement::storedValuesRestore_data()
{
    QTest::addColumn<QVariantList>("values"); // Top, Left, Width, Height; invalid = missing
    QTest::addColumn<Fit>("width");
    QTest::addColumn<Fit>("height");
    QTest::addColumn<QSize>("asked"); // the outer size where it fits
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QPoint>("position");
    const QVariant none;
    const auto d = Dword;
    // clang-format off
    QTest::newRow("all four, off the screen")
        << QVariantList{d(-20), d(5000), d(400), d(500)} << Asked << Asked << QSize(400, 500) << false << QPoint(5000, -20);
    QTest::newRow("height missing") << QVariantList{d(10), d(20), d(400), none} << Asked << Designed << QSize(400, 0) << true << QPoint();
    QTest::newRow("width as text")
        << QVariantList{d(10), d(20), QVariant(QStringLiteral("355")), d(460)} << Designed << Designed << QSize() << true << QPoint();
    QTest::newRow("width a QWORD") << QVariantList{d(10), d(20), Qword(400), d(460)} << Designed << Designed << QSize() << true << QPoint();
    QTest::newRow("top missing") << QVariantList{none, d(20), d(400), d(500)} << Designed << Designed << QSize() << true << QPoint();
    QTest::newRow("zero size") << QVariantList{d(0), d(0), d(0), d(0)} << OnePixel << OnePixel << QSize() << false << QPoint(0, 0);
    QTest::newRow("size 0x7fffffff") << QVariantList{d(10), d(20), d(0x7fffffff), d(0x7fffffff)} << Largest << Largest << QSize() << false << QPoint(20, 10);
    QTest::newRow("size 0x80000000") << QVariantList{d(10), d(20), d(0x80000000), d(0x80000000)} << OnePixel << OnePixel << QSize() << false << QPoint(20, 10);
    QTest::newRow("size 0x8000 and 40000") << QVariantList{d(10), d(20), d(0x8000), d(40000)} << Largest << Largest << QSize() << false << QPoint(20, 10);
    QTest::newRow("size 0xffffffff") << QVariantList{d(10), d(20), d(0xffffffff), d(0xffffffff)} << OnePixel << OnePixel << QSize() << false << QPoint(20, 10);
    QTest::newRow("wider than the screen, centred") << QVariantList{d(10), d(20), d(1500), none} << Largest << Designed << QSize() << true << QPoint();
    QTest::newRow("position 0x7fffffff")
        << QVariantList{d(0x7fffffff), d(0x7fffffff), d(400), d(500)} << Asked << Asked << QSize(400, 500) << false << QPoint(1 << 30, 1 << 30);
    QTest::newRow("position 0x80000000")
        << QVariantList{d(0x80000000), d(0x80000000), d(400), d(500)} << Asked << Asked << QSize(400, 500) << false << QPoint(-(1 << 30), -(1 << 30));
    // clang-format on
}

void TestPlacement::storedValuesRestore()
{
    QFETCH(QVariantList, values);
    QFETCH(Fit, width);
    QFETCH(Fit, height);
    QFETCH(QSize, asked);
    QFETCH(bool, centred);
    QFETCH(QPoint, position);
    const QStringList names = {QStringLiteral("Top"), QStringLiteral("Left"), QStringLiteral("Width"),
                               QStringLiteral("Height")};
    for (int i = 0; i < 4; ++i)
        if (values.at(i).isValid())
            setRaw(names.at(i), values.at(i));
    auto form = openMainWindow();
    const QMargins m = waitForFrame(form.get());
    const QSize frame(m.left() + m.right(), m.top() + m.bottom());
    const QSize screen = QGuiApplication::primaryScreen()->virtualSize();
    const auto outer = [](Fit fit, int asked, int designed, int extra, int largest) {
        return fit == Asked      ? asked
               : fit == Designed ? designed + extra
               : fit == OnePixel ? 1 + extra
                                 : largest + extra;
    };
    const QSize expected(outer(width, asked.width(), 347, frame.width(), screen.width()),
                         outer(height, asked.height(), 433, frame.height(), screen.height()));
    QTRY_COMPARE(form->frameSize(), expected);
    QCOMPARE(form->Position(), centred ? poScreenCenter : poDesigned);
    QCOMPARE(QSize(form->Width(), form->Height()), expected);
    // A window manager brings a window placed off the screen back onto it.
    const bool onScreen = QRect(QPoint(0, 0), screen).contains(QRect(position, expected));
    if (centred || onScreen || QGuiApplication::platformName() != QLatin1String("xcb"))
        QTRY_COMPARE(form->frameGeometry().topLeft(), centred ? centredFor(expected) : position);
}

void TestPlacement::negativeAndHugeValuesRoundTrip_data()
{
    QTest::addColumn<QPoint>("position");
    QTest::newRow("negative") << QPoint(-300, -12);
    QTest::newRow("huge") << QPoint(2000000, 1000000);
}

void TestPlacement::negativeAndHugeValuesRoundTrip()
{
    QFETCH(QPoint, position);
    TForm first(nullptr);
    first.resize(200, 100);
    first.show();
    first.move(position);
    StorePlacement(&first, kMainKey);
    TForm second(nullptr);
    RestorePlacement(&second, kMainKey);
    QCOMPARE(second.Position(), poDesigned);
    second.show();
    QCOMPARE(second.pos(), position);
    QCOMPARE(second.frameGeometry().size(), first.frameGeometry().size());
}

void TestPlacement::registryReadErrors()
{
    TRegistry reg;
    reg.setRootKey(HKEY_LOCAL_MACHINE);
    auto message = [&](const QString &name) {
        try {
            reg.ReadInteger(name);
        } catch (const ERegistryException &e) {
            return e.Message();
        }
        return QString();
    };
    QVERIFY(!reg.OpenKey(kMainKey, false));
    QCOMPARE(message(QStringLiteral("Top")), QStringLiteral("'Top' の取得に失敗しました"));
#ifdef Q_OS_WIN
    // Reading made no key, neither in the machine's part nor in the virtual store.
    TForm form(nullptr);
    RestorePlacement(&form, kMainKey);
    QVERIFY(!PrivateRegistry::Exists(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\VOQ")));
    QVERIFY(!PrivateRegistry::Exists(kUser, QStringLiteral("Software\\Classes\\VirtualStore")));
#endif
    setRaw(QStringLiteral("Width"), QStringLiteral("wide"));
    QVERIFY(reg.OpenKey(kMainKey, false));
    QCOMPARE(message(QStringLiteral("Top")), QStringLiteral("'Top' の取得に失敗しました"));
    QCOMPARE(message(QStringLiteral("Width")), QStringLiteral("'Width' のﾃﾞｰﾀ型が不正です"));
}

#ifdef Q_OS_WIN
namespace {
using Raw = PrivateRegistry::Raw;
using Values = QList<QPair<QString, Raw>>;

// The four values of a placement, by name, as the registry holds them; none for a null rect.
Values PlacementValues(const QRect &r)
{
    if (r.isNull())
        return {};
    const auto dword = [](qint32 v) {
        return Raw{PrivateRegistry::kDword, QByteArray(reinterpret_cast<const char *>(&v), 4)};
    };
    return {{QStringLiteral("Height"), dword(r.height())},
            {QStringLiteral("Left"), dword(r.left())},
            {QStringLiteral("Top"), dword(r.top())},
            {QStringLiteral("Width"), dword(r.width())}};
}

Values ValuesIn(const QString &root, const QString &key)
{
    Values values = PrivateRegistry::Values(root, key);
    std::sort(values.begin(), values.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return values;
}

bool Put(const QString &root, const QString &key, const QRect &r)
{
    bool done = true;
    for (const auto &[name, raw] : PlacementValues(r))
        done = done && PrivateRegistry::Write(root, key, name, raw);
    return done;
}

// What a window restored: its outer bounds when a placement was applied, a null rect when it
// kept the designed, centred one.
QRect Restored()
{
    TForm form(nullptr);
    RestorePlacement(&form, kMainKey);
    return form.Position() == poDesigned ? QRect(form.Left(), form.Top(), form.Width(), form.Height()) : QRect();
}

const QRect kOld(20, 10, 300, 350);
const QRect kNew(31, 42, 400, 500);

// Who wrote what before: the machine's key as an administrator left it, the virtual store as
// a run of the user's without the rights to it did.
using RegistrySetup = bool (*)(PrivateRegistry &);
namespace Before {
bool MachineKeyReadOnly(PrivateRegistry &registry)
{
    return registry.MakeReadOnly(HKEY_LOCAL_MACHINE, kMainKey);
}
bool MachineKeyReadOnlyWithAPlacement(PrivateRegistry &registry)
{
    return Put(HKEY_LOCAL_MACHINE, kMainKey, kOld) && registry.MakeReadOnly(HKEY_LOCAL_MACHINE, kMainKey);
}
bool VirtualStoreReadOnlyToo(PrivateRegistry &registry)
{
    return MachineKeyReadOnlyWithAPlacement(registry) && registry.MakeReadOnly(kUser, kVirtualKey);
}
bool APlacementInTheVirtualStore(PrivateRegistry &)
{
    return Put(kUser, kVirtualKey, kOld);
}
} // namespace Before
} // namespace
Q_DECLARE_METATYPE(RegistrySetup)

// HKEY_LOCAL_MACHINE takes writes from administrators only: a user's placement goes to the
// user's virtual store, and is read from there first. Whatever is read is what was written
// last, also when an administrator's run follows a user's.
void TestPlacement::machineKeyThatRefusesWrites_data()
{
    QTest::addColumn<RegistrySetup>("before");
    QTest::addColumn<QRect>("restored");     // before the store; null: designed
    QTest::addColumn<bool>("taken");         // the store takes the new placement
    QTest::addColumn<QRect>("machineAfter"); // the values the machine's key then holds
    QTest::addColumn<QRect>("virtualAfter"); // and the virtual store
    // clang-format off
    QTest::newRow("machine key read-only, empty") << RegistrySetup(Before::MachineKeyReadOnly) << QRect() << true << QRect() << kNew;
    QTest::newRow("machine key read-only, with a placement") << RegistrySetup(Before::MachineKeyReadOnlyWithAPlacement) << kOld << true << kOld << kNew;
    QTest::newRow("virtual store read-only too") << RegistrySetup(Before::VirtualStoreReadOnlyToo) << kOld << false << kOld << QRect();
    QTest::newRow("an administrator's run after a user's") << RegistrySetup(Before::APlacementInTheVirtualStore) << kOld << true << kNew << QRect();
    // clang-format on
}

void TestPlacement::machineKeyThatRefusesWrites()
{
    QFETCH(RegistrySetup, before);
    QFETCH(QRect, restored);
    QFETCH(bool, taken);
    QFETCH(QRect, machineAfter);
    QFETCH(QRect, virtualAfter);
    QVERIFY(FFix->registry.Valid());
    QVERIFY(before(FFix->registry));
    QCOMPARE(Restored(), restored);

    TRegistry reg;
    reg.setRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(reg.OpenKey(kMainKey, true));
    QString failure;
    try {
        reg.WriteInteger(QStringLiteral("Top"), kNew.top());
        reg.WriteInteger(QStringLiteral("Left"), kNew.left());
        reg.WriteInteger(QStringLiteral("Width"), kNew.width());
        reg.WriteInteger(QStringLiteral("Height"), kNew.height());
    } catch (const ERegistryException &e) {
        failure = e.Message();
    }
    reg.CloseKey();
    QCOMPARE(failure, taken ? QString() : QStringLiteral("'Top' のﾃﾞｰﾀ設定に失敗しました"));
    QCOMPARE(ValuesIn(HKEY_LOCAL_MACHINE, kMainKey), PlacementValues(machineAfter));
    QCOMPARE(ValuesIn(kUser, kVirtualKey), PlacementValues(virtualAfter));
    QCOMPARE(Restored(), taken ? kNew : restored);
}
#else
void TestPlacement::readOnlyStoreCountsAsNotOpened()
{
    {
        TRegistry reg;
        reg.setRootKey(HKEY_LOCAL_MACHINE);
        QVERIFY(reg.OpenKey(kMainKey, true));
        reg.WriteInteger(QStringLiteral("Top"), 5);
    }
    const QString file = TRegistry::StoreFileName();
    for (QString d = QFileInfo(file).absolutePath(); d.startsWith(FFix->dir.path()); d = QFileInfo(d).absolutePath())
        OpenUpForOthers(d);
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadOther);
    const QByteArray before = ReadFileBytes(file);
    const int status = RunInChild(
        [] {
            TRegistry reg;
            reg.setRootKey(HKEY_LOCAL_MACHINE);
            if (reg.OpenKey(kMainKey, false) || reg.OpenKey(kMainKey, true))
                return 1;
            TForm form(nullptr);
            RestorePlacement(&form, kMainKey);
            StorePlacement(&form, kMainKey);
            return form.Position() == poScreenCenter ? 0 : 2;
        },
        true);
    QCOMPARE(status, 0);
    QCOMPARE(ReadFileBytes(file), before);
}

namespace {
const QByteArray kGoodStore = "[HKEY_LOCAL_MACHINE]\n"
                              "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Top=dword:00000028\n"
                              "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Left=dword:0000001e\n"
                              "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Width=dword:00000190\n"
                              "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Height=dword:000001f4\n"
                              "\n"
                              "[Other]\n"
                              "kept=yes\n";
const QByteArray kOtherKeys = "[Other]\nkept=yes\n";

// Puts something at the store's name; the folder exists and is given.
using StoreSetup = void (*)(const QString &file, const QString &folder);

} // namespace
Q_DECLARE_METATYPE(StoreSetup)

#ifndef Q_OS_WIN
// A window closed where the store already has it leaves the store file as it was: not replaced,
// not even touched.
void TestPlacement::closedUnmovedLeavesTheStore()
{
    auto form = openMainWindow();
    form->move(31, 42);
    form->close();
    const QString file = TRegistry::StoreFileName();
    const QByteArray stored = ReadFileBytes(file);
    QVERIFY2(stored.contains("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Left=dword:0000001f"), stored.constData());
    struct stat before {
    };
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
    auto again = openMainWindow();
    QCOMPARE(again->frameGeometry().topLeft(), QPoint(31, 42));
    again->close();
    struct stat after {
    };
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(ReadFileBytes(file), stored);
}
#endif

// A settings file that is not a well-formed store of ours is not read and never written,
// neither it nor what a link there points to; the windows open centred and close normally.
// A link to a good store, as a dotfiles manager keeps one, works and is written through.
void TestPlacement::foreignStores_data()
{
    QTest::addColumn<StoreSetup>("setup");
    QTest::addColumn<bool>("ours");
    // clang-format off
    QTest::newRow("garbage") << StoreSetup([](const QString &file, const QString &) {
        WriteFileBytes(file, QByteArray("\x00\xff[[[=\n\x01Top=dword:zz\n", 20));
    }) << false;
    QTest::newRow("a line of words") << StoreSetup([](const QString &file, const QString &) {
        WriteFileBytes(file, kGoodStore + "just some words\n");
    }) << false;
    QTest::newRow("a line without a key") << StoreSetup([](const QString &file, const QString &) { WriteFileBytes(file, kGoodStore + "=value\n"); }) << false;
    QTest::newRow("a NUL byte") << StoreSetup([](const QString &file, const QString &) {
        WriteFileBytes(file, kGoodStore + QByteArray("x=\0\n", 4));
    }) << false;
    QTest::newRow("not UTF-8") << StoreSetup([](const QString &file, const QString &) { WriteFileBytes(file, kGoodStore + "name=\x82\xa0\xff\n"); }) << false;
    QTest::newRow("over 1 MiB") << StoreSetup([](const QString &file, const QString &) {
        WriteFileBytes(file, kGoodStore + QByteArray(1 << 20, '\n'));
    }) << false;
    QTest::newRow("exactly 1 MiB, no placement") << StoreSetup([](const QString &file, const QString &) {
        WriteFileBytes(file, kOtherKeys + QByteArray((1 << 20) - kOtherKeys.size(), '\n'));
    }) << true;
    QTest::newRow("1 MiB and a byte, no placement") << StoreSetup([](const QString &file, const QString &) {
        WriteFileBytes(file, kOtherKeys + QByteArray((1 << 20) + 1 - kOtherKeys.size(), '\n'));
    }) << false;
    QTest::newRow("a folder") << StoreSetup([](const QString &file, const QString &) { QVERIFY(QDir().mkdir(file)); }) << false;
    QTest::newRow("a FIFO") << StoreSetup([](const QString &file, const QString &) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }) << false;
    QTest::newRow("a link to a password file") << StoreSetup([](const QString &file, const QString &folder) {
        WriteFileBytes(folder + "/passwd", "root:x:0:0:root:/root:/bin/bash\nplayer:x:1000:1000::/home/player:/bin/sh\n");
        QVERIFY(QFile::link(folder + "/passwd", file)); }) << false;
    QTest::newRow("a link to nothing") << StoreSetup([](const QString &file, const QString &folder) {
        QVERIFY(QFile::link(folder + "/missing.ini", file));
    }) << false;
    QTest::newRow("empty") << StoreSetup([](const QString &file, const QString &) { WriteFileBytes(file, QByteArray()); }) << true;
    QTest::newRow("a link to a good store") << StoreSetup([](const QString &file, const QString &folder) {
        QVERIFY(QDir().mkdir(folder + "/dotfiles"));
        WriteFileBytes(folder + "/dotfiles/registry.ini", kGoodStore);
        QVERIFY(QFile::link(folder + "/dotfiles/registry.ini", file)); }) << true;
    // clang-format on
}

void TestPlacement::foreignStores()
{
    QFETCH(StoreSetup, setup);
    QFETCH(bool, ours);
    const QString file = TRegistry::StoreFileName();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    setup(file, FFix->dir.path());
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QByteArray> before = SnapshotTree(FFix->dir.path());
    const bool good = before.value(file).startsWith("-> ");
    auto form = openMainWindow();
    QCOMPARE(form->Position(), ours && good ? poDesigned : poScreenCenter);
    if (ours && good)
        QCOMPARE(form->frameGeometry(), QRect(30, 40, 400, 500));
    else
        QCOMPARE(form->size(), QSize(347, 433));
    form->move(50, 60);
    QSignalSpy closed(form.get(), &TForm::Closed);
    form->close();
    QCOMPARE(closed.size(), 1);
    QVERIFY(FFix->dialogs.shown.isEmpty());
    const QMap<QString, QByteArray> after = SnapshotTree(FFix->dir.path());
    if (!ours) {
        QCOMPARE(after, before);
        return;
    }
    // Only what the store's name leads to has changed, and it holds the placement now.
    QCOMPARE(after.keys(), before.keys());
    const QString target = QFileInfo(file).canonicalFilePath();
    for (const QString &name : before.keys())
        if (name != target)
            QCOMPARE(after.value(name), before.value(name));
    const QByteArray written = after.value(target);
    QVERIFY2(written.contains("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Top=dword:0000003c\n"), written.constData());
    QVERIFY2(written.contains("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Left=dword:00000032\n"), written.constData());
    if (good)
        QVERIFY2(written.contains("kept=yes"), written.constData());
}

namespace {
const QByteArray kOtherProgramsFile = "[General]\ntheme=dark\n";
const QByteArray kPasswordFile = "root:x:0:0:root:/root:/bin/bash\n";

// When another program acts: between OpenKey and the first WriteInteger, or in the first write,
// at the file layer's last step before the replace (the new store written and flushed, the name
// not yet checked again), or just after the new store was put in place.
enum SwapAt { BeforeTheWrite, BeforeTheReplace, AfterTheReplace };

StoreSetup g_swap = nullptr;
FileIOTesting::WriteStep g_swapStep;
QString g_swapFile;
QString g_swapFolder;
QMap<QString, QByteArray> g_afterSwap;

void swapAtStep(FileIOTesting::WriteStep step)
{
    if (step != g_swapStep || !g_swap)
        return;
    std::exchange(g_swap, nullptr)(g_swapFile, g_swapFolder);
    g_afterSwap = SnapshotTree(g_swapFolder);
}
} // namespace
Q_DECLARE_METATYPE(SwapAt)

// The store is written only while its name still holds the file OpenKey checked, unchanged, or
// still nothing when there was none. Whatever another program put there meanwhile stays as it
// is, and every value not yet in place when it acted fails as an unwritable key does.
void TestPlacement::storeReplacedBeforeTheWrite_data()
{
    QTest::addColumn<bool>("existed");    // a good store stood at the name when the key was opened
    QTest::addColumn<StoreSetup>("swap"); // null: nobody acts
    QTest::addColumn<SwapAt>("when");
    QTest::addColumn<bool>("topTaken"); // the first value reached the store before the swap
    const auto renamedOver = [](const QString &file, const QString &folder) {
        WriteFileBytes(folder + "/other.ini", kOtherProgramsFile);
        QCOMPARE(::rename(QFile::encodeName(folder + "/other.ini").constData(), QFile::encodeName(file).constData()),
                 0);
    };
    const auto linkedAway = [](const QString &file, const QString &folder) {
        WriteFileBytes(folder + "/passwd", kPasswordFile);
        QFile::remove(file);
        QVERIFY(QFile::link(folder + "/passwd", file));
    };
    const auto madeThere = [](const QString &file, const QString &) { WriteFileBytes(file, kOtherProgramsFile); };
    // clang-format off
    QTest::newRow("nobody acts") << true << StoreSetup(nullptr) << BeforeTheWrite << true;
    QTest::newRow("nobody acts, no store yet") << false << StoreSetup(nullptr) << BeforeTheReplace << true;
    QTest::newRow("another program's file renamed over it") << true << StoreSetup(renamedOver) << BeforeTheWrite << false;
    QTest::newRow("rewritten in place") << true << StoreSetup(madeThere) << BeforeTheWrite << false;
    QTest::newRow("a link to a password file put there") << true << StoreSetup(linkedAway) << BeforeTheWrite << false;
    QTest::newRow("a file made where there was none") << false << StoreSetup(madeThere) << BeforeTheWrite << false;
    QTest::newRow("a link made where there was none") << false << StoreSetup(linkedAway) << BeforeTheWrite << false;
    QTest::newRow("renamed over it before the replace") << true << StoreSetup(renamedOver) << BeforeTheReplace << false;
    QTest::newRow("a link put there before the replace") << true << StoreSetup(linkedAway) << BeforeTheReplace << false;
    QTest::newRow("a file made before the replace") << false << StoreSetup(madeThere) << BeforeTheReplace << false;
    QTest::newRow("renamed over the new store") << true << StoreSetup(renamedOver) << AfterTheReplace << true;
    QTest::newRow("a link put over the new store") << false << StoreSetup(linkedAway) << AfterTheReplace << true;
    // clang-format on
}

void TestPlacement::storeReplacedBeforeTheWrite()
{
    QFETCH(bool, existed);
    QFETCH(StoreSetup, swap);
    QFETCH(SwapAt, when);
    QFETCH(bool, topTaken);
    const QString file = TRegistry::StoreFileName();
    const QString folder = FFix->dir.path();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    if (existed)
        WriteFileBytes(file, kGoodStore);
    TRegistry reg;
    reg.setRootKey(HKEY_LOCAL_MACHINE);
    QVERIFY(reg.OpenKey(kMainKey, true));
    QMap<QString, QByteArray> afterSwap;
    if (when != BeforeTheWrite) {
        g_swap = swap;
        g_swapStep =
            when == BeforeTheReplace ? FileIOTesting::WriteStep::Synced : FileIOTesting::WriteStep::FolderSynced;
        g_swapFile = file;
        g_swapFolder = folder;
        FileIOTesting::SetStepHook(swapAtStep);
    } else if (swap) {
        swap(file, folder);
        if (QTest::currentTestFailed())
            return;
        afterSwap = SnapshotTree(folder);
    }
    const auto failure = [&](const QString &name, qint32 value) {
        try {
            reg.WriteInteger(name, value);
        } catch (const ERegistryException &e) {
            return e.Message();
        }
        return QString();
    };
    QCOMPARE(failure(QStringLiteral("Top"), 60),
             topTaken ? QString() : QStringLiteral("'Top' のﾃﾞｰﾀ設定に失敗しました"));
    if (!swap) {
        QCOMPARE(failure(QStringLiteral("Left"), 50), QString());
        reg.CloseKey();
        const QByteArray written = ReadFileBytes(file);
        QVERIFY2(written.contains("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Top=dword:0000003c\n"), written.constData());
        QVERIFY2(written.contains("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Left=dword:00000032\n"), written.constData());
        return;
    }
    if (when != BeforeTheWrite) {
        QVERIFY2(!g_swap, "the file layer never took the step");
        afterSwap = g_afterSwap;
    }
    // Nor does a later value or closing the key write it.
    QCOMPARE(failure(QStringLiteral("Left"), 50), QStringLiteral("'Left' のﾃﾞｰﾀ設定に失敗しました"));
    reg.CloseKey();
    QCOMPARE(SnapshotTree(folder), afterSwap);
}

// The store lives in the configuration folder the XDG rules give; a relative XDG_CONFIG_HOME
// does not count. Reading the placement creates nothing, not even the folder.
void TestPlacement::storeLocation_data()
{
    QTest::addColumn<QByteArray>("configHome"); // relative to the test's folder when it starts with "/"
    QTest::addColumn<QString>("expected");      // the configuration folder, below the test's folder
    // clang-format off
    QTest::newRow("set")      << QByteArray("/config") << "config";
    QTest::newRow("relative") << QByteArray("config")  << "home/.config";
    QTest::newRow("empty")    << QByteArray("")        << "home/.config";
    // clang-format on
}

void TestPlacement::storeLocation()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QString, expected);
    const QString root = FFix->dir.path();
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir(root).mkdir(QStringLiteral("home")));
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", configHome.startsWith('/') ? QFile::encodeName(root) + configHome : configHome);
    QDir::setCurrent(root);
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        QDir::setCurrent(oldCwd);
    });
    const QString stored = root + u'/' + expected + u'/' + QCoreApplication::applicationName() + "/registry.ini";
    QCOMPARE(TRegistry::StoreFileName(), stored);
    const QMap<QString, QByteArray> before = SnapshotTree(root);
    {
        TForm form(nullptr);
        RestorePlacement(&form, kMainKey);
        TRegistry reg;
        reg.setRootKey(HKEY_LOCAL_MACHINE);
        QVERIFY(!reg.OpenKey(kMainKey, false));
    }
    QCOMPARE(SnapshotTree(root), before);
    TForm form(nullptr);
    form.show();
    StorePlacement(&form, kMainKey);
    QVERIFY(QFileInfo(stored).isFile());
    // Nothing else has appeared than the store and the folders that lead to it.
    for (const QString &name : SnapshotTree(root).keys())
        if (!before.contains(name))
            QVERIFY2(stored == name || stored.startsWith(name + u'/'), qPrintable(name));
}

// The store is read and written in memory: a TMPDIR another user owns (root started with the
// player's) never holds a copy of it, while the key is open nor after.
void TestPlacement::storeKeepsNoCopyOutsideItsFolder()
{
    const QString temporary = FFix->dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(temporary));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });
    const QString file = TRegistry::StoreFileName();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    WriteFileBytes(file, kGoodStore);
    QMap<QString, QByteArray> whileOpen;
    {
        TRegistry reg;
        reg.setRootKey(HKEY_LOCAL_MACHINE);
        QVERIFY(reg.OpenKey(kMainKey, true));
        QCOMPARE(reg.ReadInteger(QStringLiteral("Width")), 400);
        reg.WriteInteger(QStringLiteral("Top"), 60);
        reg.WriteInteger(QStringLiteral("Depth"), -1);
        whileOpen = SnapshotTree(temporary);
    }
    QCOMPARE(whileOpen, (QMap<QString, QByteArray>()));
    QCOMPARE(SnapshotTree(temporary), (QMap<QString, QByteArray>()));
    const QByteArray written = ReadFileBytes(file);
    QCOMPARE(written, QByteArray("[HKEY_LOCAL_MACHINE]\n"
                                 "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Top=dword:0000003c\n"
                                 "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Left=dword:0000001e\n"
                                 "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Width=dword:00000190\n"
                                 "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Height=dword:000001f4\n"
                                 "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Depth=dword:ffffffff\n"
                                 "\n"
                                 "[Other]\n"
                                 "kept=yes\n"));
    // What the settings library makes of it is the same store.
    const QSettings read(file, QSettings::IniFormat);
    QCOMPARE(read.value(kGroup + QStringLiteral("Depth")).toString(), QStringLiteral("dword:ffffffff"));
    QCOMPARE(read.value(QStringLiteral("Other/kept")).toString(), QStringLiteral("yes"));
}

// The store's folders are made through a link only where the store's own name would follow it:
// one another user planted for the configuration folder (to a folder of root's choosing) gets
// nothing, while the user's own links on the way (a home folder that is a link, as on systems
// with /home under /var) lead to where the store is made.
void TestPlacement::storeFoldersMadeThroughTrustedLinksOnly_data()
{
    QTest::addColumn<QString>("link");   // below the case's folder, leading to "elsewhere"
    QTest::addColumn<QString>("config"); // XDG_CONFIG_HOME below the case's folder
    QTest::addColumn<uid_t>("owner");    // the link's owner
    QTest::addColumn<bool>("madeThere"); // whether the store is made in "elsewhere"
    const uid_t self = ::geteuid();
    // clang-format off
    QTest::newRow("another user's link as the configuration folder") << "config" << "config" << uid_t(65533) << false;
    QTest::newRow("the user's own link as the configuration folder") << "config" << "config" << self << true;
    QTest::newRow("the user's own link above it") << "home" << "home/user/.config" << self << true;
    // clang-format on
}

void TestPlacement::storeFoldersMadeThroughTrustedLinksOnly()
{
    QFETCH(QString, link);
    QFETCH(QString, config);
    QFETCH(uid_t, owner);
    QFETCH(bool, madeThere);
    if (owner != ::geteuid() && ::geteuid() != 0)
        QSKIP("another user's link needs root to be made");
    const QString root = FFix->dir.path();
    const QString elsewhere = root + QStringLiteral("/elsewhere");
    QVERIFY(QDir(root).mkdir(QStringLiteral("elsewhere")));
    if (link != config)
        QVERIFY(QDir(elsewhere).mkpath(QStringLiteral("user/.config")));
    QVERIFY(QFile::link(elsewhere, root + u'/' + link));
    QCOMPARE(::lchown(QFile::encodeName(root + u'/' + link).constData(), owner, owner), 0);
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + u'/' + config));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
    const QMap<QString, QByteArray> before = SnapshotTree(elsewhere);
    {
        TRegistry reg;
        reg.setRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(kMainKey, true))
            QVERIFY(!madeThere);
        else if (madeThere)
            reg.WriteInteger(QStringLiteral("Top"), 60);
        else
            QVERIFY_THROWS_EXCEPTION(ERegistryException, reg.WriteInteger(QStringLiteral("Top"), 60));
    }
    if (!madeThere) {
        QCOMPARE(SnapshotTree(elsewhere), before);
        return;
    }
    const QString store = TRegistry::StoreFileName();
    QVERIFY(QFileInfo(store).canonicalFilePath().startsWith(elsewhere + u'/'));
    QVERIFY(ReadFileBytes(store).contains("Top=dword:0000003c"));
}

void TestPlacement::storeWrittenWithoutProc_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("no store yet") << false;
    QTest::newRow("the store as the last close left it") << true;
}

// Without /proc (a container or chroot that mounts none), whether the user may write the store
// and its folder is still asked of what is held open: the placement is read and stored.
void TestPlacement::storeWrittenWithoutProc()
{
    QFETCH(bool, existing);
    if (::geteuid() != 0)
        QSKIP("hiding /proc needs a mount namespace of root's");
    const QString file = TRegistry::StoreFileName();
    if (existing) {
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        WriteFileBytes(file, kGoodStore);
    }
    const int result = RunInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0)
            return 10;
        if (::access("/proc/self/fd", F_OK) == 0)
            return 11;
        TRegistry reg;
        reg.setRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKey(kMainKey, true))
            return 1;
        try {
            if (existing && reg.ReadInteger(QStringLiteral("Width")) != 400)
                return 2;
            reg.WriteInteger(QStringLiteral("Top"), 60);
        } catch (const Exception &) {
            return 3;
        }
        return 0;
    });
    QCOMPARE(result, 0);
    QVERIFY(ReadFileBytes(file).contains("UNIT1\\Top=dword:0000003c\n"));
}

#endif

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
