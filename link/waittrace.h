#pragma once

// A record of every wait the program does on purpose, for the wasted-time
// benchmark (bench/wasted.sh): with the environment variable AIS_WAIT_TRACE
// naming a file, each wait appends one line "START_US END_US KIND BYTES
// REASON" to it (wall-clock microseconds, the clock of the operator log's time
// stamps). Without it nothing is recorded and a span costs one check.
//
// Kinds: Pause, a fixed wait or a read window that runs to its end; Device, a
// wait that ends when the device does something (answers, greets, speaks after
// a restart), so its length is the device's; Wire, bytes written one at a time
// and let out (BYTES of them); Transfer, an XMODEM transfer of a file of BYTES
// bytes; Poll, a timer that looks whether something has ended (recorded only
// to show it, it is not a wait anything asks for); Event, a moment (length 0).
//
// Plain C++: the serial port's library has no Qt.

#include <chrono>
#include <cstdint>

namespace waittrace {

enum class Kind { Pause, Device, Wire, Transfer, Poll, Event };

using Clock = std::chrono::system_clock;

bool enabled();

void record(Kind kind, const char *reason, Clock::time_point start, Clock::time_point end, int64_t bytes = 0);

// A wait of known length that starts now (a timer).
void ahead(Kind kind, const char *reason, std::chrono::milliseconds length);

// A moment: something the device did, for the benchmark to line up with the
// device's own timing.
void event(const char *reason);

// Records from its making to its end.
class Span
{
public:
    Span(Kind kind, const char *reason, int64_t bytes = 0);
    ~Span() { end(); }
    // Records now instead of at the end of the scope; only once.
    void end();
    Span(const Span &) = delete;
    Span &operator=(const Span &) = delete;

private:
    Kind kind;
    const char *reason;
    int64_t bytes;
    Clock::time_point start;
    bool ended = false;
};

// The XMODEM sender runs on its own thread: its transfer is recorded from its
// start to the moment the wizard sees it ended.
void transferStarted(int64_t fileBytes);
void transferSeenEnded(const char *reason);

} // namespace waittrace
