// The wireless (application) module: its firmware version is asked, a newer
// application image is sent and installed, and every wireless configuration
// file is sent, a protected one as its prepared copy. Each file goes by the
// announcement exchange and the XMODEM sender, followed on the progress bar.
// Every retry has a budget: a module that takes a file and never asks for it,
// or never takes it, ends on a page, never in an endless loop.

#include "updateroad.h"

#include "pagehtml.h"
#include "pages.h"

#include "nmea.h"
#include "preparedfile.h"
#include "tracing.h"
#include "updatefiles.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

void UpdateRoad::stateDetectWireless()
{
    log("Detecting wireless");
    // The stretch that follows may search for the update port: each time it
    // begins, the search has its whole budget, or a cable plugged in anew
    // after a search that found nothing could never be found.
    budgets.bootScansLeft = limits.waits.bootScans;
    const QStringList images = listUpdateFiles(UpdateKind::WirelessImage);
    if (images.size() == 1) {
        const ExchangeResult reply
            = transceiver.queryDevice(QLatin1String(kWirelessVersionQuery), QLatin1String(kWirelessVersionPrefix));
        if (!reply.ok) {
            moduleNotReached();
            return;
        }
        const QString version = QString::fromStdString(reply.answer);
        outcome.wirelessModuleSeen = true;
        outcome.wirelessVersion = reply.answer;
        if (!needsUpdate(version, versionOfFileName(images.first()))) {
            log("wireless firmware up to date");
            hideProgress();
            goNextTo(StateWirelessConfigTransfer);
            showPage(pages::goingOn(tr("Wireless firmware not updated"), tr("Current firmware version is up to date")));
            return;
        }
        // The image has its own budget of transfer time-outs; the modem's
        // may be spent, or never have been set when it needed no update.
        budgets.retriesLeft = limits.attempts.transferTries;
        goNextTo(StateWirelessAppTransfer);
        showPage(pages::goingOn(tr("Wireless module firmware update file found"),
                                tr("Current version: ") + pagehtml::plain(version) + pagehtml::paragraphBreak()
                                    + tr("Update file: ") + pagehtml::plain(images.first()) + QStringLiteral(".")));
        return;
    }
    const bool none = images.isEmpty();
    log(none ? "no wireless images" : "too many wireless images");
    hideProgress();
    outcome.noWirelessImage = outcome.noWirelessImage || none;
    goNextTo(none ? StateWirelessConfigTransfer : StateComplete);
    const Page aborted
        = pages::goingOn(tr("Wireless firmware update aborted"),
                         none ? tr("No wireless firmware file found.") : tr("Multiple wireless firmware files found."));
    showPage(none ? aborted : pages::endingRun(aborted, RunResult::BundleFault));
}

// A silent module: the wireless stretch is skipped, and the log says why. A
// device that has gone altogether (its port no longer there) is not silent: the
// update cannot go on, and the summary must not call it complete. The page
// stays busy for the moment until the next state: a Next there would only
// start the whole query again.
void UpdateRoad::moduleNotReached()
{
    showBusyPage(QString(), QString(), QString());
    if (transceiver.port().isOpen()) {
        logFailure("Detecting wireless - no answer",
                   "no answer to the wireless module's version query: its files are not sent");
        outcome.wirelessModuleSilent = true;
        scheduleStep(limits.waits.silentModule, StateSummary);
        return;
    }
    logFailure("Detecting wireless - device gone", "the port " + transceiver.port().portName() + " has gone");
    scheduleStep(limits.waits.silentModule, StateConnectFailed);
}

// The update port is searched for while the scans last; then the modem is
// reset and its stretch runs again, as a pulled and replugged cable needs.
bool UpdateRoad::updatePortFound(WizardState rescanState)
{
    const ExchangeResult port = transceiver.findDeviceComPort(budgets.bootScansLeft);
    if (port.ok)
        return true;
    if (budgets.bootScansLeft > 0) {
        qCDebug(lcRoad) << "UpdateRoad::updatePortFound: Rescanning:" << budgets.bootScansLeft;
        scheduleStep(limits.waits.portRescan, rescanState);
    } else {
        // The modem's stretch runs again, and with it the wireless module's,
        // which starts a fresh search.
        logFailure("Connecting - retry", port.reason);
        scheduleStep(limits.waits.retryPause, StateModemReset);
    }
    return false;
}

void UpdateRoad::logUpdatePortConnected()
{
    qCDebug(lcRoad).noquote() << QStringLiteral("UpdateRoad::logUpdatePortConnected: Connecting to:")
                       << QString::fromStdString(transceiver.port().portName());
    log("Connecting - connected");
}

void UpdateRoad::stateWirelessAppTransfer()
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
    scheduleStep(limits.waits.transferPoll, StateWirelessAppResult);
}

void UpdateRoad::stateWirelessAppResult()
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
    if (end->status == XmodemStatus::Timeout)
        wirelessTransferTimedOut(StateWirelessAppTransfer, tr("Updating AIS device"), end->reason);
    else if (end->status == XmodemStatus::Complete)
        appImageSent();
    else
        showWirelessTransferEnd(end->status, end->reason);
}

void UpdateRoad::appImageSent()
{
    view.lockWindow(false);
    log("Application module firmware transfer - complete");
    hideProgress();
    outcome.wirelessAppUpdated = true;
    outcome.wirelessVersion.clear();
    budgets.bootScansLeft = limits.waits.bootScans;
    goNextTo(StateAppModuleUpdate);
    showPage(pages::goingOn(tr("Transfer complete"), tr("The update file has transferred successfully.")));
}

void UpdateRoad::appImageNotTaken(const std::string &reason)
{
    if (budgets.appTransferRetries++ < limits.attempts.announcements) {
        logFailure("Updating - retry", reason);
        showBusyPage(tr("Updating AIS device"), tr("Restarting connection..."), QString());
        scheduleStep(limits.waits.retryPause, StateWirelessAppTransfer);
        return;
    }
    logFailure("Updating - application module no response", reason);
    goNextTo(StateNoResponse);
    hideProgress();
    showPage(pages::closing(tr("Application module no response, update incomplete"),
                            tr("Disonnect USB and power cycle before retrying"), RunResult::WirelessFailed));
}

void UpdateRoad::wirelessTransferTimedOut(WizardState transferState, const QString &busyTitle,
                                          const std::string &reason)
{
    if (--budgets.retriesLeft > 0) {
        logFailure("Updating - retry", reason);
        transceiver.backOffTransfers();
        showBusyPage(busyTitle, tr("Restarting connection..."), QString());
        if (transferState == StateWirelessConfigTransfer)
            hideProgress();
        scheduleStep(limits.waits.retryPause, transferState);
        return;
    }
    logFailure("Updating - failed", reason);
    hideProgress();
    showPage(pages::updateFailed(tr("Update failed"), RunResult::WirelessFailed));
    view.offerCopyLog(true);
    budgets.retriesLeft = limits.attempts.transferTries;
    // A Retry gives a configuration file its whole budgets again, as its
    // first attempt had them.
    budgets.configAttemptIndex = -1;
    goNextTo(StateComplete);
    offerRetryOf(transferState);
}

// An empty or unreadable file is the bundle's fault: said so before anything is
// announced, instead of the port error the sender would end on. The module is
// sent the checked copy.
bool UpdateRoad::wirelessFileCopied(UpdateKind kind, const QString &name)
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

void UpdateRoad::showWirelessFileError(const std::string &reason)
{
    showWirelessTransferEnd(XmodemStatus::FileError, reason);
}

// The sender ended on a port or file error: Next ends the program.
void UpdateRoad::showWirelessTransferEnd(XmodemStatus status, const std::string &reason)
{
    view.lockWindow(false);
    const bool portError = status == XmodemStatus::PortError;
    logFailure(portError ? "Updating - port error" : "Updating - file error", reason);
    view.offerCopyLog(true);
    goNextTo(StateComplete);
    hideProgress();
    showPage(pages::updateIncomplete(portError, portError ? RunResult::ConnectionFailed : RunResult::BundleFault));
}

void UpdateRoad::stateWirelessConfigTransfer()
{
    showBusyPage(tr("Updating Wireless Configuration"), tr("Connecting to AIS..."), QString());
    const QStringList files = listUpdateFiles(UpdateKind::WirelessConfig);
    if (budgets.wirelessConfigIndex == 0) {
        if (!updatePortFound(StateWirelessConfigTransfer))
            return;
        budgets.wirelessConfigCount = files.size();
    }
    if (budgets.wirelessConfigCount == 0) {
        noWirelessConfigFiles();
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
                              + std::to_string(budgets.wirelessConfigCount) + " is no longer listed in "
                              + WirelessConfigDir);
        return;
    }
    sendWirelessConfigFile(files.at(budgets.wirelessConfigIndex));
}

void UpdateRoad::noWirelessConfigFiles()
{
    log("no wireless configuration images");
    hideProgress();
    outcome.noWirelessConfig = true;
    showPage(pages::goingOn(tr("Wireless configuration update aborted"), tr("No wireless configuration files found.")));
    goNextTo(StateSummary);
}

void UpdateRoad::sendWirelessConfigFile(const QString &name)
{
    qCDebug(lcRoad).noquote() << QStringLiteral("UpdateRoad::sendWirelessConfigFile:") << name;
    wireless.configFile = name;
    if (isNetworkConfig(name))
        outcome.networkResetNeeded = true;
    // A file's budgets start with its first attempt, not with every retry: a
    // module that never asks for the file, or never takes it, must end.
    if (budgets.configAttemptIndex != budgets.wirelessConfigIndex) {
        budgets.configAttemptIndex = budgets.wirelessConfigIndex;
        budgets.configAnnouncementsNotTaken = 0;
        budgets.retriesLeft = limits.attempts.configTransferTries;
    }
    wireless.preparedConfigPath = preparedConfigName().toStdString();
    const QString listedPath = updateFilePath(UpdateKind::WirelessConfig, name);
    if (!wirelessFileCopied(UpdateKind::WirelessConfig, name))
        return;
    // The prepared file is made from the checked copy, and the copy is what
    // goes when the file is not protected.
    std::string localPath = bundle.wirelessFile.path.toUtf8().toStdString();
    const std::optional<SentForm> form = prepareWirelessConfigFile(name, listedPath, localPath);
    if (!form)
        return;
    const std::string deviceName = deviceSideName(UpdateKind::WirelessConfig, name).toStdString();
    const ExchangeResult sent
        = transceiver.transferFile(localPath, deviceName, loggedBundlePath(listedPath).toUtf8().toStdString(), *form);
    if (!sent.ok) {
        configFileNotTaken(sent.reason);
        return;
    }
    // A file the module takes ends the run of refusals.
    budgets.configAnnouncementsNotTaken = 0;
    log("Wireless config updating");
    scheduleStep(limits.waits.transferPoll, StateWirelessConfigResult);
}

// A protected file goes as its prepared copy (localPath, the checked copy,
// becomes the prepared file); a plain one as its checked copy. Nothing, with
// the file-error page shown, when it cannot go.
std::optional<SentForm> UpdateRoad::prepareWirelessConfigFile(const QString &name, const QString &listedPath,
                                                              std::string &localPath)
{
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
            return std::nullopt;
        }
        localPath = wireless.preparedConfigPath;
        wireless.preparedConfigSource = listedPath;
        return SentForm::Prepared;
    case PreparedConfig::NotProtected:
        return SentForm::Copy;
    case PreparedConfig::Unreadable:
    case PreparedConfig::WriteFailed:
        break;
    }
    // Sent as it is, the module would store the scrambled bytes as its
    // configuration.
    logValue("Wireless configuration file cannot be prepared", name.toUtf8().constData());
    removeCopy(bundle.wirelessFile);
    showWirelessFileError(prepared == PreparedConfig::Unreadable
                              ? "whether it is protected cannot be told: " + whyUnreadable
                              : "the copy of " + loggedBundlePath(listedPath).toUtf8().toStdString()
                                  + " to be sent cannot be written as " + wireless.preparedConfigPath);
    return std::nullopt;
}

void UpdateRoad::configFileNotTaken(const std::string &reason)
{
    removePreparedConfig();
    logFailure("Wireless config updating failure", reason);
    if (++budgets.configAnnouncementsNotTaken < limits.attempts.announcements)
        scheduleStep(limits.waits.refusedConfigRetry, StateWirelessConfigTransfer);
    else
        scheduleStep(limits.waits.refusedConfigRetry, StateWirelessConfigFailure);
}

// The prepared file and the checked copy it was made from go together.
void UpdateRoad::removePreparedConfig()
{
    if (!wireless.preparedConfigPath.empty())
        QFile::remove(QString::fromStdString(wireless.preparedConfigPath));
    wireless.preparedConfigSource.clear();
    removeCopy(bundle.wirelessFile);
}

// In the working folder, or, when that cannot take it (a write-protected
// stick, a CD, a folder the user may not write), in a folder of this user's.
PreparedConfig UpdateRoad::prepareConfigFile(const std::string &listedPath, std::string &whyUnreadable)
{
    wireless.preparedConfigPath = preparedConfigName().toStdString();
    const PreparedConfig prepared
        = modemConfig.file.prepareWirelessConfig(listedPath, wireless.preparedConfigPath, &whyUnreadable);
    const QString privatePath = prepared == PreparedConfig::WriteFailed ? privatePreparedConfigPath() : QString();
    if (privatePath.isEmpty())
        return prepared;
    logValue("The working folder cannot take the prepared configuration, prepared in",
             privatePath.toUtf8().constData());
    wireless.preparedConfigPath = privatePath.toStdString();
    return modemConfig.file.prepareWirelessConfig(listedPath, wireless.preparedConfigPath, &whyUnreadable);
}

void UpdateRoad::stateWirelessConfigResult()
{
    if (budgets.wirelessConfigCount == 0) {
        showProgress(transceiver.sender() ? transceiver.sender()->progress.load() : 0);
        scheduleStep(limits.waits.retryPause, StateComplete);
        return;
    }
    const std::optional<TransferEnd> end = followTransfer(StateWirelessConfigResult);
    if (!end)
        return;
    removePreparedConfig();
    if (end->status == XmodemStatus::Timeout)
        wirelessTransferTimedOut(StateWirelessConfigTransfer, tr("Updating configuration"), end->reason);
    else if (end->status != XmodemStatus::Complete)
        showWirelessTransferEnd(end->status, end->reason);
    else if (budgets.wirelessConfigIndex + 1 >= budgets.wirelessConfigCount)
        lastConfigFileSent();
    else
        nextConfigFile();
}

void UpdateRoad::lastConfigFileSent()
{
    view.lockWindow(false);
    log("Updating configuration - transfer complete");
    hideProgress();
    outcome.wirelessModuleSeen = true;
    outcome.wirelessConfigUpdated = true;
    goNextTo(StateNetworkModuleReset);
    showPage(pages::goingOn(tr("Configuration transfer complete"),
                            tr("The transfer of %1 ").arg(budgets.wirelessConfigIndex + 1)
                                + (budgets.wirelessConfigIndex == 0 ? tr("file") : tr("files"))
                                + tr(" has completed successfully.")));
}

void UpdateRoad::nextConfigFile()
{
    view.lockWindow(false);
    log("Updating configuration file transfer");
    showBusyPage(tr("Transfer configuration file %1 of %2 ")
                     .arg(budgets.wirelessConfigIndex + 1)
                     .arg(budgets.wirelessConfigCount),
                 tr("%1 transferred successfully.").arg(pagehtml::plain(wireless.configFile)), tr("Please wait...."));
    ++budgets.wirelessConfigIndex;
    budgets.retriesLeft = limits.attempts.transferTries;
    scheduleStep(limits.waits.nextConfigFile, StateWirelessConfigTransfer);
}
