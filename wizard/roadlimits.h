#pragma once

// Everything the road waits for and how often it tries, as one value handed to
// it when it is made: the device's values by default; a test hands shorter
// waits and smaller budgets to the road it makes, and no setting of the process
// changes under another road.

#include "retrybudgets.h"
#include "wizardwaits.h"

#include "devicewaits.h"
#include "xmodem.h"

struct RoadLimits
{
    WizardWaits waits; // the wizard's pauses and scans
    AttemptLimits attempts;
    DeviceWaits device; // the windows and pauses of the exchanges with the device
    XmodemSettings transfers; // how the run's first transfer is paced
};
