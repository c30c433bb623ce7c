// One scan for the device's port among the serial ports present: the port list
// comes from AIS_UPDATER_PORTS, so the names need not exist (the scan never
// opens a port).

#include "linktesthelpers.h"

#include <QtTest>

using namespace linktest;

// Each slot runs on a fresh link: init starts it with no device on "/dev/before" and cleanup stops
// it, so every row begins from that port name with no device port found yet.
class TestPortScan : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findDeviceComPort_data();
    void findDeviceComPort();
    void bootPortFoundIsNeverCleared();
    void pinnedRun_data();
    void pinnedRun();

private:
    LinkFixture link;
};

void TestPortScan::init()
{
    // "/dev/before" is the name the port keeps whenever a scan finds nothing, as the rows that
    // expect `before` show.
    QVERIFY(link.startWithoutDevice(QStringLiteral("/dev/before")));
}

void TestPortScan::cleanup()
{
    link.stop();
}

// AIS_UPDATER_PORTS holds ";"-separated "name=vendor" entries, and a vendor may carry "@location"
// (see pinnedRun_data). Vendors 0483 and 3A7D count as device ports, while 0484 does not.
void TestPortScan::findDeviceComPort_data()
{
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<int>("budget");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<bool>("expectedFound");
    QTest::addColumn<int>("expectedBudget");
    QTest::addColumn<QStringList>("loggedNames");

    const QString before = QStringLiteral("/dev/before");
    const QString a = QStringLiteral("/dev/a");
    const QString b = QStringLiteral("/dev/b");
    // A call with a positive budget spends exactly one unit whether or not it finds a port: 100
    // becomes 99.
    QTest::newRow("vendor 0483") << QByteArray("/dev/a=0483") << 100 << a << true << 99 << QStringList { a };
    QTest::newRow("vendor 3A7D") << QByteArray("/dev/b=3A7D") << 100 << b << true << 99 << QStringList { b };
    QTest::newRow("vendor 0484 does not match")
        << QByteArray("/dev/c=0484") << 100 << before << false << 99 << QStringList();
    // Both matching ports are logged in list order (a, then b) and each overwrites the port name,
    // so b stays; /dev/c is skipped.
    QTest::newRow("two device ports, the last one stays")
        << QByteArray("/dev/a=0483;/dev/b=3A7D;/dev/c=0484") << 100 << b << true << 99 << QStringList { a, b };
    QTest::newRow("no port at all") << QByteArray("") << 100 << before << false << 99 << QStringList();
    // A budget of 1 still scans and drops to 0. A budget of 0 or -1 neither scans nor changes, so
    // the port keeps its old name and nothing is logged.
    QTest::newRow("last unit of the budget") << QByteArray("/dev/a=0483") << 1 << a << true << 0 << QStringList { a };
    QTest::newRow("budget spent") << QByteArray("/dev/a=0483") << 0 << before << false << 0 << QStringList();
    QTest::newRow("budget below zero") << QByteArray("/dev/a=0483") << -1 << before << false << -1 << QStringList();
}

void TestPortScan::findDeviceComPort()
{
    QFETCH(QByteArray, ports);
    QFETCH(int, budget);
    QFETCH(QString, expectedName);
    QFETCH(bool, expectedFound);
    QFETCH(int, expectedBudget);
    QFETCH(QStringList, loggedNames);
    qputenv("AIS_UPDATER_PORTS", ports);
    Transceiver &transceiver = link.transceiver();
    // The budget is passed by reference and counted down by findDeviceComPort itself.
    int32_t scansLeft = budget;
    const int logBefore = link.logSize();

    const ExchangeResult look = transceiver.findDeviceComPort(scansLeft);

    QCOMPARE(QString::fromStdString(transceiver.port().portName()), expectedName);
    QCOMPARE(transceiver.devicePortFound(), expectedFound);
    QCOMPARE(look.ok, expectedFound);
    // The reason is empty on success and "no update port found" on every failure, including the
    // rows where the budget was already spent.
    QCOMPARE(look.reason, expectedFound ? std::string() : std::string("no update port found"));
    QCOMPARE(scansLeft, expectedBudget);
    QStringList expectedLog;
    for (const QString &name : loggedNames)
        expectedLog << QStringLiteral("port name for update: ") + name;
    QCOMPARE(link.logSince(logBefore), expectedLog);
    // The scan only reads the list and never opens a port, which is why made-up names like
    // "/dev/a" work.
    QVERIFY(!transceiver.port().isOpen());
}

// Once a device port has been seen, an unplugged device does not make the
// road look again: the name found stays on the port, and no look is spent.
void TestPortScan::bootPortFoundIsNeverCleared()
{
    Transceiver &transceiver = link.transceiver();
    int32_t scansLeft = 100;
    qputenv("AIS_UPDATER_PORTS", "/dev/a=3A7D");
    // This first successful look is the only one that costs budget: 100 becomes 99.
    QVERIFY(transceiver.findDeviceComPort(scansLeft).ok);
    QVERIFY(transceiver.devicePortFound());

    // Neither an empty list nor a non-matching vendor clears the found state. Both calls still
    // report ok without spending a look.
    for (const QByteArray &ports : { QByteArray(""), QByteArray("/dev/c=0484") }) {
        qputenv("AIS_UPDATER_PORTS", ports);
        QVERIFY(transceiver.findDeviceComPort(scansLeft).ok);
        QVERIFY(transceiver.devicePortFound());
    }
    QCOMPARE(scansLeft, 99);
    QCOMPARE(transceiver.port().portName(), std::string("/dev/a"));
}

// A run pinned to one port asks only it, takes the bootloader on its USB
// location (or the one new port without locations), and looks for the update
// port on its location too: never on the other transceiver beside it.
void TestPortScan::pinnedRun_data()
{
    QTest::addColumn<QString>("pinned");
    QTest::addColumn<QByteArray>("atDetection");
    QTest::addColumn<QByteArray>("afterBoot");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<int>("bootOutcome");
    QTest::addColumn<QString>("bootPort");
    QTest::addColumn<QString>("updatePort");

    const QString a = QStringLiteral("/dev/a");
    const QString b = QStringLiteral("/dev/b");
    // The outcome is carried as an int so the data table can hold it in a plain column.
    const int found = int(BootloaderPortChoice::Outcome::Found);
    QTest::newRow("unpinned: every device port, the last one")
        << QString() << QByteArray("/dev/a=0483@1-1;/dev/b=0483@1-2") << QByteArray("/dev/a=0483@1-1;/dev/b=0483@1-2")
        << QStringList { a, b } << found << b << b;
    // The bootloader port is the name that appears at the pinned port's USB location (1-1) after
    // boot. The neighbour at 1-2 is never taken, even though it has the same vendor.
    QTest::newRow("pinned first of two: its location")
        << a << QByteArray("/dev/a=0483@1-1;/dev/b=0483@1-2")
        << QByteArray("/dev/a-boot=0483@1-1;/dev/b=0483@1-2") << QStringList { a } << found
        << QStringLiteral("/dev/a-boot") << QStringLiteral("/dev/a-boot");
    QTest::newRow("pinned second of two: its location")
        << b << QByteArray("/dev/a=0483@1-1;/dev/b=0483@1-2")
        << QByteArray("/dev/a=0483@1-1;/dev/b-boot=0483@1-2") << QStringList { b } << found
        << QStringLiteral("/dev/b-boot") << QStringLiteral("/dev/b-boot");
    // Without locations, the bootloader is the one name absent at detection, "/dev/a-boot".
    // "/dev/b" was already there. The update look is skipped because updatePort is empty.
    QTest::newRow("pinned without locations: the new port")
        << a << QByteArray("/dev/a=0483;/dev/b=0483") << QByteArray("/dev/b=0483;/dev/a-boot=0483") << QStringList { a }
        << found << QStringLiteral("/dev/a-boot") << QString();
    // Two new names (c and d) with no locations give Ambiguous. That result is lasting, and its
    // reason is checked for the no-location message.
    QTest::newRow("pinned without locations: two new ports")
        << a << QByteArray("/dev/a=0483;/dev/b=0483") << QByteArray("/dev/c=0483;/dev/d=0483") << QStringList { a }
        << int(BootloaderPortChoice::Outcome::Ambiguous) << QString() << QString();
    // A pinned name missing from the list leaves nothing to ask and gives NotYet, which is neither
    // ok nor lasting.
    QTest::newRow("pinned port not listed") << QStringLiteral("/dev/z") << QByteArray("/dev/a=0483@1-1")
                                            << QByteArray("/dev/a=0483@1-1") << QStringList()
                                            << int(BootloaderPortChoice::Outcome::NotYet) << QString() << QString();
}

void TestPortScan::pinnedRun()
{
    QFETCH(QString, pinned);
    QFETCH(QByteArray, atDetection);
    QFETCH(QByteArray, afterBoot);
    QFETCH(QStringList, asked);
    QFETCH(int, bootOutcome);
    QFETCH(QString, bootPort);
    QFETCH(QString, updatePort);
    Transceiver &transceiver = link.transceiver();
    transceiver.pinToPort(pinned);

    qputenv("AIS_UPDATER_PORTS", atDetection);
    QStringList askedNames;
    // Only the pinned port is asked when one is pinned. Unpinned, every device port in the list is
    // asked, in order.
    for (const PortInfo &info : transceiver.devicePortsToAsk())
        askedNames << info.portName;
    QCOMPARE(askedNames, asked);

    qputenv("AIS_UPDATER_PORTS", afterBoot);
    int32_t scansLeft = 1;
    const ExchangeResult boot = transceiver.findBootloaderPort(scansLeft);
    // Each findBootloaderPort call spends its one unit of budget, whatever the outcome.
    QCOMPARE(scansLeft, 0);
    QCOMPARE(boot.ok, bootOutcome == int(BootloaderPortChoice::Outcome::Found));
    QCOMPARE(boot.lasting, bootOutcome == int(BootloaderPortChoice::Outcome::Ambiguous));
    if (boot.ok)
        QCOMPARE(QString::fromStdString(transceiver.port().portName()), bootPort);
    if (boot.lasting)
        QVERIFY2(QString::fromStdString(boot.reason).endsWith(
                     QStringLiteral("none has a USB location to tell which is this device's")),
                 boot.reason.c_str());

    // The update port of a run that sent no boot command (the modem needed no
    // image): looked for on the pinned port's location.
    if (!updatePort.isEmpty()) {
        RecordedLog log;
        // A second transceiver with its own log shares the fixture's waits. It has sent no boot
        // command, so its update-port look depends only on its pin and the detection list.
        Transceiver updateLook(log, link.waits);
        updateLook.pinToPort(pinned);
        // The same order as the first transceiver: first ask under the detection list, then scan
        // under the list seen after boot.
        qputenv("AIS_UPDATER_PORTS", atDetection);
        (void)updateLook.devicePortsToAsk();
        qputenv("AIS_UPDATER_PORTS", afterBoot);
        int32_t updateScans = 1;
        QVERIFY(updateLook.findDeviceComPort(updateScans).ok);
        QCOMPARE(QString::fromStdString(updateLook.port().portName()), updatePort);
    }
}

// The Q_OBJECT class is declared in this .cpp, so its moc output must be included here.
QTEST_GUILESS_MAIN(TestPortScan)
#include "test_portscan.moc"
