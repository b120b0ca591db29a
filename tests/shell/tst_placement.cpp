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

namespace {
const QString kMainKey = QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\UNIT1");
const QString kGroup = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/VOQ/MORVEL_E/UNIT1/");

QPoint centredFor(QSize size)
{
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    return {qMax(0, (s.width() - size.width()) / 2), qMax(0, (s.height() - size.height()) / 2)};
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
// stops the rest and leaves the window centred with the size it then has.
void TestPlacement::storedValuesRestore_data()
{
    QTest::addColumn<QVariantList>("values"); // Top, Left, Width, Height; invalid = missing
    QTest::addColumn<QSize>("size");          // outer; -1 where the designed client size stays
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QPoint>("position");
    const QVariant none;
    auto dword = [](qint32 v) { return QVariant(QStringLiteral("dword:%1").arg(quint32(v), 8, 16, QLatin1Char('0'))); };
    QTest::newRow("all four, off the screen") << QVariantList{dword(-20), dword(5000), dword(400), dword(500)}
                                              << QSize(400, 500) << false << QPoint(5000, -20);
    QTest::newRow("height missing") << QVariantList{dword(10), dword(20), dword(400), none} << QSize(400, -1) << true
                                    << QPoint();
    QTest::newRow("width as text") << QVariantList{dword(10), dword(20), QVariant(QStringLiteral("355")), dword(460)}
                                   << QSize(-1, -1) << true << QPoint();
    QTest::newRow("top missing") << QVariantList{none, dword(20), dword(400), dword(500)} << QSize(-1, -1) << true
                                 << QPoint();
    QTest::newRow("zero size") << QVariantList{dword(0), dword(0), dword(0), dword(0)} << QSize(-2, -2) << false
                               << QPoint(0, 0);
}

void TestPlacement::storedValuesRestore()
{
    QFETCH(QVariantList, values);
    QFETCH(QSize, size);
    QFETCH(bool, centred);
    QFETCH(QPoint, position);
    const QStringList names = {QStringLiteral("Top"), QStringLiteral("Left"), QStringLiteral("Width"),
                               QStringLiteral("Height")};
    for (int i = 0; i < 4; ++i)
        if (values.at(i).isValid())
            setRaw(names.at(i), values.at(i));
    auto form = openMainWindow();
    const QSize frame = form->frameGeometry().size() - form->size();
    // -1: the designed client size; -2: the smallest window, one client pixel.
    const auto outer = [&](int want, int designed, int extra) {
        return want == -1 ? designed + extra : want == -2 ? 1 + extra : want;
    };
    const QSize expected(outer(size.width(), 347, frame.width()), outer(size.height(), 433, frame.height()));
    QCOMPARE(form->frameGeometry().size(), expected);
    QCOMPARE(form->Position(), centred ? poScreenCenter : poDesigned);
    QCOMPARE(form->pos(), centred ? centredFor(expected) : position);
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
