#pragma once

#include "ui_updatewizard.h"

#include "busyfilter.h"
#include "modemconfiguration.h"
#include "page.h"
#include "transceiver.h"
#include "updatefiles.h"
#include "wizard/retrybudgets.h"
#include "wizard/updateoutcome.h"
#include "wizard/wizardstate.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

// The updater's one dialog. It owns the wizard's state fields, the retry budgets and
// the outcome the summary reads, the in-memory log, and the transceiver object that
// talks with the device (exchanges/) and logs through the dialog. Its routines
// live in app/ (shell, pages, log) and wizard/ (one file per stretch of the
// wizard); they call the libraries below them (exchanges/, link/, transfer/,
// files/, modemcfg/), which never know the dialog.
class Marvane : public QDialog, private TransceiverLog
{
    Q_OBJECT

public:
    explicit Marvane(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Marvane() override;

public slots:
    void stepWizard();
    void retry();
    void timer();
    void copylog();

public:
    // Read by the tests as a user would read the screen and the log.
    const QString &operatorLog() const { return logText; }
    WizardState currentState() const { return state; }

private:
    friend class WizardTestAccess;

    // Shell (app/)
    void logRunEnvironment();
    void logSecretSources();
    void removeStalePreparedFiles();
    // The folder whose UpdateFiles/ is read: the first of folders holding one
    // (app/bundlefolder.cpp).
    void chooseBundleFolder(const QStringList &folders);
    QString bundleFolderText() const;
    void logFileToSend(const std::string &path, const std::string &deviceName = std::string()) override;
    void setNormalWindowFlags();
    void setLockedWindowFlags();
    void showPage(const Page &page);
    void showBusyPage(const QString &title, const QString &subtitle, const QString &information);
    void showBusyProgress();
    void showProgress(int percent);
    void log(const char *message) override;
    void logValue(const char *label, const char *value) override;
    void logChar(const char *label, char c) override;
    // Logs "Reason: " and the reason (when there is one), then the line: the
    // supplier reads why right before the retry or failure.
    void logFailure(const char *line, const std::string &reason);

    // Wizard engine (wizard/engine.cpp)
    void scheduleStep(std::chrono::milliseconds delay, WizardState next);
    void runState();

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
    bool wirelessFileUsable(const QString &path);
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
    bool applyModemConfig();

    // Module resets and summary (wizard/resets.cpp)
    void stateModemReset();
    void stateModemResetAfterConfig();
    void stateModemResetAfterValidate();
    void stateModemResetCommand();
    void stateAppModuleUpdate();
    void stateNetworkModuleReset();
    void stateAppModuleReset();
    void stateSummary();
    std::string summaryModemVersion();
    std::optional<QString> summaryWirelessVersion();
    void showResettingModem(WizardState afterReset);

    Ui::UpdateWizard ui;
    WizardState state;
    WizardState retryState;
    bool noApplication;
    UpdateOutcome outcome;
    RetryBudgets budgets;
    QString modemImagePath;
    WizardState pendingState;
    QString wirelessConfigFile;
    // The last file announcement: on success the sender runs.
    ExchangeResult wirelessTransferResult;
    WizardState resetSuccessState;
    WizardState resetFailState;
    QString modemConfigPath;
    int32_t modemConfigCount;
    std::string wirelessConfigName;
    // The bundle's file that wirelessConfigName was prepared from, while the
    // prepared file exists.
    QString preparedConfigSource;
    QString logText;
    cBusyFilter busyFilter;
    bool busy;
    ModemConfiguration modemConfig;

    // The wizard never re-enters a step: a timer that expires while a step waits
    // on the device (the idle hook keeps the window painting) is run when that
    // step ends, in the order the timers were armed.
    bool stepping = false;
    int deferredTimers = 0;

    // Detection's scans are bounded in time as well as in number.
    QElapsedTimer detectClock;

    // Why the read-back did not validate, for the log of the state that reports it.
    std::string validationFailure;

    // What one detection pass met on the device's ports: when every one it saw
    // was there but could not be opened, the pass ends on a page of its own.
    struct DevicePortsMet
    {
        bool opened = false;
        QString refusedPort; // the last device port that was there but refused
        std::string refusedReason;
        // Why the pass has not identified the device so far.
        std::string failureReason;
    };
    DevicePortsMet devicePortsMet;

    // Where the update files were looked for at start-up.
    BundleLocation bundleLocation;

    // The device: its port, the exchanges and the XMODEM sender.
    Transceiver transceiver;
};
