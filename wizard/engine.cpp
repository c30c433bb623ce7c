// The wizard engine: one state per Next release, Retry release or timer expiry.
// Each state lives with its stretch of the wizard (simplepages, detection,
// modemconfig, wireless, resets, summary); this file maps a state to its
// routine and checks every step against the road's table (roadmap.h).

#include "updateroad.h"

#include "pages.h"
#include "roadmap.h"

#include "waittrace.h"

#include <QDebug>

#include <array>

namespace {

using StateRoutine = void (UpdateRoad::*)();

struct StateEntry
{
    WizardState state;
    StateRoutine routine;
};

using StateTable = std::array<StateEntry, kLastWizardState + 1>;

// The table is indexed by the state's number: an entry out of its place would
// run another state's routine.
constexpr bool entriesInStateOrder(const StateTable &table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].state != static_cast<WizardState>(i))
            return false;
    }
    return true;
}

// The pages where the road rests for good: Next ends the program there, or
// leads only to a closing page.
bool endsTheRoad(WizardState next)
{
    return next == StateComplete || next == StateFailedExit || next == StateNoResponse;
}

} // namespace

void UpdateRoad::stepWizard()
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

void UpdateRoad::runState()
{
    static constexpr StateTable routines = { {
        { StateConnect, &UpdateRoad::stateConnect },
        { StateDetect, &UpdateRoad::stateDetect },
        { StateNone, &UpdateRoad::stateNone },
        { StateBoot, &UpdateRoad::stateBoot },
        { StateBootConnect, &UpdateRoad::stateBootConnect },
        { StateModemUpdate, &UpdateRoad::stateModemUpdate },
        { StateComplete, &UpdateRoad::stateComplete },
        { StateConnectFailed, &UpdateRoad::stateConnectFailed },
        { StateUpdateFailed, &UpdateRoad::stateUpdateFailed },
        { StateWirelessAppTransfer, &UpdateRoad::stateWirelessAppTransfer },
        { StateWirelessAppResult, &UpdateRoad::stateWirelessAppResult },
        { StateWirelessConfigTransfer, &UpdateRoad::stateWirelessConfigTransfer },
        { StateWirelessConfigResult, &UpdateRoad::stateWirelessConfigResult },
        { StateAppModuleUpdate, &UpdateRoad::stateAppModuleUpdate },
        { StateNetworkModuleReset, &UpdateRoad::stateNetworkModuleReset },
        { StateAppModuleReset, &UpdateRoad::stateAppModuleReset },
        { StateNoResponse, &UpdateRoad::stateNoResponse },
        { StateSummary, &UpdateRoad::stateSummary },
        { StateModemReset, &UpdateRoad::stateModemReset },
        { StateDetectWireless, &UpdateRoad::stateDetectWireless },
        { StateModemConfigSearch, &UpdateRoad::stateModemConfigSearch },
        { StateModemConfigure, &UpdateRoad::stateModemConfigure },
        { StateModemConfigValidate, &UpdateRoad::stateModemConfigValidate },
        { StateModemResetAfterConfig, &UpdateRoad::stateModemResetAfterConfig },
        { StateModemResetAfterValidate, &UpdateRoad::stateModemResetAfterValidate },
        { StateConfigPassed, &UpdateRoad::stateConfigPassed },
        { StateConfigFailed, &UpdateRoad::stateConfigFailed },
        { StateFailedExit, &UpdateRoad::stateFailedExit },
        { StateModemResetCommand, &UpdateRoad::stateModemResetCommand },
        { StateWirelessConfigFailure, &UpdateRoad::stateWirelessConfigFailure },
    } };
    static_assert(entriesInStateOrder(routines), "each state's routine stands at its state's number");

    view.offerCopyLog(false);
    if (state < 0 || state > kLastWizardState)
        return;
    engine.running = state;
    engine.shown.reset();
    (this->*routines[static_cast<std::size_t>(state)].routine)();
    checkRestingPage();
    engine.running.reset();
}

void UpdateRoad::scheduleStep(std::chrono::milliseconds delay, WizardState next)
{
    if (engine.running && !roadmap::leadsTo(roadmap::rowOf(*engine.running)->timers, next))
        noteOffTheMap(QStringLiteral("a timer to ") + roadmap::stateName(next));
    engine.pendingState = next;
    if (waittrace::enabled()) {
        const bool poll = delay == limits.waits.transferPoll;
        waittrace::ahead(poll ? waittrace::Kind::Poll : waittrace::Kind::Pause,
                         ("timer to state " + std::to_string(next)).c_str(), delay);
    }
    clock.arm(delay, [this] { timer(); });
}

void UpdateRoad::timer()
{
    if (engine.stepping) {
        ++engine.deferredTimers;
        return;
    }
    state = engine.pendingState;
    stepWizard();
}

void UpdateRoad::retry()
{
    log("User retry");
    // The bundle may have been mended, or changed, meanwhile.
    forgetBundleCheck();
    state = retryState;
    stepWizard();
}

void UpdateRoad::goNextTo(WizardState next)
{
    if (engine.running && !roadmap::leadsTo(roadmap::rowOf(*engine.running)->next, next))
        noteOffTheMap(QStringLiteral("Next to ") + roadmap::stateName(next));
    state = next;
}

void UpdateRoad::offerRetryOf(WizardState target)
{
    if (engine.running && !roadmap::leadsTo(roadmap::rowOf(*engine.running)->retry, target))
        noteOffTheMap(QStringLiteral("Retry to ") + roadmap::stateName(target));
    retryState = target;
}

void UpdateRoad::showPage(const Page &page)
{
    if (engine.running && !roadmap::showsTitle(*roadmap::rowOf(*engine.running), page.title))
        noteOffTheMap(QStringLiteral("a page titled \"%1\"").arg(page.title));
    engine.shown = page;
    // Every page that ends a run on a failure offers the log for the supplier.
    if (page.result && *page.result != RunResult::Ok)
        view.offerCopyLog(true);
    view.showPage(page);
}

void UpdateRoad::showBusyPage(const QString &title, const QString &subtitle, const QString &information)
{
    showPage(pages::busy(title, subtitle, information));
}

// A run without a person stops on the page where the road rests for good, and
// goes on from every other: the page must say which it is.
void UpdateRoad::checkRestingPage()
{
    if (!engine.shown || engine.shown->nextText.isEmpty())
        return;
    const bool rests = !engine.shown->retryText.isEmpty() || endsTheRoad(state);
    if (rests && !engine.shown->result)
        noteOffTheMap(
            QStringLiteral("the page \"%1\" ends the road without the run's result").arg(engine.shown->title));
    if (!rests && engine.shown->result)
        noteOffTheMap(QStringLiteral("the page \"%1\" has the run's result but leads on").arg(engine.shown->title));
}

void UpdateRoad::noteOffTheMap(const QString &what)
{
    const QString note = roadmap::stateName(*engine.running) + QStringLiteral(": ") + what;
    qWarning().noquote() << QStringLiteral("UpdateRoad: off the road's table:") << note;
    engine.offTheMap << note;
}

RoadSnapshot UpdateRoad::snapshot() const
{
    RoadSnapshot road;
    road.state = state;
    road.retryState = retryState;
    road.pendingState = engine.pendingState;
    road.stepping = engine.stepping;
    road.budgets = budgets;
    road.outcome = outcome;
    road.noApplication = detection.noApplication;
    road.modemImagePath = detection.modemImagePath;
    road.resetSuccessState = resetRoute.successState;
    road.resetFailState = resetRoute.failState;
    road.modemConfigCount = modemConfig.settingCount;
    road.devicePortFound = transceiver.devicePortFound();
    road.transferPacing = transceiver.transferPacing();
    road.transfer = transfer;
    road.offTheMap = engine.offTheMap;
    return road;
}
