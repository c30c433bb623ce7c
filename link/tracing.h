#pragma once

// The program's traces for whoever debugs it: every packet and handshake byte
// on the wire, the ports each step finds and connects to, and each operator log
// line again. A road writes several hundred of them, so they are off by
// default and a terminal shows only warnings. Qt's logging rules turn them on:
// QT_LOGGING_RULES="ais.*.debug=true" for all, "ais.wire.debug=true" for one.

#include <QLoggingCategory>

// ais.wire: the sender's packets and answers, the bootloader handshake's bytes.
Q_DECLARE_LOGGING_CATEGORY(lcWire)
// ais.road: ports found, connected to and scanned again; files sent.
Q_DECLARE_LOGGING_CATEGORY(lcRoad)
// ais.log: each line of the operator log as it is written.
Q_DECLARE_LOGGING_CATEGORY(lcLog)
