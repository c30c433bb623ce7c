/*
 * Checks how the modem access value is read. parseModemAccessValue turns a setting of any QVariant
 * type into an optional 32-bit value. modemAccessValue reads the "modem/accessValue" key and falls
 * back to the factory value when the key is absent or unreadable. Settings are redirected into a
 * temporary directory once, before any row runs, and cleared after each row, so a value stored by
 * one row cannot reach the next.
 */
#include "link/accesskey.h"
#include "link/nmea.h"
#include "tests/support/isolatedsettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestAccessKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void parse_data();
    void parse();
    void fromSettings_data();
    void fromSettings();

private:
    QTemporaryDir settingsDir;
};

void TestAccessKey::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    // The redirect has to happen before any QSettings is built, and the next line checks that it
    // took, so no row writes to the user's real settings.
    testsettings::isolateIn(settingsDir.path());
    AIS_REQUIRE_ISOLATED_SETTINGS(settingsDir.path());
}

void TestAccessKey::cleanup()
{
    // Runs after every row, so the "nothing set" row reads an empty store whatever ran before it.
    testsettings::clear();
}

void TestAccessKey::parse_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<bool>("ok");
    // Only rows with ok set compare this value; failing rows carry 0, which is never read.
    QTest::addColumn<uint>("expected");

    QTest::newRow("hex with 0x") << QVariant(QStringLiteral("0x6D31A9C4")) << true << 0x6D31A9C4u;
    QTest::newRow("hex without 0x") << QVariant(QStringLiteral("12345678")) << true << 0x12345678u;
    QTest::newRow("lower-case hex") << QVariant(QStringLiteral("0xdeadbeef")) << true << 0xDEADBEEFu;
    QTest::newRow("upper-case prefix, short value") << QVariant(QStringLiteral("0X1")) << true << 1u;
    QTest::newRow("blanks around") << QVariant(QStringLiteral(" 0x0BADC0DE ")) << true << 0x0BADC0DEu;
    QTest::newRow("8-bit text") << QVariant(QByteArray("0x10")) << true << 0x10u;
    QTest::newRow("unsigned number") << QVariant(0x6D31A9C4u) << true << 0x6D31A9C4u;
    // int(0xB00D0001u) holds a negative int, yet it must come back as the same 32-bit pattern,
    // unlike the 64-bit -1 two rows below.
    QTest::newRow("registry value with the top bit set") << QVariant(int(0xB00D0001u)) << true << 0xB00D0001u;
    // 64-bit numbers are range checked: 0xFFFFFFFF is the largest one accepted, and both 2^32 and
    // -1 fail.
    QTest::newRow("64-bit number in range") << QVariant(qlonglong(0xFFFFFFFFLL)) << true << 0xFFFFFFFFu;
    QTest::newRow("64-bit number beyond 32 bits") << QVariant(qlonglong(0x100000000LL)) << false << 0u;
    QTest::newRow("negative 64-bit number") << QVariant(qlonglong(-1)) << false << 0u;
    QTest::newRow("nine hex digits") << QVariant(QStringLiteral("0x123456789")) << false << 0u;
    QTest::newRow("not a hex digit") << QVariant(QStringLiteral("0x6D31A9CG")) << false << 0u;
    QTest::newRow("sign") << QVariant(QStringLiteral("-1")) << false << 0u;
    QTest::newRow("sign after the prefix") << QVariant(QStringLiteral("0x+1")) << false << 0u;
    QTest::newRow("only the prefix") << QVariant(QStringLiteral("0x")) << false << 0u;
    QTest::newRow("empty text") << QVariant(QString()) << false << 0u;
    QTest::newRow("list") << QVariant(QStringList { QStringLiteral("1"), QStringLiteral("2") }) << false << 0u;
    QTest::newRow("floating point") << QVariant(1.5) << false << 0u;
}

void TestAccessKey::parse()
{
    QFETCH(QVariant, setting);
    QFETCH(bool, ok);
    QFETCH(uint, expected);

    const std::optional<uint32_t> value = parseModemAccessValue(setting);
    QCOMPARE(value.has_value(), ok);
    if (ok)
        QCOMPARE(*value, expected);
}

void TestAccessKey::fromSettings_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<uint>("expected");
    QTest::addColumn<bool>("warns");

    // The modem's factory value.
    QTest::newRow("nothing set") << QVariant() << 0x6D31A9C4u << false;
    QTest::newRow("hex text overrides") << QVariant(QStringLiteral("0x0BADC0DE")) << 0x0BADC0DEu << false;
    // Unreadable text does not fail the call: the factory value is returned and a warning is
    // logged.
    QTest::newRow("unreadable value falls back") << QVariant(QStringLiteral("secret")) << 0x6D31A9C4u << true;
}

void TestAccessKey::fromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(uint, expected);
    QFETCH(bool, warns);

    if (stored.isValid()) {
        QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
        // sync() and the status check make sure the value is stored before modemAccessValue()
        // reads it.
        settings.setValue(QStringLiteral("modem/accessValue"), stored);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^modem/accessValue is not")));
    QCOMPARE(modemAccessValue(), expected);
}

QTEST_GUILESS_MAIN(TestAccessKey)
#include "test_accesskey.moc"
