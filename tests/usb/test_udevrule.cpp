// The program's udev rule (resources/udev/70-ais-updater.rules) as udev itself
// runs it: `udevadm test` on emulated USB devices shown as the kernel shows
// them (without udev's properties, which udevadm works out with the system's
// own rules), in a sandbox where nothing it writes reaches the machine. The
// transceiver's terminals get the logged-in user's access (the uaccess tag,
// applied by the system's 73-seat-late.rules) and ModemManager's leave; other
// serial ports, and the transceiver's USB device itself, get neither. What
// only a real desktop shows: the access list set on the node for the user of
// the active seat, and ModemManager keeping off.

#include "usbbed.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

constexpr int kUdevadmBoundMs = 60000;
const QString kRule = QStringLiteral(AIS_UDEV_RULE);
const QString kSandbox = QStringLiteral(AIS_UDEV_SANDBOX);
const QString kInstalledRule = QStringLiteral("/run/udev/rules.d/70-ais-updater.rules");
constexpr int kNoNamespace = 77;

struct UdevRun
{
    bool finished = false;
    int exitCode = -1;
    QStringList lines;

    QString property(const QString &name) const
    {
        const QString prefix = name + QLatin1Char('=');
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        return QString();
    }
    // udev's complaints about a rule file start with its path and line.
    QStringList complaintsAbout(const QString &ruleFile) const
    {
        QStringList complaints;
        for (const QString &line : lines) {
            if (line.startsWith(ruleFile + QLatin1Char(':')))
                complaints << line;
        }
        return complaints;
    }
};

UdevRun udevadmTest(const QString &action, const QString &sysfsPath)
{
    QProcess udevadm;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("AIS_PRELOAD"), QString::fromLatin1(preloadLibrary()));
    environment.remove(QStringLiteral("LD_PRELOAD"));
    udevadm.setProcessEnvironment(environment);
    udevadm.setProcessChannelMode(QProcess::MergedChannels);
    udevadm.start(QStringLiteral("sh"),
                  { kSandbox, kRule, QStringLiteral("udevadm"), QStringLiteral("test"),
                    QStringLiteral("--action=") + action, sysfsPath });
    UdevRun run;
    run.finished = udevadm.waitForFinished(kUdevadmBoundMs);
    if (!run.finished)
        udevadm.kill();
    run.exitCode = udevadm.exitStatus() == QProcess::NormalExit ? udevadm.exitCode() : -1;
    run.lines = QString::fromUtf8(udevadm.readAll()).split(QLatin1Char('\n'));
    return run;
}

} // namespace

class TestUdevRule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ruleActsOnTheTransceiverPortsOnly_data();
    void ruleActsOnTheTransceiverPortsOnly();
};

void TestUdevRule::initTestCase()
{
    const QStringList systemFolders { QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"),
                                      QStringLiteral("/sbin") };
    if (QStandardPaths::findExecutable(QStringLiteral("udevadm")).isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("udevadm"), systemFolders).isEmpty())
        QSKIP("udevadm is missing: install udev (scripts/common.sh does) to run the rule as udev does");
}

void TestUdevRule::ruleActsOnTheTransceiverPortsOnly_data()
{
    QTest::addColumn<UsbSerialDevice>("device");
    QTest::addColumn<quint16>("hubVendor"); // a hub at "1-1" with this vendor identifier; 0: none
    QTest::addColumn<QString>("tested"); // "tty", "usb device"
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("actsOnIt");

    const auto port = [](quint16 vendor, const char *tty) {
        return UsbSerialDevice { QStringLiteral("1-1.2"), vendor, 0x0a01, QString::fromLatin1(tty), false };
    };
    const QString tty = QStringLiteral("tty");
    const QString add = QStringLiteral("add");
    QTest::newRow("transceiver of vendor 3A7D, modem-class port")
        << port(0x3a7d, "ttyACM40") << quint16(0) << tty << add << true;
    QTest::newRow("transceiver of vendor 0483 behind a USB serial adapter")
        << port(0x0483, "ttyUSB40") << quint16(0) << tty << add << true;
    QTest::newRow("transceiver's port announced again (change)")
        << port(0x3a7d, "ttyACM40") << quint16(0) << tty << QStringLiteral("change") << true;
    QTest::newRow("serial port of vendor 0484") << port(0x0484, "ttyUSB40") << quint16(0) << tty << add << false;
    QTest::newRow("another vendor's port behind a hub of the transceiver's vendor")
        << port(0x0484, "ttyACM40") << quint16(0x0483) << tty << add << false;
    QTest::newRow("the transceiver's USB device, not its port")
        << port(0x3a7d, "ttyACM40") << quint16(0) << QStringLiteral("usb device") << add << false;
    QTest::newRow("transceiver's port removed")
        << port(0x3a7d, "ttyACM40") << quint16(0) << tty << QStringLiteral("remove") << false;
}

void TestUdevRule::ruleActsOnTheTransceiverPortsOnly()
{
    QFETCH(UsbSerialDevice, device);
    QFETCH(quint16, hubVendor);
    QFETCH(QString, tested);
    QFETCH(QString, action);
    QFETCH(bool, actsOnIt);
    UsbBed bed;
    if (hubVendor)
        bed.plugInHub(QStringLiteral("1-1"), hubVendor);
    const QString ttyPath = bed.plugIn(device);
    const QString usbDevicePath
        = ttyPath.left(ttyPath.indexOf(QStringLiteral("/") + device.location + QLatin1Char(':')));

    const UdevRun run = udevadmTest(action, tested == QStringLiteral("tty") ? ttyPath : usbDevicePath);

    if (run.exitCode == kNoNamespace)
        QSKIP("no mount namespace for udevadm here (it needs root, or user namespaces for a normal user)");
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.lines.join(QLatin1Char('\n'))));
    QVERIFY2(run.lines.contains(QStringLiteral("Reading rules file: ") + kInstalledRule),
             qPrintable(run.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.complaintsAbout(kInstalledRule), QStringList());
    const QString vendor = QString::number(device.vendorId, 16).rightJustified(4, QLatin1Char('0'));
    if (tested == QStringLiteral("tty") && action != QStringLiteral("remove"))
        QCOMPARE(run.property(QStringLiteral("ID_VENDOR_ID")), vendor);
    QCOMPARE(run.property(QStringLiteral("ID_MM_DEVICE_IGNORE")), actsOnIt ? QStringLiteral("1") : QString());
    QCOMPARE(run.property(QStringLiteral("CURRENT_TAGS")).contains(QStringLiteral(":uaccess:")), actsOnIt);
    QCOMPARE(run.lines.contains(QStringLiteral("run: 'uaccess'")), actsOnIt);
}

int main(int argc, char *argv[])
{
    if (!runUnderPreload(argv))
        return 1;
    QCoreApplication application(argc, argv);
    TestUdevRule test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_udevrule.moc"
