// The pages that only show a message: the connect prompt, the closing failure
// pages and the two ways the program ends.

#include "updateroad.h"

#include "pages.h"

void UpdateRoad::stateConnect()
{
    // When noUpdateFilesFolder returns true, this step shows no page of its own.
    if (noUpdateFilesFolder())
        return;
    // The bundle is checked before the connect prompt, so an untrusted bundle never reaches device
    // detection.
    if (!bundleTrusted()) {
        showBundleFaultPage();
        return;
    }
    log("Connect");
    hideProgress();
    showPage(pages::withNext(tr("Connect your AIS device"), tr("Connect your AIS device to your PC via its USB cable."),
                             QString(), tr("Next..."), tr("when you have connected your AIS.")));
    // The scan budget is refilled each time this prompt is shown, so a Retry from detection, which
    // leads back here, starts with the full count.
    budgets.detectScansLeft = limits.waits.detectScans;
    goNextTo(StateDetect);
}

// This state does nothing, and its row leads nowhere.
void UpdateRoad::stateNone()
{
}

void UpdateRoad::stateComplete()
{
    // The port is closed before the run is ended with result 0.
    transceiver.closePort();
    log("Complete");
    view.endRun(0);
}

void UpdateRoad::showClosingFailurePage(const char *logLine, const QString &title, const QString &subtitle,
                                        RunResult result)
{
    // Every closing failure page first releases the port. Its Next then runs StateFailedExit,
    // which ends the program with 27.
    transceiver.closePort();
    log(logLine);
    hideProgress();
    // The result given here is carried on the page, because its Close button ends the run.
    showPage(pages::closing(title, subtitle, result));
    goNextTo(StateFailedExit);
}

void UpdateRoad::stateConnectFailed()
{
    showClosingFailurePage("Connect failed", tr("Connection failed"), tr("Please retry"), RunResult::ConnectionFailed);
}

void UpdateRoad::stateUpdateFailed()
{
    showClosingFailurePage("Firmware update failed", tr("Firmware update failed"), tr("Please retry"),
                           RunResult::ModemTransferFailed);
}

// Reached after the application module did not take its image.
void UpdateRoad::stateNoResponse()
{
    showClosingFailurePage("No response", tr("No response"), tr("Please retry"), RunResult::WirelessFailed);
}

void UpdateRoad::stateWirelessConfigFailure()
{
    showClosingFailurePage("Wireless configuration failure", tr("Wireless module configuration failure"),
                           tr("Please check configuration files and retry"), RunResult::WirelessFailed);
}

void UpdateRoad::stateFailedExit()
{
    log("failed exit");
    view.endRun(27);
}
