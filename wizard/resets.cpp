// Restarting the transceiver's parts: the modem between the stretches of the
// update (three "Resetting modem" pages that differ only in where the wizard
// goes next), the wireless modules, and the closing summary.

#include "app/marvane.h"

namespace {

constexpr int kResetPageMs = 100;

} // namespace

void Marvane::showResettingModem(WizardState afterReset)
{
    showBusyPage(tr("Resetting modem"), tr("The modem will be restarted"), tr("Please wait...."));
    resetSuccessState = afterReset;
    resetFailState = StateConnectFailed;
    scheduleStep(kResetPageMs, StateModemResetCommand);
}

void Marvane::stateModemReset()
{
    showResettingModem(StateModemConfigSearch);
}

void Marvane::stateModemResetAfterConfig()
{
    showResettingModem(StateModemConfigValidate);
}

void Marvane::stateModemResetAfterValidate()
{
    showResettingModem(StateDetectWireless);
}

void Marvane::stateModemResetCommand()
{
    resetModem();
}

// Not built yet: each state only says in the log that it was reached.

void Marvane::stateAppModuleUpdate()
{
    log("StateAppModuleUpdate");
}

void Marvane::stateNetworkModuleReset()
{
    log("StateNetworkModuleReset");
}

void Marvane::stateAppModuleReset()
{
    log("StateAppModuleReset");
}

void Marvane::stateSummary()
{
    log("StateSummary");
}
