// Finding the transceiver, deciding whether its modem needs the firmware image,
// and sending it: the boot command, the bootloader's greeting, and the XMODEM
// sender followed on the progress bar until it ends.

#include "updateroad.h"

#include "pagehtml.h"
#include "pages.h"

#include "portaccess.h"
#include "portenumerator.h"
#include "tracing.h"
#include "updatefiles.h"
#include "waittrace.h"

#include <QDebug>
#include <QFileInfo>

namespace {

// What keeps a present port from being opened, and what the user can do. The
// udev rule acts on a USB port when the device is plugged in: one plugged in
// before the rule was installed is given to the user by plugging it in again.
// A port without a USB location (a simulated one) is none the rule acts on.
QString portAccessAdvice(bool ruleActsOnPort)
{
#ifdef Q_OS_LINUX
    const QString replug = ruleActsOnPort
        ? QObject::tr("If the AIS device was plugged in before this updater was installed, unplug it, plug it in "
                      "again and press Retry. ")
        : QString();
    return replug
        + QObject::tr("Either your user is not in the group that owns serial ports (usually \"dialout\"): add it "
                      "with \"sudo usermod -a -G dialout $USER\", then log out and in again. Or another program "
                      "holds the port: close it.");
#else
    Q_UNUSED(ruleActsOnPort)
    return QObject::tr("Another program holds the port: close it.");
#endif
}

// Which port was refused and why, and who holds it where the system tells.
QString refusedPortSubtitle(const DevicePortsMet &met, const QString &holders)
{
    QString subtitle = QObject::tr("The AIS device was found on ") + pagehtml::plain(met.refusedPort)
        + QObject::tr(", but its port could not be opened: ")
        + pagehtml::plain(QString::fromLocal8Bit(met.refusedReason.c_str())) + QStringLiteral(".");
    if (!holders.isEmpty())
        subtitle += QObject::tr(" It is held by ") + pagehtml::plain(holders) + QStringLiteral(".");
    return subtitle;
}

} // namespace

WizardState UpdateRoad::modemRetryState() const
{
    // A modem without application is already in its bootloader: it is never
    // sent the boot command again.
    return detection.noApplication ? StateBootConnect : StateBoot;
}

void UpdateRoad::stateDetect()
{
    if (budgets.detectScansLeft == limits.waits.detectScans) {
        log("Detecting AIS");
        showBusyPage(tr("Detecting your AIS device"), tr("Please wait..."), QString());
        showBusyProgress();
        detection.clock.start();
        detection.portsMet = DevicePortsMet();
    }
    if (budgets.detectScansLeft > 0) {
        --budgets.detectScansLeft;
        if (identifyDevice())
            return;
        // Each scan asks every device port and waits for its answer: a port
        // of the device's vendor that never answers as the transceiver would
        // make the scans last twenty minutes, so time bounds them too.
        if (budgets.detectScansLeft != 0 && detection.clock.elapsed() < limits.waits.detectLimit.count()) {
            scheduleStep(limits.waits.detectRescan, StateDetect);
            return;
        }
    }
    if (!detection.portsMet.opened && !detection.portsMet.refusedPort.isEmpty())
        showDevicePortNotOpened();
    else
        showDeviceNotFound();
}

bool UpdateRoad::identifyDevice()
{
    const QList<PortInfo> devicePorts = transceiver.devicePortsToAsk();
    detection.portsMet.failureReason = devicePorts.isEmpty() ? "no serial port with the device's vendor identifier"
                                                             : "no device port answered \"appver\" as the transceiver";
    for (const PortInfo &info : devicePorts) {
        transceiver.useApplicationPort(info.portName);
        logValue("Application port name", info.portName.toUtf8().constData());
        if (ExchangeResult opened = transceiver.openCommandPort(); !opened.ok) {
            detection.portsMet.failureReason = opened.reason;
            noteUnopenedDevicePort();
            if (detection.portsMet.refusedPort == info.portName)
                detection.portsMet.refusedLocation = info.location;
            continue;
        }
        detection.portsMet.opened = true;
        const std::string answer = transceiver.modemQueryText("appver").answer;
        const ModemFamily family = modemFamilyOf(QString::fromLatin1(answer.c_str()));
        if (family.identified) {
            detection.portsMet.failureReason.clear();
            detection.noApplication = detection.noApplication || family.noApplication;
            outcome.modemVersion = answer;
            offerModemImage(family.description, QString::fromLatin1(answer.c_str()), family.kind);
            return true;
        }
    }
    return false;
}

void UpdateRoad::offerModemImage(const QString &description, const QString &answer, UpdateKind family)
{
    const FileSelection image = selectOneFile(family);
    if (image.outcome != FileSelection::One) {
        showModemImageAborted(image.outcome == FileSelection::None);
        return;
    }
    detection.modemImagePath = updateFilePath(family, image.name);
    detection.modemFamily = family;
    const QString version = versionOfFileName(image.name);
    const bool upToDate = !needsUpdate(answer, version);
    log("Detecting AIS - found");
    log(answer.toLatin1().constData());
    log(version.toLatin1().constData());
    hideProgress();
    const QString subtitle = tr("Current version: ") + pagehtml::plain(answer) + pagehtml::paragraphBreak()
        + tr("Update file: ") + pagehtml::plain(version) + QStringLiteral(".");
    if (upToDate) {
        log("Detecting AIS - up-to-date");
        budgets.bootScansLeft = limits.waits.bootScans;
        goNextTo(StateModemReset);
        showPage(pages::goingOn(description + tr(" found"), subtitle, tr("Current version is up to date.")));
        return;
    }
    if (!modemImageUsable())
        return;
    log("Detecting AIS - update required");
    budgets.retriesLeft = limits.attempts.modemTries;
    budgets.bootScansLeft = limits.waits.bootScans;
    goNextTo(modemRetryState());
    showPage(pages::withNext(description + tr(" found"), subtitle, tr("The connected AIS device will be updated."),
                             tr("Next..."), tr("to start AIS update.")));
}

// No image of the device's family goes on without the modem's firmware; several
// of them stop the update.
void UpdateRoad::showModemImageAborted(bool none)
{
    log(none ? "no modem image" : "too many modem images");
    hideProgress();
    const QString title = tr("Modem firmware update aborted");
    if (none) {
        showPage(pages::goingOn(title, tr("No modem firmware file found.")));
    } else {
        showPage(pages::endingRun(
            pages::withNext(title, tr("Multiple modem firmware files found."), QString(), tr("Close"), tr("to exit.")),
            RunResult::BundleFault));
    }
    outcome.noModemImage = outcome.noModemImage || none;
    budgets.bootScansLeft = limits.waits.bootScans;
    goNextTo(none ? StateModemReset : StateComplete);
}

// The image is copied, and checked, before the device is touched: a bad bundle
// never leaves a modem waiting in its bootloader for an image that cannot
// come. The copy serves every try of this transfer; a Retry makes it anew.
bool UpdateRoad::modemImageUsable()
{
    // Without an image chosen there is nothing to copy: a sender started on
    // no file ends on the file error of its own.
    if (bundle.modemImage.made() || detection.modemImagePath.isEmpty())
        return true;
    const QString name = QFileInfo(detection.modemImagePath).fileName();
    const CopyOutcome copied = copyUsableToSend(detection.modemFamily, name, bundle.modemImage);
    if (copied == CopyOutcome::Made)
        return true;
    if (copied == CopyOutcome::Unusable) {
        logValue("Modem firmware file unusable",
                 (loggedBundlePath(detection.modemImagePath) + QStringLiteral(" ") + bundle.modemImage.problem)
                     .toUtf8()
                     .constData());
        modemTransferEnded(XmodemStatus::FileError, std::string());
    }
    return false;
}

void UpdateRoad::showDeviceNotFound()
{
    hideProgress();
    logFailure("Detecting AIS - not found", detection.portsMet.failureReason);
    showPage(pages::cancelOrRetry(tr("No AIS device found"),
                                  tr("If the AIS device is connected, disconnect it before proceeding."), QString(),
                                  RunResult::NoDevice));
    view.offerCopyLog(true);
    goNextTo(StateConnectFailed);
    offerRetryOf(StateConnect);
}

// A port gone by the time it was opened was unplugged; one still there was
// refused (no permission, or held by another program).
void UpdateRoad::noteUnopenedDevicePort()
{
    if (!portStillPresent(transceiver.applicationPortName()))
        return;
    detection.portsMet.refusedPort = transceiver.applicationPortName();
    detection.portsMet.refusedReason = transceiver.port().lastError();
}

void UpdateRoad::showDevicePortNotOpened()
{
    hideProgress();
    // Looked up once, when the page is shown: detection scans every 50 ms.
    const QString holders = describePortHolders(portHolders(detection.portsMet.refusedPort));
    if (!holders.isEmpty())
        logValue("Port held by", holders.toUtf8().constData());
    logFailure("Detecting AIS - port cannot be opened", detection.portsMet.failureReason);
    const bool ruleActsOnPort = !detection.portsMet.refusedLocation.isEmpty() && deviceRuleInstalled();
    showPage(pages::cancelOrRetry(tr("AIS device port cannot be opened"),
                                  refusedPortSubtitle(detection.portsMet, holders), portAccessAdvice(ruleActsOnPort),
                                  RunResult::ConnectionFailed));
    view.offerCopyLog(true);
    goNextTo(StateConnectFailed);
    offerRetryOf(StateConnect);
}

void UpdateRoad::stateBoot()
{
    if (!modemImageUsable())
        return;
    log("Booting");
    showBusyPage(tr("Updating AIS device"), tr("Switching AIS to update mode..."), QString());
    showBusyProgress();
    // A boot command that did not go out shows when the bootloader's port is
    // looked for; the log says why first.
    if (const ExchangeResult booted = transceiver.usbBoot(); !booted.ok)
        logValue("Boot command not sent", booted.reason.c_str());
    scheduleStep(limits.waits.bootSettle, StateBootConnect);
    budgets.bootScansLeft = limits.waits.bootScans;
    log("Connecting");
}

void UpdateRoad::stateBootConnect()
{
    if (!modemImageUsable())
        return;
    showBusyPage(tr("Updating AIS device"), tr("Connecting to AIS in update mode..."), QString());
    const ExchangeResult port = transceiver.findBootloaderPort(budgets.bootScansLeft);
    if (port.lasting) {
        bootloaderPortAmbiguous(port.reason);
        return;
    }
    if (port.ok) {
        qCDebug(lcRoad).noquote() << QStringLiteral("UpdateRoad::stateBootConnect: Connecting to:")
                           << QString::fromStdString(transceiver.port().portName());
        const ExchangeResult handshake = transceiver.usbBootHandshake();
        if (handshake.ok)
            startModemTransfer();
        else
            modemHandshakeFailed(handshake.reason);
        return;
    }
    // The search is bounded on both roads, and a search that finds nothing
    // spends a try as a failed handshake does: a device unplugged after the
    // boot command would otherwise be looked for without end.
    if (budgets.bootScansLeft > 0) {
        qCDebug(lcRoad) << "UpdateRoad::stateBootConnect: Rescanning:" << budgets.bootScansLeft;
        scheduleStep(limits.waits.portRescan, StateBootConnect);
    } else {
        modemHandshakeFailed(port.reason);
    }
}

// A pinned run without USB locations that sees several new device ports
// after its boot command cannot tell its own bootloader from another
// device's: it stops rather than send one device another's image.
void UpdateRoad::bootloaderPortAmbiguous(const std::string &reason)
{
    hideProgress();
    logFailure("Connecting - bootloader port ambiguous", reason);
    stateConnectFailed();
}

void UpdateRoad::startModemTransfer()
{
    log("Connecting - connected");
    view.lockWindow(true);
    showBusyPage(tr("Updating AIS device"), tr("Update in progress..."),
                 pagehtml::importantNote(tr("IMPORTANT: Do not terminate Updater, disconnect or power down the AIS "
                                            "device during the update.")));
    // The sender takes its file name as UTF-8, whatever the system's 8-bit
    // encoding. It reads the checked copy, never the bundle's file.
    const std::string imagePath = bundle.modemImage.path.toUtf8().toStdString();
    logFileToSend(imagePath);
    // The bootloader has already asked for the image with "C".
    transceiver.startSender(imagePath, false);
    log("Updating");
    scheduleStep(limits.waits.transferPoll, StateModemUpdate);
}

void UpdateRoad::modemHandshakeFailed(const std::string &reason)
{
    // The road without application starts its next try with the search, so
    // the search needs a budget of its own again.
    budgets.bootScansLeft = limits.waits.bootScans;
    if (--budgets.retriesLeft > 0) {
        logFailure("Connecting - retry", reason);
        scheduleStep(limits.waits.retryPause, modemRetryState());
        return;
    }
    logFailure("Connecting - failed", reason);
    showPage(pages::updateFailed(tr("Failed to connect for update"), RunResult::ConnectionFailed));
    goNextTo(StateComplete);
    offerRetryOf(modemRetryState());
    budgets.retriesLeft = limits.attempts.modemTries;
    hideProgress();
}

void UpdateRoad::stateModemUpdate()
{
    const std::optional<TransferEnd> end = followTransfer(StateModemUpdate);
    if (!end)
        return;
    if (end->status == XmodemStatus::Timeout)
        modemTransferTimedOut(end->reason);
    else
        modemTransferEnded(end->status, end->reason);
}

std::optional<UpdateRoad::TransferEnd> UpdateRoad::followTransfer(WizardState pollState)
{
    transfer.kind = pollState == StateModemUpdate ? TransferUnderWay::Kind::ModemImage
        : pollState == StateWirelessAppResult     ? TransferUnderWay::Kind::WirelessImage
                                                  : TransferUnderWay::Kind::ConfigurationFile;
    transfer.configFile = transfer.kind == TransferUnderWay::Kind::ConfigurationFile ? wireless.configFile : QString();
    const cXmodem1KSend *sender = transceiver.sender();
    if (!sender)
        return TransferEnd { XmodemStatus::PortError, "no transfer was started" };
    // The sender stores its last progress before its final status, so reading
    // the status first guarantees a finished transfer shows its final progress.
    const XmodemStatus status = sender->status.load();
    showProgress(sender->progress.load());
    if (status == XmodemStatus::Running) {
        scheduleStep(limits.waits.transferPoll, pollState);
        return std::nullopt;
    }
    waittrace::transferSeenEnded("XMODEM transfer");
    return TransferEnd { status, sender->failureReason };
}

void UpdateRoad::modemTransferTimedOut(const std::string &reason)
{
    budgets.bootScansLeft = limits.waits.bootScans;
    if (--budgets.retriesLeft > 0) {
        logFailure("Updating - retry", reason);
        transceiver.backOffTransfers();
        showBusyPage(tr("Updating AIS device"), tr("Restarting connection..."), QString());
        scheduleStep(limits.waits.retryPause, modemRetryState());
        return;
    }
    logFailure("Updating - failed", reason);
    hideProgress();
    showPage(pages::updateFailed(tr("Update failed"), RunResult::ModemTransferFailed));
    budgets.retriesLeft = limits.attempts.modemTries;
    goNextTo(StateComplete);
    offerRetryOf(modemRetryState());
}

void UpdateRoad::modemTransferEnded(XmodemStatus status, const std::string &reason)
{
    view.lockWindow(false);
    // The copy has served: a Retry copies the image anew.
    removeCopy(bundle.modemImage);
    if (status != XmodemStatus::Complete) {
        const bool portError = status == XmodemStatus::PortError;
        logFailure(portError ? "Updating - port error" : "Updating - file error", reason);
        view.offerCopyLog(true);
        goNextTo(StateComplete);
        hideProgress();
        showPage(
            pages::updateIncomplete(portError, portError ? RunResult::ModemTransferFailed : RunResult::BundleFault));
        return;
    }
    log("Updating - complete");
    outcome.modemUpdated = true;
    // The version it answered before is gone with the old firmware.
    outcome.modemVersion.clear();
    budgets.bootScansLeft = limits.waits.bootScans;
    goNextTo(StateModemReset);
    showPage(pages::goingOn(tr("Modem update complete"), tr("The update has completed successfully.")));
}
