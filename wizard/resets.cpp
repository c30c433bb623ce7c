// Restarting the transceiver's parts: the modem between the stretches of the
// update (three "Resetting modem" pages that differ only in where the wizard
// goes next) and the wireless modules, which are told by fixed sentences and
// answer nothing.

#include "app/marvane.h"
#include "wizardwaits.h"

#include "nmea.h"

void Marvane::showResettingModem(WizardState afterReset)
{
    showBusyPage(tr("Resetting modem"), tr("The modem will be restarted"), tr("Please wait...."));
    resetRoute.successState = afterReset;
    resetRoute.failState = StateConnectFailed;
    scheduleStep(wizardWaits().resetPage, StateModemResetCommand);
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
    const ExchangeResult reset = transceiver.resetModem();
    if (reset.ok) {
        log("Modem port available");
        log("Modem reset");
        scheduleStep(wizardWaits().resetSuccessDelay, resetRoute.successState);
        return;
    }
    logFailure("Modem reset failed", reset.reason);
    scheduleStep(wizardWaits().resetFailDelay, resetRoute.failState);
}

void Marvane::stateAppModuleUpdate()
{
    log("Application module update");
    ui.ProgressBar->hide();
    transceiver.sendString(kAppModuleUpdateSentence);
    showBusyPage(tr("Updating wireless application"), tr("The wireless application module will be restarted"),
                 tr("Please wait...."));
    // Nothing is read back: the pause is the module's only allowance to restart.
    scheduleStep(outcome.wirelessAppUpdated ? wizardWaits().appModuleInstall : wizardWaits().appModuleRestart,
                 StateWirelessConfigTransfer);
}

void Marvane::stateNetworkModuleReset()
{
    // Without a new "net.cfg" the page of the last step stays, and its Next
    // goes on to the application module.
    if (!outcome.networkResetNeeded) {
        state = StateAppModuleReset;
        return;
    }
    log("Network module reset");
    ui.ProgressBar->hide();
    transceiver.sendString(kNetworkModuleResetSentence);
    showBusyPage(tr("Updating network module configuration"), tr("The network module will be restarted"),
                 tr("Please wait...."));
    scheduleStep(wizardWaits().networkModuleReset, StateAppModuleReset);
}

void Marvane::stateAppModuleReset()
{
    log("Application module reset");
    ui.ProgressBar->hide();
    transceiver.sendString(kAppModuleResetSentence);
    showBusyPage(tr("Updating wireless application module configuration"),
                 tr("The wireless application module will be restarted"), tr("Please wait...."));
    scheduleStep(wizardWaits().appModuleReset, StateSummary);
}
