#include "devicewaits.h"

#include "idle.h"

int64_t readPacedLine(cSerialPort &port, char *line)
{
    const int64_t count = port.readLine(line, kLineBufferSize);
    if (count < 0)
        idle::sleepMs(idle::kIdleSliceMs);
    return count;
}

DeviceWaits &deviceWaits()
{
    static DeviceWaits waits;
    return waits;
}

void restoreDeviceWaits()
{
    deviceWaits() = DeviceWaits();
}
