#include "app/marvane.h"

// Not built yet: each state only says in the log that it was reached.

void Marvane::stateModemConfigSearch()
{
    log("StateModemConfigSearch");
}

void Marvane::stateModemConfigure()
{
    log("StateModemConfigure");
}

void Marvane::stateModemConfigValidate()
{
    log("StateModemConfigValidate");
}

void Marvane::stateConfigPassed()
{
    log("StateConfigPassed");
}

void Marvane::stateConfigFailed()
{
    log("StateConfigFailed");
}
