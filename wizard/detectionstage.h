#pragma once

#include "updatefiles.h"

#include <QElapsedTimer>
#include <QString>

#include <string>

// What one detection pass met on the device's ports: when every one it saw
// was there but could not be opened, the pass ends on a page of its own.
struct DevicePortsMet
{
    bool opened = false;
    QString refusedPort; // the last device port that was there but refused
    QString refusedLocation; // its USB location, empty where it has none
    std::string refusedReason;
    // Why the pass has not identified the device so far.
    std::string failureReason;
};

// What detection learns about the device and its modem image, for the boot
// handshake and the modem's transfer that follow (wizard/detection.cpp).
struct DetectionStage
{
    // The scans are bounded in time as well as in number.
    QElapsedTimer clock;
    DevicePortsMet portsMet;
    // The modem answered from its bootloader: it has no application to leave.
    bool noApplication = false;
    QString modemImagePath; // the bundle's image; the device is sent a checked copy of it
    UpdateKind modemFamily = UpdateKind::ModemFirmwareNoApp;
};
