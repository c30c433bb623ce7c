#pragma once

#include "ui_updatewizard.h"

#include "busyfilter.h"
#include "page.h"
#include "transceiver.h"
#include "updatefiles.h"
#include "wizard/bundlestage.h"
#include "wizard/detectionstage.h"
#include "wizard/modemconfigstage.h"
#include "wizard/retrybudgets.h"
#include "wizard/updateoutcome.h"
#include "wizard/wirelessstage.h"
#include "wizard/wizardstate.h"

#include <QDialog>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

struct SummaryFacts;

// The updater's one dialog: the wizard's states, the engine that runs them,
// the pages and the log. It holds the transceiver object that talks with the
// device (exchanges/) and logs through the dialog, and a few values for what
// the stretches of the wizard carry from one state to the next. Its routines
// live in app/ (shell, pages, log) and wizard/ (one file per stretch); they
// call the libraries below them, which never know the dialog.
class Marvane : public QDialog, private TransceiverLog
{
    Q_OBJECT

public:
    explicit Marvane(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    // Reads the update files from the first of bundleFolders holding an
    // UpdateFiles folder; by default the working folder, then the program's own.
    explicit Marvane(const QStringList &bundleFolders, QWidget *parent = nullptr,
                     Qt::WindowFlags flags = Qt::WindowFlags());
    ~Marvane() override;
    static QStringList defaultBundleFolders();

public slots:
    void stepWizard();
    void retry();
    void timer();
    void copylog();

public:
    // Pins the run to one port (--port): detection asks only it, and the
    // bootloader is looked for on its USB location.
    void pinToPort(const QString &portName);

    // Read by the tests as a user would read the screen and the log.
    const QString &operatorLog() const { return logText; }
    WizardState currentState() const { return state; }

signals:
    // For a run without a person (app/unattended.cpp): what the log, the page
    // and the progress bar show, and each state as it starts.
    void logged(const QString &time, const QString &message);
    void pageShown(const Page &page);
    void progressShown(int percent);
    void stateStarted(WizardState state);

private:
    friend class WizardTestAccess;
    friend class UnattendedRun;

    // The states, each with the helpers of its stretch of the wizard.

    // Simple pages (wizard/simplepages.cpp)
    void stateConnect();
    void stateNone();
    void stateComplete();
    void stateConnectFailed();
    void stateUpdateFailed();
    void stateNoResponse();
    void stateWirelessConfigFailure();
    void stateFailedExit();
    void showClosingFailurePage(const char *logLine, const QString &title, const QString &subtitle);

    // The bundle's trust (wizard/bundletrustcheck.cpp). Without its folder the
    // run goes straight to "No update files found" and gives true.
    bool noUpdateFilesFolder();
    // Checks the bundle against its manifest and signature unless a check
    // passed since the start or the last Retry; logs what it finds, and gives
    // false on a fault (the caller shows showBundleFaultPage).
    bool bundleTrusted();
    void showBundleFaultPage();
    // Copies a file of the bundle to send it from the copy, after checking the
    // copy's bytes against what the check vouched for. On a bundle fault the
    // page is shown; a file that cannot be copied (the caller says why) is
    // Unusable.
    enum class CopyOutcome { Made, Unusable, BundleFault };
    CopyOutcome copyToSend(UpdateKind kind, const QString &name, FileCopy &copy, qint64 maxBytes = -1);
    // The same for a file that must not be empty (an image, a wireless file).
    CopyOutcome copyUsableToSend(UpdateKind kind, const QString &name, FileCopy &copy);
    // A Retry: the bundle is checked and its files copied again.
    void forgetBundleCheck();
    void removeSendCopies();

    // Detection and modem firmware update (wizard/detection.cpp)
    void stateDetect();
    void stateBoot();
    void stateBootConnect();
    void stateModemUpdate();
    bool identifyDevice();
    void offerModemImage(const QString &description, const QString &answer, UpdateKind family);
    void showDeviceNotFound();
    void noteUnopenedDevicePort();
    void showDevicePortNotOpened();
    bool modemImageUsable();
    void startModemTransfer();
    void modemHandshakeFailed(const std::string &reason);
    void bootloaderPortAmbiguous(const QStringList &candidates);
    void modemTransferTimedOut(const std::string &reason);
    void modemTransferEnded(int status, const std::string &reason);
    // How a transfer the sender ran ended: its status and why it did not complete.
    struct TransferEnd
    {
        int status;
        std::string reason;
    };
    // Shows the sender's progress; while it runs, polls again in pollState and
    // gives nothing.
    std::optional<TransferEnd> followTransfer(WizardState pollState);
    void showUpdateFailedPage(const QString &title);
    WizardState modemRetryState() const;

    // Wireless module (wizard/wireless.cpp)
    void stateDetectWireless();
    void stateWirelessAppTransfer();
    void stateWirelessAppResult();
    void stateWirelessConfigTransfer();
    void stateWirelessConfigResult();
    void moduleNotReached();
    bool updatePortFound(WizardState rescanState);
    void logUpdatePortConnected();
    void appImageNotTaken(const std::string &reason);
    void wirelessTransferTimedOut(WizardState transferState, const QString &busyTitle, const std::string &reason);
    bool wirelessFileCopied(UpdateKind kind, const QString &name);
    void showWirelessFileError(const std::string &reason);
    void showWirelessTransferEnd(int status, const std::string &reason);
    void sendWirelessConfigFile(const QString &name);
    void removePreparedConfig();
    PreparedConfig prepareConfigFile(const std::string &listedPath, std::string &whyUnreadable);
    void lastConfigFileSent();
    void nextConfigFile();

    // Modem configuration (wizard/modemconfig.cpp)
    void stateModemConfigSearch();
    void stateModemConfigure();
    void stateModemConfigValidate();
    void stateConfigPassed();
    void stateConfigFailed();
    QString modemConfigFilePath() const;
    bool modemConfigCopied(const QString &name);
    bool applyModemConfig();

    // Module resets (wizard/resets.cpp)
    void stateModemReset();
    void stateModemResetAfterConfig();
    void stateModemResetAfterValidate();
    void stateModemResetCommand();
    void stateAppModuleUpdate();
    void stateNetworkModuleReset();
    void stateAppModuleReset();
    void showResettingModem(WizardState afterReset);

    // Summary (wizard/summary.cpp)
    void stateSummary();
    std::string summaryModemVersion();
    std::optional<QString> summaryWirelessVersion();
    void noteSummaryVersions(const SummaryFacts &facts);

    // Wizard engine (wizard/engine.cpp)
    void scheduleStep(std::chrono::milliseconds delay, WizardState next);
    void runState();

    // Pages and the window (app/pages.cpp, app/marvane.cpp)
    void showPage(const Page &page);
    void showBusyPage(const QString &title, const QString &subtitle, const QString &information);
    void showBusyProgress();
    void showProgress(int percent);
    void setNormalWindowFlags();
    void setLockedWindowFlags();

    // Log (app/marvane.cpp)
    void log(const char *message) override;
    void logValue(const char *label, const char *value) override;
    void logChar(const char *label, char c) override;
    // Logs "Reason: " and the reason (when there is one), then the line: the
    // supplier reads why right before the retry or failure.
    void logFailure(const char *line, const std::string &reason);
    void logFileToSend(const std::string &path, const std::string &deviceName = std::string()) override;
    void userMessage(const std::string &message) override;
    void logRunEnvironment();
    void logSecretSources();

    // Start-up (app/marvane.cpp, app/bundlefolder.cpp)
    void removeStalePreparedFiles();
    // The folder whose UpdateFiles/ is read: the first of folders holding one.
    void chooseBundleFolder(const QStringList &folders);
    QString bundleFolderText() const;

    // The engine's queue. The wizard never re-enters a step: a timer that
    // expires while a step waits on the device (the idle hook keeps the window
    // painting) is run when that step ends, in the order the timers were armed.
    struct EngineQueue
    {
        WizardState pendingState = StateConnect;
        bool stepping = false;
        int deferredTimers = 0;
    };

    // A page without buttons: the wait cursor, and no click or key gets through.
    struct BusyScreen
    {
        bool shown = false;
        cBusyFilter filter;
    };

    // Where the modem reset goes next: the three reset states differ only in that.
    struct ResetRoute
    {
        WizardState successState = StateModemConfigSearch;
        WizardState failState = StateConnectFailed;
    };

    WizardState state;
    WizardState retryState;
    EngineQueue engine;
    Ui::UpdateWizard ui;
    BusyScreen busyScreen;
    QString logText;
    // False in an unattended run (app/unattended.cpp): standard output is
    // then the run's own lines, for a script.
    bool personAtWindow = true;

    // The device: its port, the exchanges and the XMODEM sender.
    Transceiver transceiver;

    UpdateOutcome outcome;
    RetryBudgets budgets;
    // Where the update files were looked for at start-up.
    BundleLocation bundleLocation;
    BundleStage bundle;
    DetectionStage detection;
    ModemConfigStage modemConfig;
    ResetRoute resetRoute;
    WirelessStage wireless;
};
