#pragma once

// The serial ports present now, each with its USB vendor identifier. The
// transceiver is recognised by that identifier alone; the port name is whatever
// the serial port is opened by.
//
// AIS_UPDATER_PORTS ("PATH=VID;PATH=VID", VID in hex) replaces the system's list,
// so that the simulated transceiver on a pseudo-terminal can stand in for the
// device.

#include <QList>
#include <QString>

struct PortInfo
{
    QString portName;
    int vendorID = 0;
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

// Whether the named port is still there: one that vanished between the listing
// and its opening (the cable pulled) failed to open for being unplugged, not
// for being refused.
[[nodiscard]] bool portStillPresent(const QString &portName);
