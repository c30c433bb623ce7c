// The modem's configuration: find the one configuration file, write its
// settings, let a modem reset store them, read them back and report whether
// every one came back as written. A file that is rejected (unreadable, a bad
// checksum, made for another modem, no settings) writes nothing and fails the validation:
// the summary must never call an unapplied configuration updated.

#include "updateroad.h"

#include "pagehtml.h"
#include "pages.h"

#include "idle.h"
#include "nvcommands.h"
#include "smallfile.h"
#include "updatefiles.h"
#include "waittrace.h"

// The checked copy: both the writes and the read-back that validates them are
// built from its bytes. Empty when the file could not be copied, which reads
// as an unreadable file.
QString UpdateRoad::modemConfigFilePath() const
{
    return bundle.modemConfig.path;
}

// A file that cannot be copied is rejected by the configure state, as one
// that cannot be read always was; one that is not what the bundle's check
// vouched for stops the run here.
bool UpdateRoad::modemConfigCopied(const QString &name)
{
    // A file beyond what the readers take is refused unread: no need to copy it all.
    const CopyOutcome copied = copyToSend(UpdateKind::ModemConfig, name, bundle.modemConfig, kMaxConfigFileSize);
    if (copied == CopyOutcome::Unusable)
        logValue("Modem configuration file unusable",
                 (loggedBundlePath(updateFilePath(UpdateKind::ModemConfig, name)) + QStringLiteral(" ")
                  + bundle.modemConfig.problem)
                     .toUtf8()
                     .constData());
    return copied != CopyOutcome::BundleFault;
}

void UpdateRoad::stateModemConfigSearch()
{
    outcome.modemConfigReached = true;
    const FileSelection found = selectOneFile(UpdateKind::ModemConfig);
    if (found.outcome == FileSelection::One) {
        if (!modemConfigCopied(found.name))
            return;
        log("Modem configuration file found");
        modemConfig.path = found.name;
        goNextTo(StateModemConfigure);
        showPage(
            pages::goingOn(tr("Modem configuration file found"),
                           pagehtml::leftParagraphStart() + tr("Configuration file: ") + pagehtml::plain(found.name)));
        return;
    }
    hideProgress();
    if (found.outcome == FileSelection::None) {
        log("no modem configuration file");
        outcome.noModemConfig = true;
        goNextTo(StateModemResetAfterValidate);
        showPage(pages::goingOn(tr("Modem configuration "), tr("No modem configuration file found.")));
        return;
    }
    log("too many configuration files");
    goNextTo(StateComplete);
    showPage(pages::endingRun(
        pages::goingOn(tr("Modem configuration aborted"), tr("Multiple modem configuration files found.")),
        RunResult::BundleFault));
}

void UpdateRoad::stateModemConfigure()
{
    log("modem configuration");
    showBusyPage(tr("Modem configuration"), tr("Configuration in progress"), tr("Please wait."));
    // Each pass is judged on its own writes: the stretch runs again when the
    // wireless module's update port could not be found.
    modemConfig.settingCount = 0;
    outcome.modemConfigRejected = !applyModemConfig();
    // The modem needs time to store what it was sent before it is reset.
    if (modemConfig.settingCount > 0) {
        const waittrace::Span store(waittrace::Kind::Pause, "the modem stores its settings");
        idle::sleepMs(limits.waits.storeSettings);
    }
    scheduleStep(limits.waits.resetAfterConfigure, StateModemResetAfterConfig);
}

bool UpdateRoad::applyModemConfig()
{
    const QString path = modemConfigFilePath();
    if (!isCfgFormat(modemConfig.path)) {
        const ExchangeResult written = transceiver.applyModemTextConfig(path.toUtf8().toStdString());
        modemConfig.settingCount = written.count;
        return written.ok;
    }
    if (!modemConfigFileUsable())
        return false;
    modemConfig.settingCount = transceiver.applyModemCfgConfig(modemConfig.file).count;
    return true;
}

// A ".cfg" file is read whole first: one that fails its checksum, was made for
// another modem or holds no setting writes nothing.
bool UpdateRoad::modemConfigFileUsable()
{
    if (!modemConfig.file.load(modemConfigFilePath().toUtf8().toStdString())) {
        logValue("Modem configuration file rejected", rejectionText(modemConfig.file.rejection()));
        return false;
    }
    if (!modemConfig.file.partNumberAccepted()) {
        logValue("Modem configuration file rejected: part number", modemConfig.file.partNumber.c_str());
        return false;
    }
    if (writableSettingCount(modemConfig.file) == 0) {
        logValue("Modem configuration file rejected", "no settings");
        return false;
    }
    return true;
}

void UpdateRoad::stateModemConfigValidate()
{
    log("validate modem configuration");
    showBusyPage(tr("Validating modem configuration"), tr("Please wait."), QString());
    bool passed = false;
    if (outcome.modemConfigRejected) {
        modemConfig.validationFailure = "the configuration file was rejected: nothing was written";
    } else {
        const ExchangeResult readBack = isCfgFormat(modemConfig.path)
            ? transceiver.verifyModemCfgConfig(modemConfig.file)
            : transceiver.verifyModemTextConfig(modemConfigFilePath());
        passed = readBack.count >= modemConfig.settingCount;
        modemConfig.validationFailure = std::to_string(readBack.count) + " of "
            + std::to_string(modemConfig.settingCount) + " settings written read back as written";
    }
    if (passed)
        modemConfig.validationFailure.clear();
    removeCopy(bundle.modemConfig);
    scheduleStep(limits.waits.validateDone, passed ? StateConfigPassed : StateConfigFailed);
}

void UpdateRoad::stateConfigPassed()
{
    log("verify modem configuration passed");
    outcome.modemConfigValidated = true;
    goNextTo(StateModemResetAfterValidate);
    showPage(pages::goingOn(tr("Modem configuration"), tr("Validation successfull")));
}

void UpdateRoad::stateConfigFailed()
{
    logFailure("verify modem configuration failed", modemConfig.validationFailure);
    goNextTo(StateModemResetAfterValidate);
    showPage(pages::goingOn(tr("Modem configuration"), tr("Validation failed")));
}
