#pragma once

// A listener for every byte that crosses a serial port, and for the ports'
// opens and closes: the wire recording (wirerecord.h) hangs here, so that no
// caller of cSerialPort has to remember to report what it sent. The port calls
// the hook under its own lock, on whichever thread does the operation (the GUI
// thread or the XMODEM sender), so the hook must be quick and thread-safe.
//
// Plain C++ on purpose, like the port itself.

#include <cstddef>
#include <string>

namespace wiretap {

enum class Event {
    Opened, // data: nothing
    OpenFailed, // data: the system's reason
    Closed, // data: nothing
    Sent, // data: bytes the system took for the device
    Received, // data: bytes the system handed over from the device
};

using Hook = void (*)(Event event, const std::string &port, const char *data, size_t size);

// Installs the hook for every port of the process; a null hook removes it.
void setHook(Hook hook);

// Calls the hook if one is installed.
void report(Event event, const std::string &port, const char *data = nullptr, size_t size = 0);

} // namespace wiretap
