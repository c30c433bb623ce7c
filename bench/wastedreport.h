#pragma once

// The wasted-time report of one road: the operator log's lines and the trace of
// the waits (link/waittrace.h) in, the table bench/wasted.sh prints out.

#include <QString>

// Prints the road's total, the part the design's waits, the device and the wire
// account for, and the rest, per gap between two log lines. Returns the rest in
// milliseconds, or -1 when the inputs do not make a road.
double printWastedReport(const QString &operatorLog, const QString &tracePath, double targetMs);
