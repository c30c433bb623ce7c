#pragma once

// What every wait for the device's lines shares: the size of one read, how a
// failing port is paced, and the fixed waits that the device's timing asks for.

#include "serialport.h"

#include <cstdint>

// One read of a line gives at most 79 characters and a NUL.
constexpr int kLineBufferSize = 80;

// Before an answer is read, the command gets this long to leave the port.
constexpr int kWriteDrainTimeoutMs = 1000;

// Reads one line into a buffer of kLineBufferSize. A port in error (device
// gone) answers at once, so the caller's loop is paced here instead of spinning
// until its deadline.
int64_t readPacedLine(cSerialPort &port, char *line);

// The fixed waits of the device exchanges. Each holds the value the device
// needs; tests shorten them (as the XMODEM settings of xmodem.h) so that most
// cases run in seconds, and one case per wait keeps the real value. Read and
// changed on the GUI thread only.
struct DeviceWaits
{
    int resetSettleMs = 7000; // the modem restarts after "reset" before anything is read
    int resetWatchMs = 20000; // then it must speak again within this
    int queryWindowMs = 4000; // the wireless module's version query listens this long per attempt
    int announcementQuietMs = 2000; // lines are read away this long before a file is announced
    int announcementAnswerMs = 5000; // then the module has this long to take the file
    int responseWindowMs = 2000; // the modem's answer to a console command comes within this
    int sentenceWindowMs = 3000; // a sentence with a valid checksum (a wireless answer) comes within this
};

DeviceWaits &deviceWaits();

// Puts every wait back to the device's value (for tests).
void restoreDeviceWaits();
