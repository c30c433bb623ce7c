// The USB vendor and location of a Windows port from what the setup API says
// of its device node and the nodes above it. The strings are as Windows shows them in
// the device manager's details for a USB serial device in its application
// (a composite device's interface) and in its bootloader (a plain device).

#include "link/windowsports.h"

#include <QtTest>

// QTest::addColumn needs a metatype for the column type; the one for QList<DeviceNodeIds> is built
// on this declaration.
Q_DECLARE_METATYPE(DeviceNodeIds)

namespace {

// A location path whose last hops are USB(...) entries; the rows expect it back as the location.
const QString kPciPath = QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)");
// A location path with no USB(...) hop; the rows expect it to be passed over when a path with one
// is also given.
const QString kAcpiPath = QStringLiteral("ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)");

// Builds one node from its instance id, its location paths and its location information; each list
// starts at the port's node and goes on through its parents.
DeviceNodeIds node(const char *instanceId, const QStringList &paths = {}, const char *information = "")
{
    return { QString::fromLatin1(instanceId), paths, QString::fromLatin1(information) };
}

} // namespace

class TestWindowsPorts : public QObject
{
    Q_OBJECT

private slots:
    void locationOfPort_data();
    void locationOfPort();
    void vendorOfPort_data();
    void vendorOfPort();
};

void TestWindowsPorts::locationOfPort_data()
{
    QTest::addColumn<QList<DeviceNodeIds>>("nodes");
    QTest::addColumn<QString>("location");

    // The interface node (MI_00) is passed over: the location comes from its device's path,
    // without the "#USBMI(0)" hop that the interface's own path has.
    QTest::newRow("application: composite device's serial interface") << QList<DeviceNodeIds> {
        node("USB\\VID_0483&PID_5740&MI_00\\7&1C2D3E4F&0&0000", { kPciPath + QStringLiteral("#USBMI(0)") }),
        node("USB\\VID_0483&PID_5740\\6&2A3F1B2C&0&3", { kPciPath }, "Port_#0003.Hub_#0001"),
        node("USB\\ROOT_HUB30\\4&1B2C3D4E&0&0"),
    } << kPciPath;
    // The bootloader's plain device at the same hub port is expected to give the same location as
    // the application's interface, so the two can be matched.
    QTest::newRow("bootloader on the same hub port: plain device, another product") << QList<DeviceNodeIds> {
        node("USB\\VID_0483&PID_DF11\\6&2A3F1B2C&0&3", { kPciPath }, "Port_#0003.Hub_#0001"),
        node("USB\\ROOT_HUB30\\4&1B2C3D4E&0&0"),
    } << kPciPath;
    // A path through a hub is kept whole, every hop included.
    QTest::newRow("behind a hub: every hop kept") << QList<DeviceNodeIds> { node(
        "USB\\VID_3A7D&PID_0001\\7&3B4C5D6E&0&4", { QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)") }) }
                                                  << QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)");
    // Of the paths one node gives, the one with a USB hop is expected, even when it is listed
    // second.
    QTest::newRow("ACPI path without a USB hop listed first")
        << QList<DeviceNodeIds> { node("USB\\VID_0483&PID_5740\\6&2A3F1B2C&0&3", { kAcpiPath, kPciPath }) } << kPciPath;
    // A node of the vendor's own bus has no location; the USB device above it supplies one.
    QTest::newRow("vendor's own bus below the USB device") << QList<DeviceNodeIds> {
        node("FTDIBUS\\VID_0403+PID_6001+A12345\\0000"),
        node("USB\\VID_0403&PID_6001\\A12345", { kPciPath }, "Port_#0003.Hub_#0001"),
    } << kPciPath;
    // With no location path, an instance suffix that contains '&' is expected as the location
    // itself: "6&2A3F1B2C&0&3".
    QTest::newRow("no location path: the instance Windows made from hub and port") << QList<DeviceNodeIds> {
        node("USB\\VID_0483&PID_5740&MI_00\\7&1C2D3E4F&0&0000"),
        node("USB\\VID_0483&PID_5740\\6&2A3F1B2C&0&3", {}, "Port_#0003.Hub_#0001"),
    } << QStringLiteral("6&2A3F1B2C&0&3");
    // A serial-number suffix names the device, not the port, so the expected location is the
    // parent's instance id, "#", and the number from "Port_#0003": 3.
    QTest::newRow("no location path, a serial number: parent hub and port") << QList<DeviceNodeIds> {
        node("USB\\VID_0483&PID_5740\\205F34A85741", {}, "Port_#0003.Hub_#0001"),
        node("USB\\ROOT_HUB30\\4&1B2C3D4E&0&0"),
    } << QStringLiteral("USB\\ROOT_HUB30\\4&1B2C3D4E&0&0#3");
    // A serial number with no port in the location information gives no location.
    QTest::newRow("serial number and no hub port: unknown") << QList<DeviceNodeIds> {
        node("USB\\VID_0483&PID_5740\\205F34A85741"),
        node("USB\\ROOT_HUB30\\4&1B2C3D4E&0&0"),
    } << QString();
    // A port number with no parent node to put it under gives no location either.
    QTest::newRow("serial number, no parent: unknown")
        << QList<DeviceNodeIds> { node("USB\\VID_0483&PID_5740\\205F34A85741", {}, "Port_#0003.Hub_#0001") }
        << QString();
    // Letter case is kept as the node gives it.
    QTest::newRow("lower-case instance id")
        << QList<DeviceNodeIds> { node("usb\\vid_0483&pid_5740\\6&2a3f1b2c&0&3", { kPciPath.toLower() }) }
        << kPciPath.toLower();
    // A node that is not on USB gives an empty location even though it has a path.
    QTest::newRow("serial card on the mainboard: not USB") << QList<DeviceNodeIds> {
        node("ACPI\\PNP0501\\1", { QStringLiteral("ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)") }),
        node("ACPI\\PNP0A08\\0")
    } << QString();
    // An interface whose device node is not in the list gives no location.
    QTest::newRow("interface alone, its device not reached") << QList<DeviceNodeIds> {
        node("USB\\VID_0483&PID_5740&MI_02\\7&1C2D3E4F&0&0002", { kPciPath + QStringLiteral("#USBMI(2)") })
    } << QString();
    QTest::newRow("nothing known") << QList<DeviceNodeIds> {} << QString();
}

void TestWindowsPorts::locationOfPort()
{
    QFETCH(QList<DeviceNodeIds>, nodes);
    QFETCH(QString, location);
    // Each row's nodes are passed in order, from the port's own node up.
    QCOMPARE(usbLocationOfDeviceNodes(nodes), location);
}

void TestWindowsPorts::vendorOfPort_data()
{
    QTest::addColumn<QList<DeviceNodeIds>>("nodes");
    QTest::addColumn<int>("vendor");

    // The vendor is the four hex digits after "VID_" in the instance id.
    QTest::newRow("plain device") << QList<DeviceNodeIds> { node("USB\\VID_3A7D&PID_0001\\7&3B4C5D6E&0&4") } << 0x3A7D;
    QTest::newRow("composite device's interface")
        << QList<DeviceNodeIds> { node("USB\\VID_0483&PID_5740&MI_00\\7&1C2D3E4F&0&0000"),
                                  node("USB\\VID_0483&PID_5740\\6&2A3F1B2C&0&3") }
        << 0x0483;
    // The vendor's own bus separates its fields with '+', yet VID_0403 is still read from it.
    QTest::newRow("vendor's own bus") << QList<DeviceNodeIds> { node("FTDIBUS\\VID_0403+PID_6001+A12345\\0000"),
                                                                node("USB\\VID_0403&PID_6001\\A12345") }
                                      << 0x0403;
    QTest::newRow("lower-case digits") << QList<DeviceNodeIds> { node("USB\\VID_3a7d&PID_0001\\5&1") } << 0x3A7D;
    // A node without a vendor is passed over and its parent's vendor is used; no vendor rule
    // filters the value here.
    QTest::newRow("vendor found above a node without one")
        << QList<DeviceNodeIds> { node("SWD\\MSSERIAL\\1"), node("USB\\VID_0484&PID_0001\\5&1") } << 0x0484;
    QTest::newRow("serial card on the mainboard")
        << QList<DeviceNodeIds> { node("ACPI\\PNP0501\\1"), node("ACPI\\PNP0A08\\0") } << 0;
    // Exactly four hex digits are needed: "VID_483" gives 0.
    QTest::newRow("three hex digits only") << QList<DeviceNodeIds> { node("USB\\VID_483&PID_5740\\5&1") } << 0;
    QTest::newRow("nothing known") << QList<DeviceNodeIds> {} << 0;
}

void TestWindowsPorts::vendorOfPort()
{
    QFETCH(QList<DeviceNodeIds>, nodes);
    QFETCH(int, vendor);
    QCOMPARE(vendorIdOfDeviceNodes(nodes), vendor);
}

// No application object is made; the functions tested read only the lists they are given.
QTEST_APPLESS_MAIN(TestWindowsPorts)
#include "test_windowsports.moc"
