#pragma once

// What every wait for the device's lines shares: the size of one read, how a
// failing port is paced, and the fixed waits that the device's timing asks for.

#include "serialport.h"

#include <cstdint>
#include <string>

// One read of a line gives at most 79 characters and a NUL.
constexpr int kLineBufferSize = 80;

// Before an answer is read, the command gets this long to leave the port.
constexpr int kWriteDrainTimeoutMs = 1000;

// The device's lines, read a piece at a time. A line longer than one read
// (noise without a line end, another talker's long line) arrives in pieces of
// at most 79 characters, and the sentence that follows it on the same line can
// be cut between two pieces. So the tail of a piece without a line end, from
// its last "$" or "!", when it is not yet a whole sentence, is put in front of
// the next piece: the sentence is then read whole, and only once.
class cLineReader
{
public:
    // Reads the next piece, waiting at most the port's time-out, and returns
    // what to look at: the kept tail and the piece. Empty when nothing came. A
    // port in error (device gone) answers at once, so the caller's loop is
    // paced here instead of spinning until its deadline.
    [[nodiscard]] std::string next(cSerialPort &port);

    // Forgets a kept tail (what came before a reset or a new exchange).
    void clear() { tail.clear(); }

private:
    std::string tail;
};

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
