#pragma once

// What every wait for the device's lines shares: the size of one read and how
// a failing port is paced.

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
