/*
 * Defines the three trace categories, each enabling info messages and above.
 */
#include "tracing.h"

Q_LOGGING_CATEGORY(lcWire, "ais.wire", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRoad, "ais.road", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLog, "ais.log", QtInfoMsg)
