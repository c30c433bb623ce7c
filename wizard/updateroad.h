#pragma once

// The update road: the wizard's thirty states, the engine that runs one state
// per Next press, Retry press or timer, the budgets of its retries, the values
// each stretch carries to the next and what the run did. It owns the
// transceiver object that talks with the device (exchanges/), shows what a
// person sees through a view (roadview.h) and writes the operator log through
// the log it is given. Qt Core only: the dialog is one view of it, a run
// without a person another, a test's record a third.
//
// The states live one file per stretch: simplepages, detection, modemconfig,
// resets, wireless and summary; the road between them is written down in
// roadmap.h, and the engine checks every step against it.

#include "bundlestage.h"
#include "detectionstage.h"
#include "modemconfigstage.h"
#include "page.h"
#include "retrybudgets.h"
#include "roadclock.h"
#include "roadlimits.h"
#include "roadview.h"
#include "updateoutcome.h"
#include "wirelessstage.h"
#include "wizardstate.h"

#include "transceiver.h"
#include "updatefiles.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct SummaryFacts;

// What a road is made with.
struct RoadSetup
{
    RoadLimits limits;
    // The folders UpdateFiles/ is looked for in, the first holding one taken;
    // empty: the working folder, then the program's own.
    QStringList bundleFolders;
    // The clock of the wizard's timers; null: the event loop's.
    RoadClock *clock = nullptr;
    // The state the first Start runs. A person always starts at the connect
    // page; a test may start the road anywhere.
    WizardState start = StateConnect;
};

// The transfer whose progress the road shows.
struct TransferUnderWay
{
    enum class Kind { ModemImage, WirelessImage, ConfigurationFile };
    Kind kind = Kind::ModemImage;
    QString configFile; // the configuration file's name in the bundle, for that kind
};

// The road as a view or a test may read it: a copy, taken when asked.
struct RoadSnapshot
{
    WizardState state = StateConnect; // what the next Next press runs
    WizardState retryState = StateConnect;
    WizardState pendingState = StateConnect; // what the next timer runs
    bool stepping = false;
    RetryBudgets budgets;
    UpdateOutcome outcome;
    bool noApplication = false;
    QString modemImagePath;
    WizardState resetSuccessState = StateModemConfigSearch;
    WizardState resetFailState = StateConnectFailed;
    int32_t modemConfigCount = 0;
    bool devicePortFound = false;
    XmodemSettings transferPacing; // what the next transfer starts with
    TransferUnderWay transfer;
    // Every step the road took that its table does not name (roadmap.h): a
    // state that led where the table says it cannot, or showed a page it does
    // not list. Empty on a sound road.
    QStringList offTheMap;
};

class UpdateRoad : private TransceiverLog
{
    Q_DECLARE_TR_FUNCTIONS(Marvane)

public:
    // Shows the welcome page, whose Start runs setup.start, and writes the
    // run's first log lines.
    UpdateRoad(RoadView &view, RoadLog &log, RoadSetup setup = RoadSetup());
    ~UpdateRoad();
    UpdateRoad(const UpdateRoad &) = delete;
    UpdateRoad &operator=(const UpdateRoad &) = delete;

    static QStringList defaultBundleFolders();

    // Pins the run to one port (--port): detection asks only it, and the
    // bootloader is looked for on its USB location.
    void pinToPort(const QString &portName);

    // The engine (wizard/engine.cpp). stepWizard performs the current state:
    // a Next press, and what Retry and a timer run. It is never re-entered: a
    // press while a step waits on the device is refused, and a timer that
    // expires then runs when the step is over.
    void stepWizard();
    void retry();
    void timer();
    // Runs next after delay, by a timer; the state the Next button runs stays.
    void scheduleStep(std::chrono::milliseconds delay, WizardState next);

    [[nodiscard]] RoadSnapshot snapshot() const;
    [[nodiscard]] bool stepping() const { return engine.stepping; }
    [[nodiscard]] const UpdateOutcome &runOutcome() const { return outcome; }
    [[nodiscard]] TransferUnderWay transferUnderWay() const { return transfer; }
    [[nodiscard]] const Transceiver &device() const { return transceiver; }

private:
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
    void showClosingFailurePage(const char *logLine, const QString &title, const QString &subtitle, RunResult result);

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
    void showModemImageAborted(bool none);
    void showDeviceNotFound();
    void noteUnopenedDevicePort();
    void showDevicePortNotOpened();
    bool modemImageUsable();
    void startModemTransfer();
    void modemHandshakeFailed(const std::string &reason);
    void bootloaderPortAmbiguous(const std::string &reason);
    void modemTransferTimedOut(const std::string &reason);
    void modemTransferEnded(XmodemStatus status, const std::string &reason);
    // How a transfer the sender ran ended: its status and why it did not complete.
    struct TransferEnd
    {
        XmodemStatus status;
        std::string reason;
    };
    // Shows the sender's progress; while it runs, polls again in pollState and
    // gives nothing.
    std::optional<TransferEnd> followTransfer(WizardState pollState);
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
    void appImageSent();
    void appImageNotTaken(const std::string &reason);
    void wirelessTransferTimedOut(WizardState transferState, const QString &busyTitle, const std::string &reason);
    bool wirelessFileCopied(UpdateKind kind, const QString &name);
    void showWirelessFileError(const std::string &reason);
    void showWirelessTransferEnd(XmodemStatus status, const std::string &reason);
    void noWirelessConfigFiles();
    void sendWirelessConfigFile(const QString &name);
    std::optional<SentForm> prepareWirelessConfigFile(const QString &name, const QString &listedPath,
                                                      std::string &localPath);
    void configFileNotTaken(const std::string &reason);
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
    bool modemConfigFileUsable();

    // Module resets (wizard/resets.cpp)
    void stateModemReset();
    void stateModemResetAfterConfig();
    void stateModemResetAfterValidate();
    void stateModemResetCommand();
    void stateAppModuleUpdate();
    void stateNetworkModuleReset();
    void stateAppModuleReset();
    void showResettingModem(WizardState afterReset);
    void sendModuleSentence(const char *sentence);

    // Summary (wizard/summary.cpp)
    void stateSummary();
    std::string summaryModemVersion();
    std::optional<QString> summaryWirelessVersion();
    void noteSummaryVersions(const SummaryFacts &facts);
    RunResult summaryResult() const;

    // Wizard engine (wizard/engine.cpp)
    void runState();
    void goNextTo(WizardState next);
    void offerRetryOf(WizardState target);
    void noteOffTheMap(const QString &what);
    void checkRestingPage();

    // What a person sees, through the view; each page is checked against the
    // road's table (wizard/engine.cpp).
    void showPage(const Page &page);
    void showBusyPage(const QString &title, const QString &subtitle, const QString &information);
    void showBusyProgress() { view.showBusyProgress(); }
    void showProgress(int percent) { view.showProgress(percent); }
    void hideProgress() { view.hideProgress(); }

    // The operator log (wizard/roadlog.cpp)
    void log(const char *message) override;
    void logValue(const char *label, const char *value) override;
    void logChar(const char *label, char c) override;
    // Logs "Reason: " and the reason (when there is one), then the line: the
    // supplier reads why right before the retry or failure.
    void logFailure(const char *line, const std::string &reason);
    void logFileToSend(const std::string &path, const std::string &deviceName = std::string()) override;
    void userMessage(const std::string &message) override;

    // Start-up (wizard/startup.cpp, wizard/bundlefolder.cpp)
    void showWelcomePage();
    void logRunEnvironment();
    void logSecretSources();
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
        // The state whose routine runs now, while it runs: the road's table
        // says where it may lead.
        std::optional<WizardState> running;
        // The last page the running state showed.
        std::optional<Page> shown;
        QStringList offTheMap;
    };

    // Where the modem reset goes next: the three reset states differ only in that.
    struct ResetRoute
    {
        WizardState successState = StateModemConfigSearch;
        WizardState failState = StateConnectFailed;
    };

    RoadView &view;
    RoadLog &operatorLog;
    const RoadLimits limits;
    std::unique_ptr<RoadClock> ownClock;
    RoadClock &clock;

    WizardState state;
    WizardState retryState;
    EngineQueue engine;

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
    TransferUnderWay transfer;
};
