#pragma once

// The GUI thread blocks for seconds at a time while it talks to the device
// (a modem reset alone waits 7 s and then up to 20 s). So that the window keeps
// painting meanwhile, every blocking wait is cut into slices of at most
// kIdleSliceMs and the idle hook runs between slices. The hook is installed by
// the GUI thread and only ever runs there: waits on other threads (the XMODEM
// sender) just sleep.
//
// Plain C++ on purpose: the serial port backends use it and must build without Qt.

#include <chrono>

namespace idle {

constexpr int kIdleSliceMs = 50;

using Hook = void (*)();

// Installs the hook and records the calling thread as the one it runs on.
// A null hook removes it.
void setHook(Hook hook);

// Runs the hook if one is installed and the caller is the thread that installed it.
void runHook();

// Sleeps for the given time in slices of at most kIdleSliceMs, running the hook
// between slices. Returns after the full time has passed; never earlier.
void sleepMs(int ms);
void sleepMs(std::chrono::milliseconds duration);

} // namespace idle
