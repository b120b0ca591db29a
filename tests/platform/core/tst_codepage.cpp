#include "platform/core/CodePage.h"

#include <QTest>

// The same rows on Linux (the toolkit's converter) and on Windows (the system's code page 932).
class TestCodePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothWays_data();
    void bothWays();
    void textWithoutASpelling_data();
    void textWithoutASpelling();
    void bytesThatAreNoText_data();
    void bytesThatAreNoText();
};

// The Windows table, not JIS: "～" and "∥" are the full-width forms, and the NEC and IBM rows
// are there.
void TestCodePage::bothWays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // clang-format off
    QTest::newRow("nothing")            << QString()                          << QByteArray();
    QTest::newRow("ASCII")              << QStringLiteral("SAVE1.H01")        << QByteArray("SAVE1.H01");
    QTest::newRow("full-width tilde")   << QStringLiteral("～")               << QByteArray("\x81\x60");
    QTest::newRow("parallel")           << QStringLiteral("∥")                << QByteArray("\x81\x61");
    QTest::newRow("kanji")              << QStringLiteral("所持金")           << QByteArray("\x8F\x8A\x8E\x9D\x8B\xE0");
    QTest::newRow("half-width kana")    << QStringLiteral("ﾃﾞｰﾀ")             << QByteArray("\xC3\xDE\xB0\xC0");
    QTest::newRow("second byte a \\")   << QStringLiteral("表ソ")             << QByteArray("\x95\x5C\x83\x5C");
    QTest::newRow("NEC row")            << QStringLiteral("①")               << QByteArray("\x87\x40");
    QTest::newRow("IBM row")            << QStringLiteral("纊")               << QByteArray("\xFA\x5C");
    QTest::newRow("user-defined area")  << QStringLiteral("\uE000")           << QByteArray("\xF0\x40");
    // clang-format on
}

void TestCodePage::bothWays()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> encoded = EncodeCodePage932(text);
    QVERIFY(encoded);
    QCOMPARE(encoded->toHex(' '), bytes.toHex(' '));
    const std::optional<QString> decoded = DecodeCodePage932(bytes);
    QVERIFY(decoded);
    QCOMPARE(*decoded, text);
}

// Nothing is replaced by a look-alike: "¥" would otherwise become the "\" that separates folders.
void TestCodePage::textWithoutASpelling_data()
{
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("euro sign")           << QStringLiteral("SAVE€.H01");
    QTest::newRow("yen sign")            << QStringLiteral("C:¥GAME");
    QTest::newRow("wave dash")           << QStringLiteral("0〜9");
    QTest::newRow("accented letter")     << QStringLiteral("café");
    QTest::newRow("outside the BMP")     << QStringLiteral("a😀");
    QTest::newRow("high surrogate last") << QStringLiteral("a") + QChar(0xD800);
    // clang-format on
}

void TestCodePage::textWithoutASpelling()
{
    QFETCH(QString, text);
    const std::optional<QByteArray> encoded = EncodeCodePage932(text);
    QVERIFY2(!encoded, encoded ? encoded->toHex(' ').constData() : "");
}

void TestCodePage::bytesThatAreNoText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // clang-format off
    QTest::newRow("lead byte last")          << QByteArray("SAVE\x81");
    QTest::newRow("second byte a space")     << QByteArray("\x81\x20");
    QTest::newRow("second byte 0x7F")        << QByteArray("\x81\x7F");
    QTest::newRow("a row with no character") << QByteArray("\x85\x40");
    // clang-format on
}

void TestCodePage::bytesThatAreNoText()
{
    QFETCH(QByteArray, bytes);
    const std::optional<QString> decoded = DecodeCodePage932(bytes);
    QVERIFY2(!decoded, decoded ? qPrintable(*decoded) : "");
}

QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
