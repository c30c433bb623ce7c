// The program's own port listing on Linux, as a user's machine runs it (no
// AIS_UPDATER_PORTS): Qt's list of the system's serial ports with their USB
// vendor identifiers (libudev), and the USB location read from sysfs, against
// USB devices emulated by umockdev as the kernel and udev show them.

#include "usbbed.h"

#include "link/portenumerator.h"

#include <QProcess>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int kProgramBoundMs = 60000;

struct Listed
{
    QString portName;
    int vendorId = 0;
    QString location;
    bool devicePort = false;

    bool operator==(const Listed &other) const
    {
        return portName == other.portName && vendorId == other.vendorId && location == other.location
            && devicePort == other.devicePort;
    }
};

using Devices = QList<UsbSerialDevice>;
using Listing = QList<Listed>;

QList<Listed> listedNow()
{
    QList<Listed> listed;
    for (const PortInfo &port : cPortEnumerator::getPorts())
        listed << Listed { port.portName, port.vendorID, port.location, isDevicePort(port) };
    std::sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) { return a.portName < b.portName; });
    return listed;
}

} // namespace

Q_DECLARE_METATYPE(Listed)

namespace QTest {
template<> inline char *toString(const Listed &port)
{
    return qstrdup(QStringLiteral("%1 %2 %3 %4")
                       .arg(port.portName, QString::number(port.vendorId, 16), port.location,
                            port.devicePort ? QStringLiteral("device") : QStringLiteral("not the device's"))
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestUsbListing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void systemListing_data();
    void systemListing();
    void listPortsPrintsTheSystemsView();
};

void TestUsbListing::initTestCase()
{
    qunsetenv("AIS_UPDATER_PORTS");
}

void TestUsbListing::systemListing_data()
{
    QTest::addColumn<Devices>("devices");
    QTest::addColumn<Listing>("expected");

    const auto acm = [](const char *location, quint16 vendor, const char *tty) {
        return UsbSerialDevice { QString::fromLatin1(location), vendor, 0x0a01, QString::fromLatin1(tty), true };
    };
    QTest::newRow("transceiver of vendor 3A7D, modem-class port")
        << Devices { acm("1-1.2", 0x3a7d, "ttyACM40") }
        << Listing { { QStringLiteral("/dev/ttyACM40"), 0x3A7D, QStringLiteral("1-1.2"), true } };
    QTest::newRow("transceiver of vendor 0483 behind a USB serial adapter")
        << Devices { acm("1-4", 0x0483, "ttyUSB40") }
        << Listing { { QStringLiteral("/dev/ttyUSB40"), 0x0483, QStringLiteral("1-4"), true } };
    QTest::newRow("serial port of vendor 0484")
        << Devices { acm("1-3", 0x0484, "ttyUSB41") }
        << Listing { { QStringLiteral("/dev/ttyUSB41"), 0x0484, QStringLiteral("1-3"), false } };
    QTest::newRow("two transceivers told apart by their locations")
        << Devices { acm("1-1.2", 0x3a7d, "ttyACM40"), acm("1-1.3", 0x3a7d, "ttyACM41") }
        << Listing { { QStringLiteral("/dev/ttyACM40"), 0x3A7D, QStringLiteral("1-1.2"), true },
                     { QStringLiteral("/dev/ttyACM41"), 0x3A7D, QStringLiteral("1-1.3"), true } };
    QTest::newRow("hub behind a hub on the second bus")
        << Devices { acm("2-1.4.3", 0x3a7d, "ttyACM40") }
        << Listing { { QStringLiteral("/dev/ttyACM40"), 0x3A7D, QStringLiteral("2-1.4.3"), true } };
    // Until udev has been through a new port (its rules, the device rule's
    // access among them), Qt knows no vendor for it: it is not taken yet.
    UsbSerialDevice fresh = acm("1-1.2", 0x3a7d, "ttyACM40");
    fresh.udevProperties = false;
    QTest::newRow("port udev has not been through yet")
        << Devices { fresh } << Listing { { QStringLiteral("/dev/ttyACM40"), 0, QStringLiteral("1-1.2"), false } };
}

void TestUsbListing::systemListing()
{
    QFETCH(Devices, devices);
    QFETCH(Listing, expected);
    UsbBed bed;
    for (const UsbSerialDevice &device : devices)
        bed.plugIn(device);

    QCOMPARE(listedNow(), expected);
}

// What a bench script reads: one transceiver port a line, with its vendor and
// location, and nothing of the other vendor's port between them.
void TestUsbListing::listPortsPrintsTheSystemsView()
{
    UsbBed bed;
    bed.plugIn({ QStringLiteral("1-1.3"), 0x0483, 0x0a01, QStringLiteral("ttyUSB40"), true });
    bed.plugIn({ QStringLiteral("1-1.2"), 0x3a7d, 0x0a01, QStringLiteral("ttyACM40"), true });
    bed.plugIn({ QStringLiteral("1-2"), 0x0484, 0x0a01, QStringLiteral("ttyUSB41"), true });

    QProcess program;
    program.start(QStringLiteral(AIS_UPDATER_BINARY), { QStringLiteral("--list-ports") });
    QVERIFY(program.waitForFinished(kProgramBoundMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(
        lines,
        QStringList({ QStringLiteral("/dev/ttyACM40\t3A7D\t1-1.2"), QStringLiteral("/dev/ttyUSB40\t0483\t1-1.3") }));
}

int main(int argc, char *argv[])
{
    if (!runUnderPreload(argv))
        return 1;
    QCoreApplication application(argc, argv);
    TestUsbListing test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_usblisting.moc"
