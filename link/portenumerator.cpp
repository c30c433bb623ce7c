/*
 * Builds the list of serial ports with their USB vendor identifiers and hub locations, either from
 * the system or, when AIS_UPDATER_PORTS is set, from that variable's items. On Linux each port's
 * location comes from its sysfs device link, cut down to the deepest USB device component.
 * chooseBootloaderPort compares the list taken before the boot command with the current list to
 * find where the bootloader reappeared, preferring a pinned location when there is one.
 */
#include "portenumerator.h"

#include "tracing.h"
#include "windowsports.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

// Windows lists its ports through the setup API itself (windowsports.h).
#ifndef Q_OS_WIN
#include <QSerialPortInfo>
#endif

namespace {

const char kPortListVariable[] = "AIS_UPDATER_PORTS";

// A USB vendor identifier is 16 bits, written in hex as the system shows it.
bool parseVendorId(const QString &text, int *vendorId)
{
    bool ok = false;
    // Read as hex after trimming: " 3a7d " gives 0x3A7D, while "10000" is above 16 bits and is
    // rejected.
    const int value = text.trimmed().toInt(&ok, 16);
    if (!ok || value < 0 || value > 0xFFFF)
        return false;
    *vendorId = value;
    return true;
}

// The last "=" splits the item, so a path may itself contain "=" (or "@");
// a location follows the vendor after "@".
bool parsePortItem(const QString &item, PortInfo *port)
{
    // "/dev/pts/3=0483@1-1.2" splits at its last "=" into the path "/dev/pts/3" and "0483@1-1.2",
    // which then gives the location "1-1.2" and the vendor "0483".
    const int split = item.lastIndexOf(QLatin1Char('='));
    if (split < 0)
        return false;
    port->portName = item.left(split).trimmed();
    QString vendor = item.mid(split + 1);
    const int at = vendor.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        port->location = vendor.mid(at + 1).trimmed();
        vendor.truncate(at);
        // An "@" with nothing after it makes the item malformed; it is not read as an item without
        // a location.
        if (port->location.isEmpty())
            return false;
    }
    // On false the port may be half filled; parsePortList then drops it.
    return !port->portName.isEmpty() && parseVendorId(vendor, &port->vendorID);
}

#ifndef Q_OS_WIN
QString openableName(const QSerialPortInfo &info)
{
    // The full device path (e.g. "/dev/ttyUSB0") is what gets opened, not the short port name.
    return info.systemLocation();
}

// Linux shows a terminal's device under /sys/class/tty/<name>/device; the USB
// device above that interface is where the transceiver is plugged in.
QString systemLocation(const QSerialPortInfo &info)
{
#ifdef Q_OS_LINUX
    const QString device = QStringLiteral("/sys/class/tty/") + info.portName() + QStringLiteral("/device");
    // canonicalFilePath resolves the sysfs link and is empty when there is none; no component then
    // matches, so the location stays empty.
    return usbLocationOfSysfsPath(QFileInfo(device).canonicalFilePath());
#else
    Q_UNUSED(info)
    return QString();
#endif
}

QList<PortInfo> systemPorts()
{
    QList<PortInfo> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.append(PortInfo { openableName(info), info.hasVendorIdentifier() ? int(info.vendorIdentifier()) : 0,
                                systemLocation(info) });
    return ports;
}
#else
QList<PortInfo> systemPorts()
{
    return windowsSerialPorts();
}
#endif

bool containsPort(const QList<PortInfo> &ports, const QString &name)
{
    for (const PortInfo &port : ports) {
        if (port.portName == name)
            return true;
    }
    return false;
}

BootloaderPortChoice lastOnLocation(const QString &location, const QList<PortInfo> &now)
{
    BootloaderPortChoice choice;
    // Every match overwrites the choice, so the last device port on the location in list order
    // wins; with none the outcome stays NotYet.
    for (const PortInfo &port : now) {
        if (isDevicePort(port) && port.location == location) {
            choice.outcome = BootloaderPortChoice::Outcome::Found;
            choice.portName = port.portName;
        }
    }
    return choice;
}

} // namespace

QList<PortInfo> parsePortList(const QString &list)
{
    QList<PortInfo> ports;
    // Empty items such as a trailing ";" are dropped; an empty string gives an empty list.
    const QStringList items = list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        PortInfo port;
        if (parsePortItem(item, &port))
            ports.append(port);
        else
            qCDebug(lcRoad) << kPortListVariable << "item skipped:" << item;
    }
    return ports;
}

QList<PortInfo> cPortEnumerator::getPorts()
{
    // A set but empty variable still replaces the system's list, leaving no ports at all.
    if (qEnvironmentVariableIsSet(kPortListVariable))
        return parsePortList(qEnvironmentVariable(kPortListVariable));
    return systemPorts();
}

bool isDevicePort(const PortInfo &port)
{
    return port.vendorID == kDeviceVendorIdA || port.vendorID == kDeviceVendorIdB;
}

QString usbLocationOfSysfsPath(const QString &canonicalPath)
{
    // "<bus>-<port>[.<port>...]": a USB device; a root hub is "usb<bus>", an
    // interface adds ":<configuration>.<interface>".
    static const QRegularExpression usbDevice(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    const QStringList parts = canonicalPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Scanning from the end takes the deepest match: in
    // ".../usb1/1-1/1-1.2/1-1.2:1.0/tty/ttyUSB0", "ttyUSB0" and "1-1.2:1.0" fail and "1-1.2" is
    // returned.
    for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
        if (usbDevice.match(*part).hasMatch())
            return *part;
    }
    return QString();
}

BootloaderPortChoice chooseBootloaderPort(const PortInfo &pinned, const QList<PortInfo> &beforeBoot,
                                          const QList<PortInfo> &now)
{
    // With a location, beforeBoot is not consulted at all.
    if (!pinned.location.isEmpty())
        return lastOnLocation(pinned.location, now);
    BootloaderPortChoice choice;
    for (const PortInfo &port : now) {
        if (isDevicePort(port) && !containsPort(beforeBoot, port.portName))
            choice.candidates.append(port.portName);
    }
    // Only an ambiguous choice keeps its candidates; the other outcomes clear them.
    if (choice.candidates.size() > 1) {
        choice.outcome = BootloaderPortChoice::Outcome::Ambiguous;
        return choice;
    }
    if (choice.candidates.size() == 1) {
        choice.outcome = BootloaderPortChoice::Outcome::Found;
        choice.portName = choice.candidates.first();
    } else if (containsPort(now, pinned.portName)) {
        choice.outcome = BootloaderPortChoice::Outcome::Found;
        choice.portName = pinned.portName;
    }
    choice.candidates.clear();
    return choice;
}

bool portStillPresent(const QString &portName)
{
#ifdef Q_OS_WIN
    // "COM3" names no file; the system's list knows the port while it is there.
    return windowsPortPresent(portName);
#else
    // Outside Windows the port name is a device path, so the file's existence stands for the
    // port's presence.
    return QFileInfo::exists(portName);
#endif
}
