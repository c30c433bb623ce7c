#pragma once

// The simulated transceiver on the emulated USB bus. Its application and its
// bootloader are two USB devices on one location, told apart by their product
// identifiers, as a transceiver that restarts into its bootloader shows up
// anew: the application's terminal goes, the bootloader's comes (the port left
// open on the old one keeps the new one from getting its number back). The
// simulator keeps a link at the node of the side that runs (linkPath,
// bootLinkPath); a thread follows those links every few milliseconds and plugs
// the matching USB device in and the other one out, with their uevents.

#include "usbbed.h"

#include "sim/transceiver.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>

class UsbTransceiver
{
public:
    static constexpr quint16 kApplicationProduct = 0x0a01;
    static constexpr quint16 kBootloaderProduct = 0x0b01;

    UsbTransceiver(UsbBed &bed, const QString &location, quint16 vendorId, const QString &applicationTty,
                   const QString &bootloaderTty)
        : bed(bed)
        , application { location, vendorId, kApplicationProduct, applicationTty, true }
        , bootloader { location, vendorId, kBootloaderProduct, bootloaderTty, true }
    {
    }
    ~UsbTransceiver() { stop(); }
    UsbTransceiver(const UsbTransceiver &) = delete;
    UsbTransceiver &operator=(const UsbTransceiver &) = delete;

    // Powers the simulated device up behind the bus's nodes.
    bool start(sim::Options options)
    {
        options.linkPath = bed.nodePath(application.tty).toStdString();
        options.bootLinkPath = bed.nodePath(bootloader.tty).toStdString();
        device = std::make_unique<sim::Transceiver>(options);
        if (!device->start())
            return false;
        stopping = false;
        follower = std::thread([this] { follow(); });
        return true;
    }

    // The device, its links and its USB devices go; returns once they have.
    void stop()
    {
        stopping = true;
        if (follower.joinable())
            follower.join();
        if (device)
            device->stop();
        if (plugged)
            bed.unplug(application.location);
        plugged = nullptr;
    }

    sim::Transceiver &sim() { return *device; }
    QString applicationPort() const { return QStringLiteral("/dev/") + application.tty; }
    QString bootloaderPort() const { return QStringLiteral("/dev/") + bootloader.tty; }
    QString location() const { return application.location; }
    // How many times a USB device of this transceiver was plugged in.
    int plugIns() const { return plugInCount; }

private:
    static bool isLink(const QString &path)
    {
        struct stat status
        {
        };
        return ::lstat(path.toLocal8Bit().constData(), &status) == 0 && S_ISLNK(status.st_mode);
    }

    void follow()
    {
        using namespace std::chrono_literals;
        while (!stopping) {
            const UsbSerialDevice *wanted = isLink(bed.nodePath(application.tty)) ? &application
                : isLink(bed.nodePath(bootloader.tty))                            ? &bootloader
                                                                                  : nullptr;
            if (wanted != plugged) {
                if (plugged)
                    bed.unplug(application.location);
                if (wanted) {
                    bed.plugIn(*wanted);
                    ++plugInCount;
                }
                plugged = wanted;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    UsbBed &bed;
    const UsbSerialDevice application;
    const UsbSerialDevice bootloader;
    std::unique_ptr<sim::Transceiver> device;
    std::thread follower;
    std::atomic<bool> stopping { false };
    const UsbSerialDevice *plugged = nullptr; // the follower's, until it is joined
    std::atomic<int> plugInCount { 0 };
};
