#include "app/marvane.h"

// Not built yet: each state only says in the log that it was reached.

void Marvane::stateDetectWireless()
{
    log("StateDetectWireless");
}

void Marvane::stateWirelessAppTransfer()
{
    log("StateWirelessAppTransfer");
}

void Marvane::stateWirelessAppResult()
{
    log("StateWirelessAppResult");
}

void Marvane::stateWirelessConfigTransfer()
{
    log("StateWirelessConfigTransfer");
}

void Marvane::stateWirelessConfigResult()
{
    log("StateWirelessConfigResult");
}
