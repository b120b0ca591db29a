#include "../support/FaultInjection.h"
#include "../support/GuiFixture.h"
#include "Forms.h"
#include "Placement.h"
#include "Registry.h"
#include "Unit1.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

enum Fit { Asked, Designed, OnePixel, Largest };
Q_DECLARE_METATYPE(Fit)

namespace {
const QString kMainKey = QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1");
const QString kGroup = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/VOQ/MORVEL_E/UNIT1/");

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
    void readOnlyStoreCountsAsNotOpened();
    void unusableStores_data();
    void unusableStores();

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
    FFix.reset();
}

void TestPlacement::setRaw(const QString &name, const QVariant &value)
{
    QSettings settings(TRegistry::StoreFileName(), QSettings::IniFormat);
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
    QVERIFY(!QFileInfo::exists(TRegistry::StoreFileName()));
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
    const QByteArray ini = ReadFileBytes(TRegistry::StoreFileName());
    QVERIFY2(ini.contains("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Height=dword:000001f4"), ini.constData());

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
    auto d = [](qint64 v) { return QVariant(QStringLiteral("dword:%1").arg(quint32(v), 8, 16, QLatin1Char('0'))); };
    // clang-format off
    QTest::newRow("all four, off the screen") << QVariantList{d(-20), d(5000), d(400), d(500)} << Asked << Asked << QSize(400, 500) << false << QPoint(5000, -20);
    QTest::newRow("height missing") << QVariantList{d(10), d(20), d(400), none} << Asked << Designed << QSize(400, 0) << true << QPoint();
    QTest::newRow("width as text") << QVariantList{d(10), d(20), QVariant(QStringLiteral("355")), d(460)} << Designed << Designed << QSize() << true << QPoint();
    QTest::newRow("top missing") << QVariantList{none, d(20), d(400), d(500)} << Designed << Designed << QSize() << true << QPoint();
    QTest::newRow("zero size") << QVariantList{d(0), d(0), d(0), d(0)} << OnePixel << OnePixel << QSize() << false << QPoint(0, 0);
    QTest::newRow("size 0x7fffffff") << QVariantList{d(10), d(20), d(0x7fffffff), d(0x7fffffff)} << Largest << Largest << QSize() << false << QPoint(20, 10);
    QTest::newRow("size 0x80000000") << QVariantList{d(10), d(20), d(0x80000000), d(0x80000000)} << OnePixel << OnePixel << QSize() << false << QPoint(20, 10);
    QTest::newRow("size 0x8000 and 40000") << QVariantList{d(10), d(20), d(0x8000), d(40000)} << Largest << Largest << QSize() << false << QPoint(20, 10);
    QTest::newRow("size 0xffffffff") << QVariantList{d(10), d(20), d(0xffffffff), d(0xffffffff)} << OnePixel << OnePixel << QSize() << false << QPoint(20, 10);
    QTest::newRow("wider than the screen, centred") << QVariantList{d(10), d(20), d(1500), none} << Largest << Designed << QSize() << true << QPoint();
    QTest::newRow("position 0x7fffffff") << QVariantList{d(0x7fffffff), d(0x7fffffff), d(400), d(500)} << Asked << Asked << QSize(400, 500) << false << QPoint(1 << 30, 1 << 30);
    QTest::newRow("position 0x80000000") << QVariantList{d(0x80000000), d(0x80000000), d(400), d(500)} << Asked << Asked << QSize(400, 500) << false << QPoint(-(1 << 30), -(1 << 30));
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
    setRaw(QStringLiteral("Width"), QStringLiteral("wide"));
    QVERIFY(reg.OpenKey(kMainKey, false));
    QCOMPARE(message(QStringLiteral("Top")), QStringLiteral("'Top' の取得に失敗しました"));
    QCOMPARE(message(QStringLiteral("Width")), QStringLiteral("'Width' のﾃﾞｰﾀ型が不正です"));
}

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

// A settings file that is not ours to read leaves the designed placement, and closing the
// window still works.
void TestPlacement::unusableStores_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("empty") << "empty";
    QTest::newRow("huge") << "huge";
    QTest::newRow("directory") << "directory";
}

void TestPlacement::unusableStores()
{
    QFETCH(QString, kind);
    const QString file = TRegistry::StoreFileName();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    if (kind == "garbage")
        WriteFileBytes(file, QByteArray("\x00\xff[[[=\n\x01Top=dword:zz\n", 20));
    else if (kind == "empty")
        WriteFileBytes(file, QByteArray());
    else if (kind == "huge")
        WriteFileBytes(file, QByteArray(3 << 20, 'x'));
    else
        QVERIFY(QDir().mkdir(file));
    auto form = openMainWindow();
    QCOMPARE(form->Position(), poScreenCenter);
    QCOMPARE(form->size(), QSize(347, 433));
    QSignalSpy closed(form.get(), &TForm::Closed);
    form->close();
    QCOMPARE(closed.size(), 1);
    QVERIFY(FFix->dialogs.shown.isEmpty());
    if (kind == "huge")
        QCOMPARE(QFileInfo(file).size(), qint64(3 << 20));
}

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
