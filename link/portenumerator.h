#pragma once

// The serial ports present now, each with its USB vendor identifier. The
// transceiver is recognised by that identifier alone; the port name is whatever
// the serial port is opened by.
//
// Each port also carries its USB location, the hub port path the device is
// plugged into ("1-1.2" on Linux): a transceiver that restarts into its
// bootloader may come back under another port name, but on the same location.
// It is empty where the system gives none.
//
// AIS_UPDATER_PORTS ("PATH=VID;PATH=VID", VID in hex, each item optionally
// "PATH=VID@LOCATION") replaces the system's list, so that the simulated
// transceiver on a pseudo-terminal can stand in for the device.

#include <QList>
#include <QString>
#include <QStringList>

struct PortInfo
{
    QString portName;
    int vendorID = 0;
    QString location;
};

inline constexpr int kDeviceVendorIdA = 0x3A7D;
inline constexpr int kDeviceVendorIdB = 0x0483;

class cPortEnumerator
{
public:
    // A fresh list in the order the system reports it; empty when there is none.
    static QList<PortInfo> getPorts();
};

// The list given in AIS_UPDATER_PORTS' format; malformed items are skipped.
[[nodiscard]] QList<PortInfo> parsePortList(const QString &list);

[[nodiscard]] bool isDevicePort(const PortInfo &port);

// The USB device's location in a sysfs device path: its deepest component
// that names a USB device ("1-1.2"), not an interface ("1-1.2:1.0") or a
// bus; empty when there is none (a port that is not on USB).
[[nodiscard]] QString usbLocationOfSysfsPath(const QString &canonicalPath);

// Which port a run pinned to one transceiver takes for its bootloader after
// the boot command. On a known location: the last device port on it. Without
// one: the one device port that appeared since the list before the boot
// command, else the pinned port itself while it is there (the bootloader came
// back under the same name). Several new ports are ambiguous: no guess is made.
struct BootloaderPortChoice
{
    enum class Outcome { Found, NotYet, Ambiguous };
    Outcome outcome = Outcome::NotYet;
    QString portName;
    QStringList candidates; // the ports that made it ambiguous
};

[[nodiscard]] BootloaderPortChoice chooseBootloaderPort(const PortInfo &pinned, const QList<PortInfo> &beforeBoot,
                                                        const QList<PortInfo> &now);

// Whether the named port is still there: one that vanished between the listing
// and its opening (the cable pulled) failed to open for being unplugged, not
// for being refused.
[[nodiscard]] bool portStillPresent(const QString &portName);
