// Finding the transceiver, deciding whether its modem needs the firmware image,
// and sending it: the boot command, the bootloader's greeting, and the XMODEM
// sender followed on the progress bar until it ends.

#include "app/marvane.h"
#include "app/pagehtml.h"
#include "wizardwaits.h"

#include "portaccess.h"
#include "portenumerator.h"
#include "tracing.h"
#include "updatefiles.h"
#include "waittrace.h"
#include "xmodem.h"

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

WizardState Marvane::modemRetryState() const
{
    // A modem without application is already in its bootloader: it is never
    // sent the boot command again.
    return detection.noApplication ? StateBootConnect : StateBoot;
}

void Marvane::stateDetect()
{
    if (budgets.detectScansLeft == wizardWaits().detectScans) {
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
        if (budgets.detectScansLeft != 0 && detection.clock.elapsed() < wizardWaits().detectLimit.count()) {
            scheduleStep(wizardWaits().detectRescan, StateDetect);
            return;
        }
    }
    if (!detection.portsMet.opened && !detection.portsMet.refusedPort.isEmpty())
        showDevicePortNotOpened();
    else
        showDeviceNotFound();
}

bool Marvane::identifyDevice()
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
        const std::string answer = transceiver.modemQueryText("appver");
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

void Marvane::offerModemImage(const QString &description, const QString &answer, UpdateKind family)
{
    const FileSelection image = selectOneFile(family);
    if (image.outcome != FileSelection::One) {
        const bool none = image.outcome == FileSelection::None;
        log(none ? "no modem image" : "too many modem images");
        ui.ProgressBar->hide();
        Page page;
        page.title = tr("Modem firmware update aborted");
        page.subtitle = none ? tr("No modem firmware file found.") : tr("Multiple modem firmware files found.");
        page.nextText = none ? tr("Next") : tr("Close");
        page.nextHint = none ? tr("to continue.") : tr("to exit.");
        showPage(page);
        outcome.noModemImage = outcome.noModemImage || none;
        budgets.bootScansLeft = wizardWaits().bootScans;
        state = none ? StateModemReset : StateComplete;
        return;
    }
    detection.modemImagePath = updateFilePath(family, image.name);
    detection.modemFamily = family;
    const QString version = versionOfFileName(image.name);
    const bool upToDate = !needsUpdate(answer, version);
    log("Detecting AIS - found");
    log(answer.toLatin1().constData());
    log(version.toLatin1().constData());
    ui.ProgressBar->hide();
    const QString subtitle = tr("Current version: ") + pagehtml::plain(answer) + pagehtml::paragraphBreak()
        + tr("Update file: ") + pagehtml::plain(version) + QStringLiteral(".");
    if (upToDate) {
        log("Detecting AIS - up-to-date");
        budgets.bootScansLeft = wizardWaits().bootScans;
        state = StateModemReset;
    } else {
        if (!modemImageUsable())
            return;
        log("Detecting AIS - update required");
        budgets.retriesLeft = kModemRetries;
        budgets.bootScansLeft = wizardWaits().bootScans;
        state = modemRetryState();
    }
    Page page;
    page.title = description + tr(" found");
    page.subtitle = subtitle;
    page.information
        = upToDate ? tr("Current version is up to date.") : tr("The connected AIS device will be updated.");
    page.nextText = upToDate ? tr("Next") : tr("Next...");
    page.nextHint = upToDate ? tr("to continue.") : tr("to start AIS update.");
    showPage(page);
}

// The image is copied, and checked, before the device is touched: a bad bundle
// never leaves a modem waiting in its bootloader for an image that cannot
// come. The copy serves every try of this transfer; a Retry makes it anew.
bool Marvane::modemImageUsable()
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
        modemTransferEnded(cXmodem1KSend::FileError, std::string());
    }
    return false;
}

void Marvane::showDeviceNotFound()
{
    ui.ProgressBar->hide();
    logFailure("Detecting AIS - not found", detection.portsMet.failureReason);
    Page page;
    page.title = tr("No AIS device found");
    page.subtitle = tr("If the AIS device is connected, disconnect it before proceeding.");
    page.nextText = tr("Cancel");
    page.nextHint = tr("to abort or ");
    page.retryText = tr("Retry");
    page.retryHint = tr("to try again.");
    showPage(page);
    ui.CopyLogButton->show();
    state = StateConnectFailed;
    retryState = StateConnect;
}

// A port gone by the time it was opened was unplugged; one still there was
// refused (no permission, or held by another program).
void Marvane::noteUnopenedDevicePort()
{
    if (!portStillPresent(transceiver.applicationPortName()))
        return;
    detection.portsMet.refusedPort = transceiver.applicationPortName();
    detection.portsMet.refusedReason = transceiver.port().lastError();
}

void Marvane::showDevicePortNotOpened()
{
    ui.ProgressBar->hide();
    // Looked up once, when the page is shown: detection scans every 50 ms.
    const QString holders = describePortHolders(portHolders(detection.portsMet.refusedPort));
    if (!holders.isEmpty())
        logValue("Port held by", holders.toUtf8().constData());
    logFailure("Detecting AIS - port cannot be opened", detection.portsMet.failureReason);
    const bool ruleActsOnPort = !detection.portsMet.refusedLocation.isEmpty() && deviceRuleInstalled();
    Page page;
    page.title = tr("AIS device port cannot be opened");
    page.subtitle = refusedPortSubtitle(detection.portsMet, holders);
    page.information = portAccessAdvice(ruleActsOnPort);
    page.nextText = tr("Cancel");
    page.nextHint = tr("to abort or ");
    page.retryText = tr("Retry");
    page.retryHint = tr("to try again.");
    showPage(page);
    ui.CopyLogButton->show();
    state = StateConnectFailed;
    retryState = StateConnect;
}

void Marvane::stateBoot()
{
    if (!modemImageUsable())
        return;
    log("Booting");
    showBusyPage(tr("Updating AIS device"), tr("Switching AIS to update mode..."), QString());
    showBusyProgress();
    transceiver.usbBoot();
    scheduleStep(wizardWaits().bootSettle, StateBootConnect);
    budgets.bootScansLeft = wizardWaits().bootScans;
    log("Connecting");
}

void Marvane::stateBootConnect()
{
    if (!modemImageUsable())
        return;
    showBusyPage(tr("Updating AIS device"), tr("Connecting to AIS in update mode..."), QString());
    if (budgets.bootScansLeft > 0) {
        --budgets.bootScansLeft;
        const BootloaderPortChoice choice = transceiver.scanBootloaderPort("Bootloader port name");
        if (choice.outcome == BootloaderPortChoice::Ambiguous) {
            bootloaderPortAmbiguous(choice.candidates);
            return;
        }
    }
    if (transceiver.devicePortFound()) {
        qCDebug(lcRoad).noquote() << QStringLiteral("Marvane::stateBootConnect: Connecting to:")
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
        qCDebug(lcRoad) << "Marvane::stateBootConnect: Rescanning:" << budgets.bootScansLeft;
        scheduleStep(wizardWaits().portRescan, StateBootConnect);
    } else {
        modemHandshakeFailed("no bootloader port found");
    }
}

// A pinned run without USB locations that sees several new device ports
// after its boot command cannot tell its own bootloader from another
// device's: it stops rather than send one device another's image.
void Marvane::bootloaderPortAmbiguous(const QStringList &candidates)
{
    ui.ProgressBar->hide();
    const QString reason = QStringLiteral("the ports %1 all appeared after the boot command to %2, and none has a USB "
                                          "location to tell which is this device's")
                               .arg(candidates.join(QStringLiteral(", ")), transceiver.pinnedPortName());
    logFailure("Connecting - bootloader port ambiguous", reason.toStdString());
    stateConnectFailed();
}

void Marvane::startModemTransfer()
{
    log("Connecting - connected");
    setLockedWindowFlags();
    show();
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
    scheduleStep(wizardWaits().transferPoll, StateModemUpdate);
}

void Marvane::showUpdateFailedPage(const QString &title)
{
    Page page;
    page.title = title;
    page.subtitle = tr("It has not been possible to update your AIS.");
    page.information = tr("You may retry, or contact your supplier for support.");
    page.nextText = tr("Cancel");
    page.nextHint = tr("to abort or ");
    page.retryText = tr("Retry");
    page.retryHint = tr("to try again.");
    showPage(page);
}

void Marvane::modemHandshakeFailed(const std::string &reason)
{
    // The road without application starts its next try with the search, so
    // the search needs a budget of its own again.
    budgets.bootScansLeft = wizardWaits().bootScans;
    if (--budgets.retriesLeft > 0) {
        logFailure("Connecting - retry", reason);
        scheduleStep(wizardWaits().retryPause, modemRetryState());
        return;
    }
    logFailure("Connecting - failed", reason);
    showUpdateFailedPage(tr("Failed to connect for update"));
    state = StateComplete;
    retryState = modemRetryState();
    budgets.retriesLeft = kModemRetries;
    ui.ProgressBar->hide();
}

void Marvane::stateModemUpdate()
{
    const std::optional<TransferEnd> end = followTransfer(StateModemUpdate);
    if (!end)
        return;
    if (end->status == cXmodem1KSend::Timeout)
        modemTransferTimedOut(end->reason);
    else
        modemTransferEnded(end->status, end->reason);
}

std::optional<Marvane::TransferEnd> Marvane::followTransfer(WizardState pollState)
{
    // The sender stores its last progress before its final status, so reading
    // the status first guarantees a finished transfer shows its final progress.
    const cXmodem1KSend &sender = *transceiver.sender();
    const int status = sender.status.load();
    showProgress(sender.progress.load());
    if (status == cXmodem1KSend::Running) {
        scheduleStep(wizardWaits().transferPoll, pollState);
        return std::nullopt;
    }
    waittrace::transferSeenEnded("XMODEM transfer");
    return TransferEnd { status, sender.failureReason };
}

void Marvane::modemTransferTimedOut(const std::string &reason)
{
    budgets.bootScansLeft = wizardWaits().bootScans;
    if (--budgets.retriesLeft > 0) {
        logFailure("Updating - retry", reason);
        xmodemBackOff();
        showBusyPage(tr("Updating AIS device"), tr("Restarting connection..."), QString());
        scheduleStep(wizardWaits().retryPause, modemRetryState());
        return;
    }
    logFailure("Updating - failed", reason);
    ui.ProgressBar->hide();
    showUpdateFailedPage(tr("Update failed"));
    budgets.retriesLeft = kModemRetries;
    state = StateComplete;
    retryState = modemRetryState();
}

void Marvane::modemTransferEnded(int status, const std::string &reason)
{
    setNormalWindowFlags();
    show();
    QString title = tr("Update incomplete");
    QString subtitle;
    QString information = tr("Contact your supplier for support.");
    // The copy has served: a Retry copies the image anew.
    removeCopy(bundle.modemImage);
    if (status == cXmodem1KSend::Complete) {
        log("Updating - complete");
        title = tr("Modem update complete");
        subtitle = tr("The update has completed successfully.");
        information.clear();
        outcome.modemUpdated = true;
        // The version it answered before is gone with the old firmware.
        outcome.modemVersion.clear();
        budgets.bootScansLeft = wizardWaits().bootScans;
        state = StateModemReset;
    } else {
        const bool portError = status == cXmodem1KSend::PortError;
        logFailure(portError ? "Updating - port error" : "Updating - file error", reason);
        subtitle = portError ? tr("Unable to access update port.") : tr("Unable to access update file.");
        ui.CopyLogButton->show();
        state = StateComplete;
        ui.ProgressBar->hide();
    }
    Page page;
    page.title = title;
    page.subtitle = subtitle;
    page.information = information;
    page.nextText = tr("Next");
    page.nextHint = tr("to continue.");
    showPage(page);
}
