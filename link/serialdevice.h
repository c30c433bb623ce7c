#pragma once

// The operating system's half of the serial port: one open port handle and the
// handful of calls cSerialPort builds on. Every call returns within the wait it
// is given; none of them blocks on its own. A line that was hung up (cable
// pulled, peer gone) makes the device "broken" as soon as any call meets it
// (a read, a write, a queue count, a flush of input, a change of settings, or
// stillThere()): every later call fails at once instead of waiting out its
// time-out or reading an empty queue.
//
// Plain C++ (no Qt); serialdevice_posix.cpp or serialdevice_win32.cpp implements it.

#include "serialport.h"

#include <cstdint>
#include <memory>
#include <string>

class SerialDevice
{
public:
    SerialDevice();
    ~SerialDevice(); // closes the port
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    // Opens the port for reading and writing, for this process alone, and applies
    // the settings. On failure error receives the system's reason.
    [[nodiscard]] bool open(const std::string &name, const PortSettings &settings, std::string &error);

    // Closes the port. Output the line could not send is discarded, so that
    // closing never waits for it.
    void close();

    // Line settings (the time-out is not a line setting and is ignored here).
    // False when the settings were refused or the device is gone (then broken).
    [[nodiscard]] bool apply(const PortSettings &settings, std::string &error);

    // Reads what is there, waiting up to waitMs for the first byte.
    // Returns the number of bytes (> 0), 0 when nothing came, -1 when the device is broken.
    [[nodiscard]] int readSome(char *data, int maxSize, int waitMs);

    // Writes as much as the output queue takes, waiting up to waitMs for room.
    // Returns the number of bytes taken (0 when there was no room), -1 when the device is broken.
    [[nodiscard]] int writeSome(const char *data, int size, int waitMs);

    // Bytes received and not yet read, bytes written and not yet sent; 0 when
    // the system cannot tell, -1 when the device is gone (or was closed).
    int64_t inputQueue();
    int64_t outputQueue();

    // Drops every received byte the system holds for us and has not handed out.
    void discardInput();

    // Asks the system, without waiting, whether the line is still there: false
    // (and broken from now on) once it was hung up or the device removed.
    [[nodiscard]] bool stillThere();

private:
    struct Handle; // the platform's handle and state
    std::unique_ptr<Handle> handle;
};
