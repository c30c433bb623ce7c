// The modem's configuration: find the one configuration file, write its
// settings, let a modem reset store them, read them back and report whether
// every one came back as written. A file that is rejected (unreadable, a bad
// checksum, made for another modem, no settings) writes nothing and fails the validation:
// the summary must never call an unapplied configuration updated.

#include "app/marvane.h"
#include "app/pagehtml.h"
#include "wizardwaits.h"

#include "idle.h"
#include "nvcommands.h"
#include "smallfile.h"
#include "updatefiles.h"
#include "waittrace.h"

// The checked copy: both the writes and the read-back that validates them are
// built from its bytes. Empty when the file could not be copied, which reads
// as an unreadable file.
QString Marvane::modemConfigFilePath() const
{
    return bundle.modemConfig.path;
}

// A file that cannot be copied is rejected by the configure state, as one
// that cannot be read always was; one that is not what the bundle's check
// vouched for stops the run here.
bool Marvane::modemConfigCopied(const QString &name)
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

void Marvane::stateModemConfigSearch()
{
    const FileSelection found = selectOneFile(UpdateKind::ModemConfig);
    if (found.outcome == FileSelection::One) {
        if (!modemConfigCopied(found.name))
            return;
        log("Modem configuration file found");
        modemConfig.path = found.name;
        state = StateModemConfigure;
        Page page;
        page.title = tr("Modem configuration file found");
        page.subtitle = pagehtml::leftParagraphStart() + tr("Configuration file: ") + pagehtml::plain(found.name);
        page.nextText = tr("Next");
        page.nextHint = tr("to continue.");
        showPage(page);
        return;
    }
    ui.ProgressBar->hide();
    if (found.outcome == FileSelection::None) {
        log("no modem configuration file");
        outcome.noModemConfig = true;
        state = StateModemResetAfterValidate;
        Page page;
        page.title = tr("Modem configuration ");
        page.subtitle = tr("No modem configuration file found.");
        page.nextText = tr("Next");
        page.nextHint = tr("to continue.");
        showPage(page);
        return;
    }
    log("too many configuration files");
    state = StateComplete;
    Page page;
    page.title = tr("Modem configuration aborted");
    page.subtitle = tr("Multiple modem configuration files found.");
    page.nextText = tr("Next");
    page.nextHint = tr("to continue.");
    showPage(page);
}

void Marvane::stateModemConfigure()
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
        idle::sleepMs(wizardWaits().storeSettings);
    }
    scheduleStep(wizardWaits().resetAfterConfigure, StateModemResetAfterConfig);
}

bool Marvane::applyModemConfig()
{
    const QString path = modemConfigFilePath();
    if (!isCfgFormat(modemConfig.path))
        return transceiver.applyModemTextConfig(path.toUtf8().toStdString(), modemConfig.settingCount);
    if (!modemConfig.file.load(path.toUtf8().toStdString())) {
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
    transceiver.applyModemCfgConfig(modemConfig.file, modemConfig.settingCount);
    return true;
}

void Marvane::stateModemConfigValidate()
{
    log("validate modem configuration");
    showBusyPage(tr("Validating modem configuration"), tr("Please wait."), QString());
    bool passed = false;
    if (outcome.modemConfigRejected) {
        modemConfig.validationFailure = "the configuration file was rejected: nothing was written";
    } else {
        const int32_t matches = isCfgFormat(modemConfig.path)
            ? transceiver.verifyModemCfgConfig(modemConfig.file)
            : transceiver.verifyModemTextConfig(modemConfigFilePath());
        passed = matches >= modemConfig.settingCount;
        modemConfig.validationFailure = std::to_string(matches) + " of " + std::to_string(modemConfig.settingCount)
            + " settings written read back as written";
    }
    if (passed)
        modemConfig.validationFailure.clear();
    removeCopy(bundle.modemConfig);
    scheduleStep(wizardWaits().validateDone, passed ? StateConfigPassed : StateConfigFailed);
}

void Marvane::stateConfigPassed()
{
    log("verify modem configuration passed");
    outcome.modemConfigValidated = true;
    state = StateModemResetAfterValidate;
    Page page;
    page.title = tr("Modem configuration");
    page.subtitle = tr("Validation successfull");
    page.nextText = tr("Next");
    page.nextHint = tr("to continue.");
    showPage(page);
}

void Marvane::stateConfigFailed()
{
    logFailure("verify modem configuration failed", modemConfig.validationFailure);
    state = StateModemResetAfterValidate;
    Page page;
    page.title = tr("Modem configuration");
    page.subtitle = tr("Validation failed");
    page.nextText = tr("Next");
    page.nextHint = tr("to continue.");
    showPage(page);
}
