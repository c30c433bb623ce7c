// Restarting the transceiver's parts: the modem between the stretches of the
// update (three "Resetting modem" pages that differ only in where the wizard
// goes next) and the wireless modules, which are told by fixed sentences and
// answer nothing.

#include "updateroad.h"

#include "nmea.h"

void UpdateRoad::showResettingModem(WizardState afterReset)
{
    showBusyPage(tr("Resetting modem"), tr("The modem will be restarted"), tr("Please wait...."));
    resetRoute.successState = afterReset;
    resetRoute.failState = StateConnectFailed;
    scheduleStep(limits.waits.resetPage, StateModemResetCommand);
}

void UpdateRoad::stateModemReset()
{
    showResettingModem(StateModemConfigSearch);
}

void UpdateRoad::stateModemResetAfterConfig()
{
    showResettingModem(StateModemConfigValidate);
}

void UpdateRoad::stateModemResetAfterValidate()
{
    showResettingModem(StateDetectWireless);
}

void UpdateRoad::stateModemResetCommand()
{
    const ExchangeResult reset = transceiver.resetModem();
    if (reset.ok) {
        log("Modem port available");
        log("Modem reset");
        scheduleStep(limits.waits.resetSuccessDelay, resetRoute.successState);
        return;
    }
    logFailure("Modem reset failed", reset.reason);
    scheduleStep(limits.waits.resetFailDelay, resetRoute.failState);
}

// Nothing is read back from the modules: a sentence that did not go out is
// only logged, and the pause that follows is the same.
void UpdateRoad::sendModuleSentence(const char *sentence)
{
    if (const ExchangeResult sent = transceiver.sendString(sentence); !sent.ok)
        logValue("Module command not sent", sent.reason.c_str());
}

void UpdateRoad::stateAppModuleUpdate()
{
    log("Application module update");
    hideProgress();
    sendModuleSentence(kAppModuleUpdateSentence);
    showBusyPage(tr("Updating wireless application"), tr("The wireless application module will be restarted"),
                 tr("Please wait...."));
    // Nothing is read back: the pause is the module's only allowance to restart.
    scheduleStep(outcome.wirelessAppUpdated ? limits.waits.appModuleInstall : limits.waits.appModuleRestart,
                 StateWirelessConfigTransfer);
}

void UpdateRoad::stateNetworkModuleReset()
{
    // Without a new "net.cfg" the page of the last step stays, and its Next
    // goes on to the application module.
    if (!outcome.networkResetNeeded) {
        goNextTo(StateAppModuleReset);
        return;
    }
    log("Network module reset");
    hideProgress();
    sendModuleSentence(kNetworkModuleResetSentence);
    showBusyPage(tr("Updating network module configuration"), tr("The network module will be restarted"),
                 tr("Please wait...."));
    scheduleStep(limits.waits.networkModuleReset, StateAppModuleReset);
}

void UpdateRoad::stateAppModuleReset()
{
    log("Application module reset");
    hideProgress();
    sendModuleSentence(kAppModuleResetSentence);
    showBusyPage(tr("Updating wireless application module configuration"),
                 tr("The wireless application module will be restarted"), tr("Please wait...."));
    scheduleStep(limits.waits.appModuleReset, StateSummary);
}
