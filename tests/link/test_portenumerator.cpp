/*
 * Checks the port list code through its free functions and its one scan. parsePortList turns a
 * semicolon-separated text of "path=hex vendor[@location]" items into PortInfo entries, and
 * isDevicePort applies the vendor rule to them. usbLocationOfSysfsPath reduces a sysfs path to a
 * USB hub-port location, and chooseBootloaderPort picks the port a device returns on from two such
 * lists. cPortEnumerator::getPorts is run with AIS_UPDATER_PORTS set, where the rows expect the
 * parsed value alone, and with it unset, where each port is compared with Linux's sysfs. Each test
 * that changes the variable holds a guard that puts it back when the test function returns.
 */
#include "link/portenumerator.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

// The environment variable whose value getPorts is expected to use in place of the machine's
// ports; the tests set it, set it empty and unset it.
const char kVariable[] = "AIS_UPDATER_PORTS";

// Puts the variable back as it was when the test ends, whatever the outcome.
class PortListVariable
{
public:
    // Whether the variable exists is kept apart from its bytes, because qgetenv gives the same
    // empty array for an unset variable and for one set to nothing.
    PortListVariable()
        : wasSet(qEnvironmentVariableIsSet(kVariable))
        , saved(qgetenv(kVariable))
    {
    }
    // QCOMPARE and QVERIFY leave a failing test by returning, so this destructor still runs and
    // the next test sees the environment as it was.
    ~PortListVariable()
    {
        // An unset variable must be unset again, not set empty, because "set but empty" expects no
        // ports while "unset" expects the machine's own.
        if (wasSet)
            qputenv(kVariable, saved);
        else
            qunsetenv(kVariable);
    }

private:
    bool wasSet;
    QByteArray saved;
};

// Reduces ports to their names in list order, so QCOMPARE shows a readable difference against the
// expected names.
QStringList namesOf(const QList<PortInfo> &ports)
{
    QStringList names;
    for (const PortInfo &port : ports)
        names << port.portName;
    return names;
}

// Vendors in the same order as namesOf gives names, so the two expected lists pair up element by
// element.
QList<int> vendorsOf(const QList<PortInfo> &ports)
{
    QList<int> vendors;
    for (const PortInfo &port : ports)
        vendors << port.vendorID;
    return vendors;
}

// The USB vendor identifier the kernel shows for a terminal, read straight from
// sysfs: the idVendor of the nearest USB device above it; 0 off USB.
int kernelVendorOf(const QString &ttyName)
{
    // canonicalFilePath resolves the tty's device link to its real place under /sys/devices; a
    // terminal without such a link gives an empty string, the loop never runs and the result is 0.
    QString dir
        = QFileInfo(QStringLiteral("/sys/class/tty/") + ttyName + QStringLiteral("/device")).canonicalFilePath();
    // Walks up one directory at a time and stops once the path leaves /sys/: "/sys/devices" has
    // "/sys" as its parent, which fails the test.
    while (dir.startsWith(QStringLiteral("/sys/"))) {
        // The first directory above the terminal that has an idVendor file is taken as its USB
        // device; directories without one are passed over.
        QFile id(dir + QStringLiteral("/idVendor"));
        if (id.open(QIODevice::ReadOnly))
            return id.readAll().trimmed().toInt(nullptr, 16);
        // path() drops the last component, e.g. ".../1-1.2/1-1.2:1.0" becomes ".../1-1.2".
        dir = QFileInfo(dir).path();
    }
    return 0;
}

} // namespace

// Each slot named with _data fills the table that the slot of the same name without it is run
// against, once per row.
class TestPortEnumerator : public QObject
{
    Q_OBJECT

private slots:
    void parsePortList_data();
    void parsePortList();
    void portListLocations_data();
    void portListLocations();
    void usbLocationOfSysfsPath_data();
    void usbLocationOfSysfsPath();
    void chooseBootloaderPort_data();
    void chooseBootloaderPort();
    void variableReplacesTheSystemList_data();
    void variableReplacesTheSystemList();
    void withoutTheVariableTheListIsNotItsOwn();
    void systemPortsAreTheKernelsTerminals();
    void matchingRule_data();
    void matchingRule();
};

void TestPortEnumerator::parsePortList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("vendors");

    const QString pts7 = QStringLiteral("/dev/pts/7");
    const QString pts9 = QStringLiteral("/dev/pts/9");

    // Each row gives the list text and the names and vendors expected in the same order; vendors
    // are read as hex.
    QTest::newRow("one pseudo-terminal") << QStringLiteral("/dev/pts/7=0483") << QStringList { pts7 }
                                         << QList<int> { 0x0483 };
    // Ports come out in the order the list gives them, not sorted by name.
    QTest::newRow("two ports keep their order") << QStringLiteral("/dev/pts/9=3A7D;/dev/pts/7=0483")
                                                << QStringList { pts9, pts7 } << QList<int> { 0x3A7D, 0x0483 };
    QTest::newRow("Windows port name, lower-case hex")
        << QStringLiteral("COM7=3a7d") << QStringList { QStringLiteral("COM7") } << QList<int> { 0x3A7D };
    // A "0x" prefix before the hex digits is accepted.
    QTest::newRow("hex with 0x") << QStringLiteral("/dev/pts/7=0x0483") << QStringList { pts7 }
                                 << QList<int> { 0x0483 };
    QTest::newRow("vendor zero") << QStringLiteral("/dev/ttyS0=0") << QStringList { QStringLiteral("/dev/ttyS0") }
                                 << QList<int> { 0 };
    QTest::newRow("blanks around path and vendor")
        << QStringLiteral(" /dev/pts/7 = 0483 ") << QStringList { pts7 } << QList<int> { 0x0483 };
    // The item splits at its last '=': "/tmp/a=b=0483" gives path "/tmp/a=b" and vendor 0x0483.
    QTest::newRow("path containing an equals sign")
        << QStringLiteral("/tmp/a=b=0483") << QStringList { QStringLiteral("/tmp/a=b") } << QList<int> { 0x0483 };
    // A null list gives an empty result, not an error.
    QTest::newRow("empty list") << QString() << QStringList() << QList<int>();
    // Empty items between separators are skipped and the valid item is still parsed.
    QTest::newRow("empty items") << QStringLiteral(";/dev/pts/7=0483;;") << QStringList { pts7 }
                                 << QList<int> { 0x0483 };
    // A malformed item is dropped alone; the rest of the list still counts.
    QTest::newRow("item without equals sign")
        << QStringLiteral("/dev/pts/9;/dev/pts/7=0483") << QStringList { pts7 } << QList<int> { 0x0483 };
    QTest::newRow("bad hex") << QStringLiteral("/dev/pts/9=04G3;/dev/pts/7=0483") << QStringList { pts7 }
                             << QList<int> { 0x0483 };
    // An item with no path is dropped like any other malformed one.
    QTest::newRow("empty path") << QStringLiteral("=0483;/dev/pts/7=0483") << QStringList { pts7 }
                                << QList<int> { 0x0483 };
    // Blanks are trimmed before the path is checked, so a path of spaces counts as empty.
    QTest::newRow("blank path") << QStringLiteral("  =0483") << QStringList() << QList<int>();
    QTest::newRow("empty vendor") << QStringLiteral("/dev/pts/9=;/dev/pts/7=0483") << QStringList { pts7 }
                                  << QList<int> { 0x0483 };
    // The vendor must fit in 16 bits: 0x10483 is above 0xFFFF, so the item is dropped.
    QTest::newRow("vendor beyond 16 bits") << QStringLiteral("/dev/pts/9=10483") << QStringList() << QList<int>();
    QTest::newRow("negative vendor") << QStringLiteral("/dev/pts/9=-1") << QStringList() << QList<int>();
    // ";=;" holds two empty items and one with neither path nor vendor, so nothing is left.
    QTest::newRow("only separators") << QStringLiteral(";=;") << QStringList() << QList<int>();
}

void TestPortEnumerator::parsePortList()
{
    QFETCH(QString, list);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, vendors);

    // The leading "::" calls the free function, which the slot of the same name would otherwise
    // hide.
    const QList<PortInfo> ports = ::parsePortList(list);
    QCOMPARE(namesOf(ports), names);
    QCOMPARE(vendorsOf(ports), vendors);
}

void TestPortEnumerator::variableReplacesTheSystemList_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("two ports") << QByteArray("/dev/pts/7=0483;/dev/pts/8=0")
                               << QStringList { QStringLiteral("/dev/pts/7"), QStringLiteral("/dev/pts/8") };
    // A variable that is set but empty gives no ports; its being set is enough to leave the
    // machine's ports out.
    QTest::newRow("set but empty") << QByteArray() << QStringList();
    // Only malformed items likewise give an empty list; the machine's ports are not used as a
    // fallback.
    QTest::newRow("only malformed items") << QByteArray("garbage") << QStringList();
}

void TestPortEnumerator::variableReplacesTheSystemList()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, names);

    // The guard is made before the variable is changed, so that it saves the value as it was.
    PortListVariable restore;
    qputenv(kVariable, value);
    QCOMPARE(namesOf(cPortEnumerator::getPorts()), names);
}

// The variable is read at every scan: once it is gone, its ports are too.
void TestPortEnumerator::withoutTheVariableTheListIsNotItsOwn()
{
    PortListVariable restore;
    // A path no device has, so the only way it can appear in the scan is through the variable.
    const QString fake = QStringLiteral("/dev/ais-updater-stand-in");
    // encodeName gives the path in the local 8-bit encoding that the environment holds, and
    // "=0483" follows it.
    qputenv(kVariable, QFile::encodeName(fake) + "=0483");
    QCOMPARE(namesOf(cPortEnumerator::getPorts()), QStringList { fake });

    qunsetenv(kVariable);
    // Once the variable is unset the next scan must drop the name, so the earlier result cannot
    // have been kept between calls.
    QVERIFY(!namesOf(cPortEnumerator::getPorts()).contains(fake));
}

// Without the variable the list is the machine's serial ports: each one a
// terminal the kernel knows, named by the path it is opened by, with the USB
// vendor identifier the kernel shows for it.
void TestPortEnumerator::systemPortsAreTheKernelsTerminals()
{
#ifndef Q_OS_LINUX
    QSKIP("the kernel's view of the ports is read from Linux's sysfs");
#else
    PortListVariable restore;
    // Unset so that getPorts has to scan the machine.
    qunsetenv(kVariable);

    const QList<PortInfo> ports = cPortEnumerator::getPorts();
    // With no ports the loop would check nothing, so the test is skipped rather than passing.
    if (ports.isEmpty())
        QSKIP("this machine has no serial port to compare");
    for (const PortInfo &port : ports) {
        QVERIFY2(port.portName.startsWith(QStringLiteral("/dev/")), qPrintable(port.portName));
        struct stat info;
        // stat follows the name as it is opened and must succeed before its type can be checked.
        QCOMPARE(::stat(QFile::encodeName(port.portName).constData(), &info), 0);
        QVERIFY2(S_ISCHR(info.st_mode), qPrintable(port.portName));
        // mid(5) drops "/dev/", e.g. "/dev/ttyUSB0" gives "ttyUSB0", the name the kernel lists
        // under /sys/class/tty.
        const QString ttyName = port.portName.mid(5);
        QVERIFY2(QFileInfo::exists(QStringLiteral("/sys/class/tty/") + ttyName), qPrintable(port.portName));
        // A terminal that is not on USB is expected to carry vendor 0, as kernelVendorOf returns.
        QCOMPARE(port.vendorID, kernelVendorOf(ttyName));
    }
#endif
}

void TestPortEnumerator::matchingRule_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("device");

    // Only 0x0483 and 0x3A7D are expected to match; their neighbours 0x0484 and 0x3A7C do not, so
    // the rule is an exact match and not a range.
    QTest::newRow("vendor 0483") << QStringLiteral("COM7=0483") << true;
    QTest::newRow("vendor 3A7D") << QStringLiteral("COM7=3A7D") << true;
    QTest::newRow("vendor 0484") << QStringLiteral("COM7=0484") << false;
    QTest::newRow("vendor 3A7C") << QStringLiteral("COM7=3A7C") << false;
    // Vendor 0, the value a port off USB has, never matches.
    QTest::newRow("no vendor") << QStringLiteral("COM1=0") << false;
    // 1155 is 0x0483 in decimal; the list gives identifiers in hex, so this is 0x1155.
    QTest::newRow("vendor 1155 is not hex 0483") << QStringLiteral("COM7=1155") << false;
}

void TestPortEnumerator::matchingRule()
{
    QFETCH(QString, item);
    QFETCH(bool, device);

    const QList<PortInfo> ports = ::parsePortList(item);
    // The size is checked before first(), so that a row whose item was dropped fails here instead
    // of reading an empty list.
    QCOMPARE(ports.size(), 1);
    QCOMPARE(isDevicePort(ports.first()), device);
}

void TestPortEnumerator::portListLocations_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("locations");

    const QString a = QStringLiteral("/dev/a");
    // An item without '@' has a null location.
    QTest::newRow("no location") << QStringLiteral("/dev/a=0483") << QStringList { a } << QStringList { QString() };
    QTest::newRow("hub port path") << QStringLiteral("/dev/a=0483@1-1.2") << QStringList { a }
                                   << QStringList { QStringLiteral("1-1.2") };
    // Items with and without a location can stand in the same list.
    QTest::newRow("old and new items mixed")
        << QStringLiteral("/dev/a=0483@3-2;/dev/b=3A7D") << QStringList { a, QStringLiteral("/dev/b") }
        << QStringList { QStringLiteral("3-2"), QString() };
    // The '@' that starts the location is the one after the vendor: "/tmp/x@y=0483@2-4" gives path
    // "/tmp/x@y" and location "2-4".
    QTest::newRow("path with an at sign") << QStringLiteral("/tmp/x@y=0483@2-4") << QStringList { QStringLiteral("/tmp/x@y") }
                                          << QStringList { QStringLiteral("2-4") };
    // An '@' with nothing after it makes the whole item malformed, so only /dev/b is left.
    QTest::newRow("empty location is malformed") << QStringLiteral("/dev/a=0483@;/dev/b=0483")
                                                 << QStringList { QStringLiteral("/dev/b") } << QStringList { QString() };
    // A bad vendor drops the item even when a location follows it.
    QTest::newRow("bad vendor before a location") << QStringLiteral("/dev/a=04G3@1-1") << QStringList() << QStringList();
}

void TestPortEnumerator::portListLocations()
{
    QFETCH(QString, list);
    QFETCH(QStringList, names);
    QFETCH(QStringList, locations);

    const QList<PortInfo> ports = ::parsePortList(list);
    QCOMPARE(namesOf(ports), names);
    QStringList seen;
    for (const PortInfo &port : ports)
        seen << port.location;
    QCOMPARE(seen, locations);
}

void TestPortEnumerator::usbLocationOfSysfsPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("location");

    // The location is the bus-port chain of the USB device that holds the interface:
    // ".../1-1.2/1-1.2:1.0/ttyUSB0" gives "1-1.2".
    QTest::newRow("ttyUSB under its interface")
        << QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0")
        << QStringLiteral("1-1.2");
    QTest::newRow("ttyACM interface") << QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb3/3-4/3-4:1.0")
                                      << QStringLiteral("3-4");
    // Every hop of a hub chain is kept: "2-1.4.3", not just its last port.
    QTest::newRow("deep hub chain") << QStringLiteral("/sys/devices/x/usb2/2-1/2-1.4/2-1.4.3/2-1.4.3:1.2")
                                    << QStringLiteral("2-1.4.3");
    // A path with no USB device in it gives an empty location.
    QTest::newRow("not on USB") << QStringLiteral("/sys/devices/pnp0/00:04/tty/ttyS0") << QString();
    QTest::newRow("nothing resolved") << QString() << QString();
}

void TestPortEnumerator::usbLocationOfSysfsPath()
{
    QFETCH(QString, path);
    QFETCH(QString, location);
    QCOMPARE(::usbLocationOfSysfsPath(path), location);
}

void TestPortEnumerator::chooseBootloaderPort_data()
{
    // pinned is the single port chosen for the device, before the list taken before its restart,
    // and now the list taken after it.
    QTest::addColumn<QString>("pinned");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("now");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("chosen");

    // Outcomes are kept as int so that the column needs no metatype of its own.
    const int found = int(BootloaderPortChoice::Outcome::Found);
    const int notYet = int(BootloaderPortChoice::Outcome::NotYet);
    const int ambiguous = int(BootloaderPortChoice::Outcome::Ambiguous);
    // With a location the port is matched by location alone: /dev/c now sits at 1-2, so it is
    // chosen although its name is new.
    QTest::newRow("same location, new name")
        << QStringLiteral("/dev/a=0483@1-2") << QStringLiteral("/dev/a=0483@1-2;/dev/b=0483@1-3")
        << QStringLiteral("/dev/b=0483@1-3;/dev/c=0483@1-2") << found << QStringLiteral("/dev/c");
    // A new port at another location belongs to some other device, so the choice is NotYet.
    QTest::newRow("another device's new port is not ours")
        << QStringLiteral("/dev/a=0483@1-2") << QStringLiteral("/dev/a=0483@1-2")
        << QStringLiteral("/dev/d=0483@1-3") << notYet << QString();
    QTest::newRow("location, bootloader not back yet")
        << QStringLiteral("/dev/a=0483@1-2") << QStringLiteral("/dev/a=0483@1-2") << QString() << notYet << QString();
    // A port at the pinned location whose vendor fails isDevicePort is not taken.
    QTest::newRow("location on a port of another vendor")
        << QStringLiteral("/dev/a=0483@1-2") << QString() << QStringLiteral("/dev/x=1234@1-2") << notYet << QString();
    // Without a location, the one port in now that was not in before is chosen: /dev/c.
    QTest::newRow("no location, one new port")
        << QStringLiteral("/dev/a=0483") << QStringLiteral("/dev/a=0483;/dev/b=0483")
        << QStringLiteral("/dev/b=0483;/dev/c=0483") << found << QStringLiteral("/dev/c");
    // Two new ports cannot be told apart, so the outcome is Ambiguous and both are listed as
    // candidates.
    QTest::newRow("no location, two new ports")
        << QStringLiteral("/dev/a=0483") << QStringLiteral("/dev/a=0483")
        << QStringLiteral("/dev/c=0483;/dev/d=3A7D") << ambiguous << QString();
    // No new port, but the pinned name is present again, so it is chosen.
    QTest::newRow("no location, back on the same name")
        << QStringLiteral("/dev/a=0483") << QStringLiteral("/dev/a=0483;/dev/b=0483")
        << QStringLiteral("/dev/a=0483;/dev/b=0483") << found << QStringLiteral("/dev/a");
    // The pinned port is gone and nothing new has appeared, so the caller is expected to look
    // again.
    QTest::newRow("no location, nothing yet")
        << QStringLiteral("/dev/a=0483") << QStringLiteral("/dev/a=0483;/dev/b=0483") << QStringLiteral("/dev/b=0483")
        << notYet << QString();
}

void TestPortEnumerator::chooseBootloaderPort()
{
    QFETCH(QString, pinned);
    QFETCH(QString, before);
    QFETCH(QString, now);
    QFETCH(int, outcome);
    QFETCH(QString, chosen);

    const BootloaderPortChoice choice
        = ::chooseBootloaderPort(::parsePortList(pinned).first(), ::parsePortList(before), ::parsePortList(now));
    QCOMPARE(int(choice.outcome), outcome);
    QCOMPARE(choice.portName, chosen);
    // Candidates are checked only for the one Ambiguous row, whose new ports are /dev/c and /dev/d
    // in that order.
    if (outcome == int(BootloaderPortChoice::Outcome::Ambiguous))
        QCOMPARE(choice.candidates, (QStringList { QStringLiteral("/dev/c"), QStringLiteral("/dev/d") }));
}

// Makes a QCoreApplication with no GUI for the test object to run under.
QTEST_GUILESS_MAIN(TestPortEnumerator)
#include "test_portenumerator.moc"
