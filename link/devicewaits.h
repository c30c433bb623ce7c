#pragma once

// What every wait for the device's lines shares: the size of one read, how a
// failing port is paced, and the fixed waits that the device's timing asks for.

#include "serialport.h"

#include <chrono>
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
class LineReader
{
public:
    // Reads the next piece, waiting at most the port's time-out, and returns
    // what to look at: the kept tail and the piece. Empty when nothing came. A
    // port in error (device gone) answers at once, so the caller's loop is
    // paced here instead of spinning until its deadline.
    [[nodiscard]] std::string next(cSerialPort &port);
    // The same, waiting at most maxWaitMs (at least 1) when that is shorter than
    // the port's time-out: what is left of a window that must end on time. The
    // port's time-out is as before afterwards.
    [[nodiscard]] std::string next(cSerialPort &port, int64_t maxWaitMs);

    // Forgets a kept tail (what came before a reset or a new exchange).
    void clear() { tail.clear(); }

private:
    std::string tail;
};

// The fixed waits of the device exchanges. Each holds the value the device
// needs; the transceiver object takes them at its construction, so that a test
// hands it shorter ones (most cases then run in seconds, and one case per wait
// keeps the real value).
struct DeviceWaits
{
    std::chrono::milliseconds resetSettle { 7000 }; // the modem restarts after "reset" before anything is read
    std::chrono::milliseconds resetWatch { 20000 }; // then it must speak again within this
    // The wireless module's version query listens this long per attempt.
    std::chrono::milliseconds queryWindow { 4000 };
    // Lines are read away this long before a file is announced,
    std::chrono::milliseconds announcementQuiet { 2000 };
    // then the module has this long to take the file,
    std::chrono::milliseconds announcementAnswer { 5000 };
    // with this pause after each line read in either window.
    std::chrono::milliseconds announcementReadPause { 100 };
    std::chrono::milliseconds lineEndPause { 50 }; // after each lone line end around an announcement
    // The modem's answer to a console command comes within this.
    std::chrono::milliseconds responseWindow { 2000 };
    // A sentence with a valid checksum (a wireless answer) comes within this.
    std::chrono::milliseconds sentenceWindow { 3000 };
    // The modem stores a written setting before it takes the next command.
    std::chrono::milliseconds settingWritePace { 250 };
    // One string's bytes leave within this; past it a byte goes only when it fits at once.
    std::chrono::milliseconds sendDeadline { 2000 };
    // The port, gone for a moment while the modem restarts into its bootloader,
    // is opened again this far apart.
    std::chrono::milliseconds bootOpenRetryPause { 1000 };
    // The bootloader greets within this, counted in whole seconds of the clock:
    // the phase lasts from 5 to 6 seconds.
    std::chrono::seconds greetingPhase { 5 };
    // A bootloader that goes on greeting after our answer is left after this.
    std::chrono::milliseconds xmodemStartWatch { 5000 };
};
