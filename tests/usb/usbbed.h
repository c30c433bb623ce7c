#pragma once

// An emulated USB bus for the updater's own port listing. umockdev builds a
// sysfs tree and /dev nodes in a folder of its own, and its preload library
// shows them to this process and to every program it starts as /sys and /dev:
// Qt's listing (libudev) and the location read from sysfs then meet USB
// devices as the kernel shows them, a USB device on a hub port ("1-1.2") with
// idVendor and idProduct, its serial interface, and the interface's terminal
// (ttyACM40, or ttyUSB40 behind a USB serial adapter) with the properties that
// udev's rules add. A terminal's /dev node is a link to a pseudo-terminal the
// test plays the device on; its ioctls reach that pseudo-terminal as they would
// the kernel's driver (umockdev itself refuses every ioctl it does not know).
//
// Numbers from 40 up keep clear of a developer's real ttyACM0, whose udev
// database entry (/run/udev/data/c166:0) the preload does not hide.
//
// The program must run under the preload: runUnderPreload() at the top of
// main() starts it again with it.

#include <QMetaType>
#include <QString>

#include <memory>

struct UsbSerialDevice
{
    QString location; // the hub port path: "1-1.2" is bus 1, hub port 1, its port 2
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString tty; // "ttyACM40" (a modem-class device) or "ttyUSB40" (behind a USB serial adapter)
    // udev has been through the device and added its properties (ID_VENDOR_ID,
    // ID_BUS, ...). Without them, the kernel's view alone, as udev gets it.
    bool udevProperties = true;
};

Q_DECLARE_METATYPE(UsbSerialDevice)

class UsbBed
{
public:
    UsbBed();
    ~UsbBed();
    UsbBed(const UsbBed &) = delete;
    UsbBed &operator=(const UsbBed &) = delete;

    [[nodiscard]] QString root() const;

    // Plugs the device in, each of its parts announced by an "add" uevent, its
    // node a link to the terminal (none when empty: the node is then made by
    // whoever plays the device). Returns the terminal's sysfs path. Any thread.
    QString plugIn(const UsbSerialDevice &device, const QString &terminal = QString());
    // A hub on the location, with its own vendor identifier: the devices
    // behind it have it above them in sysfs. Pulled out with unplug().
    void plugInHub(const QString &location, quint16 vendorId);
    // Pulls out the device on the location: "remove" uevents, its parts and a
    // node made by plugIn go. Any thread.
    void unplug(const QString &location);
    [[nodiscard]] bool pluggedIn(const QString &location) const;

    // Under the preload every device opened through /dev, in the bed or not,
    // has its ioctls answered by umockdev, which refuses those it does not
    // know: a terminal opened by its own path (/dev/pts/7) gets them passed
    // on as the bed's nodes do. Any thread.
    void passIoctlsOn(const QString &devicePath);

    // Where a terminal's /dev node lies in the bed.
    [[nodiscard]] QString nodePath(const QString &tty) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Starts the program again under umockdev's preload unless it runs there
// already; returns only when it does, or when it could not be started again.
[[nodiscard]] bool runUnderPreload(char **argv);

// The preload library, for a child that needs it put back (LD_PRELOAD).
[[nodiscard]] QByteArray preloadLibrary();
