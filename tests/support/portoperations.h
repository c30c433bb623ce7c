#pragma once

// The port operations whose failure the vanishing-device tests look for, shared
// by the POSIX tests and the Windows tests run under Wine. Plain C++: the
// Windows test program is built without Qt.

#include "serialport.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace portops {

using Clock = std::chrono::steady_clock;

// A port time-out far longer than any "at once" bound of the tests: an
// operation that waited it out instead of failing at once is told apart by
// seconds.
constexpr long kLongTimeoutMs = 8000;
constexpr long long kAtOnceMs = 3000;

inline long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

enum Operation {
    OpRead,
    OpReadLine,
    OpWrite,
    OpWritePieces, // as the XMODEM sender writes a block
    OpWaitForBytesWritten,
    OpBytesAvailable,
    OpPollBytesAvailable, // as the bootloader handshake waits for its greeting
    OpBytesToWrite,
    OpFlush,
    OpDiscardInput,
    OpChangeSetting,
    OpIsOpen,
};

// Polls every 10 ms while nothing is there, for at most the long time-out.
inline int64_t pollBytesAvailable(cSerialPort &port)
{
    const auto start = Clock::now();
    int64_t available = port.bytesAvailable();
    while (available == 0 && msSince(start) < kLongTimeoutMs) {
        sleepMs(10);
        available = port.bytesAvailable();
    }
    return available;
}

// Those with a result give -1 when they fail (a flag as 1 or -1); those
// without one give 0.
inline int64_t perform(cSerialPort &port, Operation op)
{
    char buffer[80];
    switch (op) {
    case OpRead:
        return port.read(buffer, 1);
    case OpReadLine:
        return port.readLine(buffer, sizeof buffer);
    case OpWrite:
        return port.write("U", 1);
    case OpWritePieces: {
        const cSerialPort::WritePiece pieces[] = { { "\x02", 1 }, { "data", 4 }, { "\x1a", 1 } };
        return port.writePieces(pieces, 3);
    }
    case OpWaitForBytesWritten:
        return port.waitForBytesWritten(int(kLongTimeoutMs)) ? 1 : -1;
    case OpBytesAvailable:
        return port.bytesAvailable();
    case OpPollBytesAvailable:
        return pollBytesAvailable(port);
    case OpBytesToWrite:
        return port.bytesToWrite();
    case OpFlush:
        port.flush();
        return 0;
    case OpDiscardInput:
        port.discardInput();
        return 0;
    case OpChangeSetting:
        port.setBaudRate(BAUD57600);
        return 0;
    case OpIsOpen:
        return port.isOpen() ? 1 : -1;
    }
    return 0;
}

} // namespace portops
