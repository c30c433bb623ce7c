// The wireless (application) module: its firmware version is asked, a newer
// application image is sent and installed, and every wireless configuration
// file is sent, a protected one as its prepared copy. Each file goes by the
// announcement exchange and the XMODEM sender, followed on the progress bar.
// Every retry has a budget: a module that takes a file and never asks for it,
// or never takes it, ends on a page, never in an endless loop.

#include "app/marvane.h"
#include "app/pagehtml.h"
#include "wizardwaits.h"

#include "nmea.h"
#include "preparedfile.h"
#include "tracing.h"
#include "updatefiles.h"
#include "xmodem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

void Marvane::stateDetectWireless()
{
    log("Detecting wireless");
    // The stretch that follows may search for the update port: each time it
    // begins, the search has its whole budget, or a cable plugged in anew
    // after a search that found nothing could never be found.
    budgets.bootScansLeft = wizardWaits().bootScans;
    QString title;
    QString subtitle;
    const QStringList images = listUpdateFiles(UpdateKind::WirelessImage);
    if (images.size() == 1) {
        QString reply;
        if (!transceiver.queryDevice(QLatin1String(kWirelessVersionQuery), QLatin1String(kWirelessVersionPrefix),
                                     reply)) {
            moduleNotReached();
            return;
        }
        outcome.wirelessModuleSeen = true;
        outcome.wirelessVersion = reply.toStdString();
        if (!needsUpdate(reply, versionOfFileName(images.first()))) {
            log("wireless firmware up to date");
            ui.ProgressBar->hide();
            title = tr("Wireless firmware not updated");
            subtitle = tr("Current firmware version is up to date");
            state = StateWirelessConfigTransfer;
        } else {
            title = tr("Wireless module firmware update file found");
            subtitle = tr("Current version: ") + pagehtml::plain(reply) + pagehtml::paragraphBreak()
                + tr("Update file: ") + pagehtml::plain(images.first()) + QStringLiteral(".");
            // The image has its own budget of transfer time-outs; the modem's
            // may be spent, or never have been set when it needed no update.
            budgets.retriesLeft = kTransferRetries;
            state = StateWirelessAppTransfer;
        }
    } else if (images.isEmpty()) {
        log("no wireless images");
        ui.ProgressBar->hide();
        title = tr("Wireless firmware update aborted");
        subtitle = tr("No wireless firmware file found.");
        outcome.noWirelessImage = true;
        state = StateWirelessConfigTransfer;
    } else {
        log("too many wireless images");
        ui.ProgressBar->hide();
        title = tr("Wireless firmware update aborted");
        subtitle = tr("Multiple wireless firmware files found.");
        state = StateComplete;
    }
    Page page;
    page.title = title;
    page.subtitle = subtitle;
    page.nextText = tr("Next");
    page.nextHint = tr("to continue.");
    showPage(page);
}

// A silent module: the wireless stretch is skipped, and the log says why. A
// device that has gone altogether (its port no longer there) is not silent: the
// update cannot go on, and the summary must not call it complete. The page
// stays busy for the moment until the next state: a Next there would only
// start the whole query again.
void Marvane::moduleNotReached()
{
    showBusyPage(QString(), QString(), QString());
    if (transceiver.port().isOpen()) {
        logFailure("Detecting wireless - no answer",
                   "no answer to the wireless module's version query: its files are not sent");
        outcome.wirelessModuleSilent = true;
        scheduleStep(wizardWaits().silentModule, StateSummary);
        return;
    }
    logFailure("Detecting wireless - device gone", "the port " + transceiver.port().portName() + " has gone");
    scheduleStep(wizardWaits().silentModule, StateConnectFailed);
}

// The update port is searched for while the scans last; then the modem is
// reset and its stretch runs again, as a pulled and replugged cable needs.
bool Marvane::updatePortFound(WizardState rescanState)
{
    if (!transceiver.devicePortFound())
        transceiver.findDeviceComPort(budgets.bootScansLeft);
    if (transceiver.devicePortFound())
        return true;
    if (budgets.bootScansLeft > 0) {
        qCDebug(lcRoad) << "Marvane::updatePortFound: Rescanning:" << budgets.bootScansLeft;
        scheduleStep(wizardWaits().portRescan, rescanState);
    } else {
        // The modem's stretch runs again, and with it the wireless module's,
        // which starts a fresh search.
        logFailure("Connecting - retry", "no update port found");
        scheduleStep(wizardWaits().retryPause, StateModemReset);
    }
    return false;
}

void Marvane::logUpdatePortConnected()
{
    qCDebug(lcRoad).noquote() << QStringLiteral("Marvane::logUpdatePortConnected: Connecting to:")
                       << QString::fromStdString(transceiver.port().portName());
    log("Connecting - connected");
}

void Marvane::stateWirelessAppTransfer()
{
    showBusyPage(tr("Transferring wireless application"), tr("Connecting to AIS..."), QString());
    if (!updatePortFound(StateWirelessAppTransfer))
        return;
    logUpdatePortConnected();
    showBusyPage(
        tr("Transferring wireless application"), tr("Transfer in progress..."),
        pagehtml::importantNote(tr("IMPORTANT: Do not terminate Updater, disconnect or power down the AIS device "
                                   "during the transfer.")));
    const QStringList images = listUpdateFiles(UpdateKind::WirelessImage);
    log("Updating");
    if (images.isEmpty()) {
        logValue("Wireless file unusable", "no longer listed");
        showWirelessFileError(std::string("no wireless firmware image is listed in ") + WirelessFirmwareDir
                              + " any more");
        return;
    }
    if (!wirelessFileCopied(UpdateKind::WirelessImage, images.first()))
        return;
    const std::string bundleFile
        = loggedBundlePath(updateFilePath(UpdateKind::WirelessImage, images.first())).toUtf8().toStdString();
    wireless.transferResult = transceiver.transferFile(bundle.wirelessFile.path.toUtf8().toStdString(),
                                                       WirelessImageTarget, bundleFile, SentForm::Copy);
    scheduleStep(wizardWaits().transferPoll, StateWirelessAppResult);
}

void Marvane::stateWirelessAppResult()
{
    if (!wireless.transferResult.ok) {
        removeCopy(bundle.wirelessFile);
        appImageNotTaken(wireless.transferResult.reason);
        return;
    }
    const std::optional<TransferEnd> end = followTransfer(StateWirelessAppResult);
    if (!end)
        return;
    removeCopy(bundle.wirelessFile);
    if (end->status == cXmodem1KSend::Timeout) {
        wirelessTransferTimedOut(StateWirelessAppTransfer, tr("Updating AIS device"), end->reason);
    } else if (end->status == cXmodem1KSend::Complete) {
        setNormalWindowFlags();
        show();
        log("Application module firmware transfer - complete");
        ui.ProgressBar->hide();
        outcome.wirelessAppUpdated = true;
        outcome.wirelessVersion.clear();
        budgets.bootScansLeft = wizardWaits().bootScans;
        state = StateAppModuleUpdate;
        Page page;
        page.title = tr("Transfer complete");
        page.subtitle = tr("The update file has transferred successfully.");
        page.nextText = tr("Next");
        page.nextHint = tr("to continue.");
        showPage(page);
    } else {
        showWirelessTransferEnd(end->status, end->reason);
    }
}

void Marvane::appImageNotTaken(const std::string &reason)
{
    if (RetryBudgets::appTransferRetries++ < kAnnouncementLimit) {
        logFailure("Updating - retry", reason);
        showBusyPage(tr("Updating AIS device"), tr("Restarting connection..."), QString());
        scheduleStep(wizardWaits().retryPause, StateWirelessAppTransfer);
        return;
    }
    logFailure("Updating - application module no response", reason);
    state = StateNoResponse;
    ui.ProgressBar->hide();
    Page page;
    page.title = tr("Application module no response, update incomplete");
    page.subtitle = tr("Disonnect USB and power cycle before retrying");
    page.nextText = tr("Close");
    page.nextHint = tr("to exit");
    showPage(page);
}

void Marvane::wirelessTransferTimedOut(WizardState transferState, const QString &busyTitle, const std::string &reason)
{
    if (--budgets.retriesLeft > 0) {
        logFailure("Updating - retry", reason);
        xmodemBackOff();
        showBusyPage(busyTitle, tr("Restarting connection..."), QString());
        if (transferState == StateWirelessConfigTransfer)
            ui.ProgressBar->hide();
        scheduleStep(wizardWaits().retryPause, transferState);
        return;
    }
    logFailure("Updating - failed", reason);
    ui.ProgressBar->hide();
    showUpdateFailedPage(tr("Update failed"));
    ui.CopyLogButton->show();
    budgets.retriesLeft = kTransferRetries;
    // A Retry gives a configuration file its whole budgets again, as its
    // first attempt had them.
    budgets.configAttemptIndex = -1;
    state = StateComplete;
    retryState = transferState;
}

// An empty or unreadable file is the bundle's fault: said so before anything is
// announced, instead of the port error the sender would end on. The module is
// sent the checked copy.
bool Marvane::wirelessFileCopied(UpdateKind kind, const QString &name)
{
    const CopyOutcome copied = copyUsableToSend(kind, name, bundle.wirelessFile);
    if (copied == CopyOutcome::Made)
        return true;
    if (copied == CopyOutcome::Unusable) {
        logValue("Wireless file unusable",
                 (loggedBundlePath(updateFilePath(kind, name)) + QStringLiteral(" ") + bundle.wirelessFile.problem)
                     .toUtf8()
                     .constData());
        showWirelessFileError(std::string());
    }
    return false;
}

void Marvane::showWirelessFileError(const std::string &reason)
{
    showWirelessTransferEnd(cXmodem1KSend::FileError, reason);
}

// The sender ended on a port or file error: Next ends the program.
void Marvane::showWirelessTransferEnd(int status, const std::string &reason)
{
    setNormalWindowFlags();
    show();
    const bool portError = status == cXmodem1KSend::PortError;
    logFailure(portError ? "Updating - port error" : "Updating - file error", reason);
    ui.CopyLogButton->show();
    state = StateComplete;
    ui.ProgressBar->hide();
    Page page;
    page.title = tr("Update incomplete");
    page.subtitle = portError ? tr("Unable to access update port.") : tr("Unable to access update file.");
    page.information = tr("Contact your supplier for support.");
    page.nextText = tr("Next");
    page.nextHint = tr("to continue.");
    showPage(page);
}

void Marvane::stateWirelessConfigTransfer()
{
    showBusyPage(tr("Updating Wireless Configuration"), tr("Connecting to AIS..."), QString());
    const QStringList files = listUpdateFiles(UpdateKind::WirelessConfig);
    if (budgets.wirelessConfigIndex == 0) {
        if (!updatePortFound(StateWirelessConfigTransfer))
            return;
        budgets.wirelessConfigCount = files.size();
    }
    if (budgets.wirelessConfigCount == 0) {
        log("no wireless configuration images");
        ui.ProgressBar->hide();
        outcome.noWirelessConfig = true;
        Page page;
        page.title = tr("Wireless configuration update aborted");
        page.subtitle = tr("No wireless configuration files found.");
        page.nextText = tr("Next");
        page.nextHint = tr("to continue.");
        showPage(page);
        state = StateSummary;
        return;
    }
    logUpdatePortConnected();
    if (budgets.wirelessConfigIndex == 0)
        showBusyPage(
            tr("Updating Wireless Configuration"), tr("Update in progress..."),
            pagehtml::importantNote(tr("IMPORTANT: Do not terminate Updater, disconnect or power down the AIS device "
                                       "during the update.")));
    if (budgets.wirelessConfigIndex >= files.size()) {
        logValue("Wireless file unusable", "no longer listed");
        showWirelessFileError("wireless configuration file " + std::to_string(budgets.wirelessConfigIndex + 1) + " of "
                              + std::to_string(budgets.wirelessConfigCount) + " is no longer listed in " + WirelessConfigDir);
        return;
    }
    sendWirelessConfigFile(files.at(budgets.wirelessConfigIndex));
}

void Marvane::sendWirelessConfigFile(const QString &name)
{
    qCDebug(lcRoad).noquote() << QStringLiteral("Marvane::sendWirelessConfigFile:") << name;
    wireless.configFile = name;
    if (isNetworkConfig(name))
        outcome.networkResetNeeded = true;
    // A file's budgets start with its first attempt, not with every retry: a
    // module that never asks for the file, or never takes it, must end.
    if (budgets.configAttemptIndex != budgets.wirelessConfigIndex) {
        budgets.configAttemptIndex = budgets.wirelessConfigIndex;
        budgets.configAnnouncementsNotTaken = 0;
        budgets.retriesLeft = kConfigTransferRetries;
    }
    wireless.preparedConfigPath = preparedConfigName().toStdString();
    const QString listedPath = updateFilePath(UpdateKind::WirelessConfig, name);
    if (!wirelessFileCopied(UpdateKind::WirelessConfig, name))
        return;
    // The prepared file is made from the checked copy, and the copy is what
    // goes when the file is not protected.
    std::string localPath = bundle.wirelessFile.path.toUtf8().toStdString();
    std::string whyUnreadable;
    const PreparedConfig prepared = prepareConfigFile(localPath, whyUnreadable);
    switch (prepared) {
    case PreparedConfig::Prepared:
        // A protected file with nothing between its header and its checksum:
        // an empty file cannot be sent, and a module told of one would wait
        // for it.
        if (QFileInfo(QString::fromStdString(wireless.preparedConfigPath)).size() == 0) {
            logValue("Wireless configuration file prepares to nothing", name.toUtf8().constData());
            removePreparedConfig();
            showWirelessFileError(std::string());
            return;
        }
        localPath = wireless.preparedConfigPath;
        wireless.preparedConfigSource = listedPath;
        break;
    case PreparedConfig::NotProtected:
        break;
    case PreparedConfig::Unreadable:
    case PreparedConfig::WriteFailed:
        // Sent as it is, the module would store the scrambled bytes as its
        // configuration.
        logValue("Wireless configuration file cannot be prepared", name.toUtf8().constData());
        removeCopy(bundle.wirelessFile);
        showWirelessFileError(prepared == PreparedConfig::Unreadable
                                  ? "whether it is protected cannot be told: " + whyUnreadable
                                  : "the copy of " + loggedBundlePath(listedPath).toUtf8().toStdString()
                                      + " to be sent cannot be written as " + wireless.preparedConfigPath);
        return;
    }
    const std::string deviceName = deviceSideName(UpdateKind::WirelessConfig, name).toStdString();
    const ExchangeResult sent
        = transceiver.transferFile(localPath, deviceName, loggedBundlePath(listedPath).toUtf8().toStdString(),
                                   prepared == PreparedConfig::Prepared ? SentForm::Prepared : SentForm::Copy);
    if (sent.ok) {
        // A file the module takes ends the run of refusals.
        budgets.configAnnouncementsNotTaken = 0;
        log("Wireless config updating");
        scheduleStep(wizardWaits().transferPoll, StateWirelessConfigResult);
        return;
    }
    removePreparedConfig();
    logFailure("Wireless config updating failure", sent.reason);
    if (++budgets.configAnnouncementsNotTaken < kAnnouncementLimit)
        scheduleStep(wizardWaits().refusedConfigRetry, StateWirelessConfigTransfer);
    else
        scheduleStep(wizardWaits().refusedConfigRetry, StateWirelessConfigFailure);
}

// The prepared file and the checked copy it was made from go together.
void Marvane::removePreparedConfig()
{
    if (!wireless.preparedConfigPath.empty())
        QFile::remove(QString::fromStdString(wireless.preparedConfigPath));
    wireless.preparedConfigSource.clear();
    removeCopy(bundle.wirelessFile);
}

// In the working folder, or, when that cannot take it (a write-protected
// stick, a CD, a folder the user may not write), in a folder of this user's.
PreparedConfig Marvane::prepareConfigFile(const std::string &listedPath, std::string &whyUnreadable)
{
    wireless.preparedConfigPath = preparedConfigName().toStdString();
    const PreparedConfig outcome
        = modemConfig.file.prepareWirelessConfig(listedPath, wireless.preparedConfigPath, &whyUnreadable);
    const QString privatePath = outcome == PreparedConfig::WriteFailed ? privatePreparedConfigPath() : QString();
    if (privatePath.isEmpty())
        return outcome;
    logValue("The working folder cannot take the prepared configuration, prepared in",
             privatePath.toUtf8().constData());
    wireless.preparedConfigPath = privatePath.toStdString();
    return modemConfig.file.prepareWirelessConfig(listedPath, wireless.preparedConfigPath, &whyUnreadable);
}

void Marvane::stateWirelessConfigResult()
{
    if (budgets.wirelessConfigCount == 0) {
        showProgress(transceiver.sender() ? transceiver.sender()->progress.load() : 0);
        scheduleStep(wizardWaits().retryPause, StateComplete);
        return;
    }
    const std::optional<TransferEnd> end = followTransfer(StateWirelessConfigResult);
    if (!end)
        return;
    removePreparedConfig();
    if (end->status == cXmodem1KSend::Timeout)
        wirelessTransferTimedOut(StateWirelessConfigTransfer, tr("Updating configuration"), end->reason);
    else if (end->status != cXmodem1KSend::Complete)
        showWirelessTransferEnd(end->status, end->reason);
    else if (budgets.wirelessConfigIndex + 1 >= budgets.wirelessConfigCount)
        lastConfigFileSent();
    else
        nextConfigFile();
}

void Marvane::lastConfigFileSent()
{
    setNormalWindowFlags();
    show();
    log("Updating configuration - transfer complete");
    ui.ProgressBar->hide();
    outcome.wirelessModuleSeen = true;
    outcome.wirelessConfigUpdated = true;
    state = StateNetworkModuleReset;
    Page page;
    page.title = tr("Configuration transfer complete");
    page.subtitle = tr("The transfer of %1 ").arg(budgets.wirelessConfigIndex + 1)
        + (budgets.wirelessConfigIndex == 0 ? tr("file") : tr("files")) + tr(" has completed successfully.");
    page.nextText = tr("Next");
    page.nextHint = tr("to continue.");
    showPage(page);
}

void Marvane::nextConfigFile()
{
    setNormalWindowFlags();
    show();
    log("Updating configuration file transfer");
    showBusyPage(tr("Transfer configuration file %1 of %2 ")
                     .arg(budgets.wirelessConfigIndex + 1)
                     .arg(budgets.wirelessConfigCount),
                 tr("%1 transferred successfully.").arg(pagehtml::plain(wireless.configFile)), tr("Please wait...."));
    ++budgets.wirelessConfigIndex;
    budgets.retriesLeft = kTransferRetries;
    scheduleStep(wizardWaits().nextConfigFile, StateWirelessConfigTransfer);
}
