// The pages that only show a message: the connect prompt, the closing failure
// pages and the two ways the program ends.

#include "app/marvane.h"
#include "wizardwaits.h"

void Marvane::stateConnect()
{
    if (noUpdateFilesFolder())
        return;
    if (!bundleTrusted()) {
        showBundleFaultPage();
        return;
    }
    log("Connect");
    ui.ProgressBar->hide();
    Page page;
    page.title = tr("Connect your AIS device");
    page.subtitle = tr("Connect your AIS device to your PC via its USB cable.");
    page.nextText = tr("Next...");
    page.nextHint = tr("when you have connected your AIS.");
    showPage(page);
    budgets.detectScansLeft = wizardWaits().detectScans;
    state = StateDetect;
}

void Marvane::stateNone()
{
}

void Marvane::stateComplete()
{
    transceiver.closePort();
    log("Complete");
    done(0);
}

void Marvane::showClosingFailurePage(const char *logLine, const QString &title, const QString &subtitle)
{
    transceiver.closePort();
    log(logLine);
    ui.ProgressBar->hide();
    Page page;
    page.title = title;
    page.subtitle = subtitle;
    page.nextText = tr("Close");
    page.nextHint = tr("to exit");
    showPage(page);
    state = StateFailedExit;
}

void Marvane::stateConnectFailed()
{
    showClosingFailurePage("Connect failed", tr("Connection failed"), tr("Please retry"));
}

void Marvane::stateUpdateFailed()
{
    showClosingFailurePage("Firmware update failed", tr("Firmware update failed"), tr("Please retry"));
}

void Marvane::stateNoResponse()
{
    showClosingFailurePage("No response", tr("No response"), tr("Please retry"));
}

void Marvane::stateWirelessConfigFailure()
{
    showClosingFailurePage("Wireless configuration failure", tr("Wireless module configuration failure"),
                           tr("Please check configuration files and retry"));
}

void Marvane::stateFailedExit()
{
    log("failed exit");
    done(27);
}
