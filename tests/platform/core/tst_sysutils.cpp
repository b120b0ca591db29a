#include "platform/core/FileNames.h"
#include "platform/core/SysUtils.h"

#include <QTest>

class TestSysUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strToIntAccepts_data();
    void strToIntAccepts();
    void strToIntRefuses_data();
    void strToIntRefuses();
    void trim_data();
    void trim();
    void intToStr_data();
    void intToStr();
    void fnSplitKeepsDoubleByteCharactersWhole_data();
    void fnSplitKeepsDoubleByteCharactersWhole();
};

void TestSysUtils::strToIntAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("value");
    // clang-format off
    QTest::newRow("zero")                              << "0"                 << 0;
    QTest::newRow("plain")                             << "12345"             << 12345;
    QTest::newRow("plus")                              << "+42"               << 42;
    QTest::newRow("minus")                             << "-1"                << -1;
    QTest::newRow("leading zeros")                     << "000099999999"      << 99999999;
    QTest::newRow("max")                               << "2147483647"        << 2147483647;
    QTest::newRow("min accepted")                      << "-2147483647"       << -2147483647;
    QTest::newRow("dollar hex")                        << "$10"               << 16;
    QTest::newRow("x hex")                             << "x1f"               << 31;
    QTest::newRow("X hex")                             << "XFF"               << 255;
    QTest::newRow("0x hex")                            << "0x7FFFFFFF"        << 2147483647;
    QTest::newRow("0X hex")                            << "0Xa"               << 10;
    QTest::newRow("hex pattern negative")              << "$FFFFFFFF"         << -1;
    QTest::newRow("hex min")                           << "$80000000"         << qint32(-2147483647 - 1);
    QTest::newRow("hex leading zeros not significant") << "$0000000012345678" << 0x12345678;
    // clang-format on
}

void TestSysUtils::strToIntAccepts()
{
    QFETCH(QString, text);
    QFETCH(qint32, value);
    QCOMPARE(StrToInt(text), value);
}

void TestSysUtils::strToIntRefuses_data()
{
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("empty")              << "";
    QTest::newRow("blank")              << " ";
    QTest::newRow("inner blank")        << "1 2";
    QTest::newRow("untrimmed")          << " 42";
    QTest::newRow("trailing letter")    << "12a";
    QTest::newRow("sign alone")         << "-";
    QTest::newRow("two signs")          << "+-1";
    QTest::newRow("min refused")        << "-2147483648";
    QTest::newRow("overflow")           << "2147483648";
    QTest::newRow("long overflow")      << "99999999999999999999";
    QTest::newRow("nine hex digits")    << "$123456789";
    QTest::newRow("dollar alone")       << "$";
    QTest::newRow("0x alone")           << "0x";
    QTest::newRow("signed hex")         << "-$10";
    QTest::newRow("plus hex")           << "+0x10";
    QTest::newRow("bad hex digit")      << "$1G";
    QTest::newRow("full-width digits")  << QStringLiteral("１２３");
    QTest::newRow("arabic-indic digit") << QStringLiteral("\u0661");
    QTest::newRow("decimal point")      << "1.0";
    QTest::newRow("exponent")           << "1e3";
    // clang-format on
}

void TestSysUtils::strToIntRefuses()
{
    QFETCH(QString, text);
    try {
        StrToInt(text);
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        QCOMPARE(e.Message(), QStringLiteral("'%1' は整数ではありません").arg(text));
    }
}

void TestSysUtils::trim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    // clang-format off
    QTest::newRow("blanks")                 << " 42 "                                       << "42";
    QTest::newRow("controls")               << QString::fromLatin1("\t\r\n\x01" "a b\x1f ") << "a b";
    QTest::newRow("only blanks")            << "   "                                        << "";
    QTest::newRow("code 33 kept")           << "!x!"                                        << "!x!";
    QTest::newRow("ideographic space kept") << QStringLiteral("\u30001\u3000")              << QStringLiteral("\u30001\u3000");
    QTest::newRow("empty")                  << ""                                           << "";
    // clang-format on
}

void TestSysUtils::trim()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(Trim(text), trimmed);
}

void TestSysUtils::intToStr_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("zero")        << 0                       << "0";
    QTest::newRow("negative")    << -5                      << "-5";
    QTest::newRow("no grouping") << 99999999                << "99999999";
    QTest::newRow("min")         << qint32(-2147483647 - 1) << "-2147483648";
    // clang-format on
}

void TestSysUtils::intToStr()
{
    QFETCH(qint32, value);
    QFETCH(QString, text);
    QCOMPARE(IntToStr(value), text);
}

// In code page 932 the second byte of a double-byte character may be "\" (0x5C): the name
// scanner takes lead bytes 0x81-0x9F and 0xE0-0xFC with their second byte, so that byte is no
// separator. Bytes as the names are stored.
void TestSysUtils::fnSplitKeepsDoubleByteCharactersWhole_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("dir");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("ext");
    QTest::addColumn<bool>("wildcards");
    // clang-format off
    QTest::newRow("G*濬.H01: E0 5C hides no wildcard")
        << QByteArray("G*\xE0\x5C.H01")      << QByteArray()               << QByteArray("G*\xE0\x5C")  << QByteArray(".H01") << true;
    QTest::newRow("犾..: FB 5C before dots")
        << QByteArray("\xFB\x5C..")          << QByteArray()               << QByteArray("\xFB\x5C.")   << QByteArray(".")    << false;
    QTest::newRow("表 in a directory: 95 5C")
        << QByteArray("C:\\\x95\x5C\\A.H01") << QByteArray("\\\x95\x5C\\") << QByteArray("A")           << QByteArray(".H01") << false;
    QTest::newRow("a lead byte at the end stands alone")
        << QByteArray("A\\\xE0")             << QByteArray("A\\")          << QByteArray("\xE0")        << QByteArray()       << false;
    QTest::newRow("half-width kana are single bytes")
        << QByteArray("\xBE\\x.h")           << QByteArray("\xBE\\")       << QByteArray("x")           << QByteArray(".h")   << false;
    // clang-format on
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        const QByteArray pair = QByteArray(1, char(lead)) + '\x5C';
        // clang-format off
        QTest::addRow("lead %02X then 5C", lead) << "D/" + pair + "*.h01" << QByteArray("D/") << pair + "*" << QByteArray(".h01") << true;
        // clang-format on
    }
}

void TestSysUtils::fnSplitKeepsDoubleByteCharactersWhole()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, ext);
    QFETCH(bool, wildcards);
    const FileNameParts parts = FnSplit(path, FileNameEncoding::ShiftJis);
    QCOMPARE(parts.Dir, dir);
    QCOMPARE(parts.Name, name);
    QCOMPARE(parts.Ext, ext);
    QCOMPARE(parts.Wildcards, wildcards);
}

QTEST_GUILESS_MAIN(TestSysUtils)
#include "tst_sysutils.moc"
