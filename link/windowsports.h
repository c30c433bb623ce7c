#pragma once

// The serial ports of a Windows machine, from the setup API: each port's device
// node (its "PortName" is the port's name), and the nodes above it up to the
// USB device it belongs to. That device gives the port's USB vendor identifier
// and its location, the hub port it is plugged into: a transceiver that
// restarts into its bootloader comes back under another port name, another
// product identifier and often as another kind of device (a composite device's
// serial interface in its application, a plain one in its bootloader), but on
// the same hub port.
//
// The parsing of what the setup API says is plain and tested everywhere; the
// calls themselves are in windowsports_win32.cpp.

#include "portenumerator.h"

#include <QList>
#include <QString>
#include <QStringList>

struct DeviceNodeIds
{
    // "USB\VID_0483&PID_5740\6&2A3F1B2C&0&3", "USB\VID_0483&PID_5740&MI_00\7&1C2D3E4F&0&0000",
    // "FTDIBUS\VID_0403+PID_6001+A12345\0000"
    QString instanceId;
    // The device's location paths: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"
    QStringList locationPaths;
    // Its location information: "Port_#0003.Hub_#0001"
    QString locationInformation;
};

// The USB location of the device that the first node (the port's) belongs to;
// the nodes follow it up towards the root. The USB device is the first node
// whose instance id is a USB device's, not one of its interfaces' ("&MI_").
// Its location is, in this order of preference:
// - its location path that runs over USB (it ends on the hub port, "USB(n)");
// - the last part of its instance id when Windows made that part from the hub
//   and the port ("6&2A3F1B2C&0&3"): it has no serial number;
// - its parent hub's instance id, "#" and the hub port from its location
//   information ("USB\ROOT_HUB30\4&1B2C3D4E&0&0#3").
// Empty when none of these is there.
[[nodiscard]] QString usbLocationOfDeviceNodes(const QList<DeviceNodeIds> &portAndParents);

// The USB vendor identifier in the nearest instance id that carries one
// ("VID_0483"), from the port's node up; 0 when none does.
[[nodiscard]] int vendorIdOfDeviceNodes(const QList<DeviceNodeIds> &portAndParents);

// The ports present now, each with its vendor and location, in the setup
// API's order (the ports class first, then the serial port interface). Empty
// on other systems.
[[nodiscard]] QList<PortInfo> windowsSerialPorts();

// Whether the port ("COM7", "\\.\COM10") is among those present now.
[[nodiscard]] bool windowsPortPresent(const QString &portName);
