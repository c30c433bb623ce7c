// The wizard engine: one state per Next release, Retry release or timer expiry.
// Each state lives with its stretch of the wizard (simplepages, detection,
// modemconfig, wireless, resets); this file only maps a state to its routine.

#include "app/marvane.h"
#include "wizardwaits.h"

#include "waittrace.h"

#include <QTimer>

#include <array>

namespace {

using StateRoutine = void (Marvane::*)();

} // namespace

void Marvane::stepWizard()
{
    // A step blocks while it talks to the device; the idle hook keeps the window
    // painting meanwhile but lets no button through, so the only way back in
    // would be a timer, and timer() defers those. Refuse anything else.
    if (engine.stepping)
        return;
    engine.stepping = true;
    runState();
    while (engine.deferredTimers > 0) {
        --engine.deferredTimers;
        state = engine.pendingState;
        runState();
    }
    engine.stepping = false;
}

void Marvane::runState()
{
    static const std::array<StateRoutine, kLastWizardState + 1> routines = {
        &Marvane::stateConnect,
        &Marvane::stateDetect,
        &Marvane::stateNone,
        &Marvane::stateBoot,
        &Marvane::stateBootConnect,
        &Marvane::stateModemUpdate,
        &Marvane::stateComplete,
        &Marvane::stateConnectFailed,
        &Marvane::stateUpdateFailed,
        &Marvane::stateWirelessAppTransfer,
        &Marvane::stateWirelessAppResult,
        &Marvane::stateWirelessConfigTransfer,
        &Marvane::stateWirelessConfigResult,
        &Marvane::stateAppModuleUpdate,
        &Marvane::stateNetworkModuleReset,
        &Marvane::stateAppModuleReset,
        &Marvane::stateNoResponse,
        &Marvane::stateSummary,
        &Marvane::stateModemReset,
        &Marvane::stateDetectWireless,
        &Marvane::stateModemConfigSearch,
        &Marvane::stateModemConfigure,
        &Marvane::stateModemConfigValidate,
        &Marvane::stateModemResetAfterConfig,
        &Marvane::stateModemResetAfterValidate,
        &Marvane::stateConfigPassed,
        &Marvane::stateConfigFailed,
        &Marvane::stateFailedExit,
        &Marvane::stateModemResetCommand,
        &Marvane::stateWirelessConfigFailure,
    };

    ui.CopyLogButton->hide();
    if (state < 0 || state > kLastWizardState)
        return;
    emit stateStarted(state);
    (this->*routines[static_cast<size_t>(state)])();
}

void Marvane::scheduleStep(std::chrono::milliseconds delay, WizardState next)
{
    engine.pendingState = next;
    if (waittrace::enabled()) {
        const bool poll = delay == wizardWaits().transferPoll;
        waittrace::ahead(poll ? waittrace::Kind::Poll : waittrace::Kind::Pause,
                         ("timer to state " + std::to_string(next)).c_str(), delay);
    }
    // Precise whatever the delay: Qt makes a timer of two seconds or more a
    // coarse one by default, which fires up to a twentieth of its delay early or
    // late, and one of twenty seconds a whole-second one.
    QTimer::singleShot(delay, Qt::PreciseTimer, this, &Marvane::timer);
}

void Marvane::timer()
{
    if (engine.stepping) {
        ++engine.deferredTimers;
        return;
    }
    state = engine.pendingState;
    stepWizard();
}

void Marvane::retry()
{
    log("User retry");
    // The bundle may have been mended, or changed, meanwhile.
    forgetBundleCheck();
    state = retryState;
    ui.RetryButton->hide();
    stepWizard();
}

WizardWaits &wizardWaits()
{
    static WizardWaits waits;
    return waits;
}

void restoreWizardWaits()
{
    wizardWaits() = WizardWaits();
}
