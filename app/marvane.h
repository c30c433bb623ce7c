#pragma once

#include "ui_updatewizard.h"

#include "busyfilter.h"
#include "devicewaits.h"
#include "modemconfiguration.h"
#include "page.h"
#include "serialport.h"
#include "updatefiles.h"
#include "wizard/retrybudgets.h"
#include "wizard/updateoutcome.h"
#include "wizard/wizardstate.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QSet>
#include <QString>

#include <optional>
#include <string>

class cXmodem1KSend;

// The updater's one dialog. It owns every piece of run-time state: the wizard's
// state fields, the serial port, the XMODEM sender, the retry budgets, the
// outcome the summary reads, and the in-memory log. Its routines live in app/ (shell,
// pages, log), wizard/ (one file per stretch of the wizard) and exchanges/ (its
// talks with the device); they call the libraries below them (link/, transfer/,
// files/, modemcfg/), which never know the dialog.
class Marvane : public QDialog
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
    void sendString(const std::string &str);

public:
    // Read by the tests as a user would read the screen and the log.
    const QString &operatorLog() const { return logText; }
    WizardState currentState() const { return state; }

private:
    friend class WizardTestAccess;

    // Shell (app/)
    void closePort();
    void logRunEnvironment();
    void logSecretSources();
    void removeStalePreparedFiles();
    // The folder whose UpdateFiles/ is read: the first of folders holding one
    // (app/bundlefolder.cpp).
    void chooseBundleFolder(const QStringList &folders);
    QString bundleFolderText() const;
    void logFileToSend(const std::string &path, const std::string &deviceName = std::string());
    void setNormalWindowFlags();
    void setLockedWindowFlags();
    void showPage(const Page &page);
    void showBusyPage(const QString &title, const QString &subtitle, const QString &information);
    void showBusyProgress();
    void showProgress(int percent);
    void log(const char *message);
    void logValue(const char *label, const char *value);
    void logChar(const char *label, char c);
    // Logs "Reason: " and failureReason (when there is one, then forgets it),
    // then the line: the supplier reads why right before the retry or failure.
    void logFailure(const char *line);

    // Wizard engine (wizard/engine.cpp)
    void scheduleStep(int milliseconds, WizardState next);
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
    void modemHandshakeFailed();
    void modemTransferTimedOut();
    void modemTransferEnded(int status);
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
    void appImageNotTaken();
    void wirelessTransferTimedOut(WizardState transferState, const QString &busyTitle);
    bool wirelessFileUsable(const QString &path);
    void showWirelessFileError();
    void showWirelessTransferEnd(int status);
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

    // Sentence framing on the wire (exchanges/sending.cpp)
    void sendModemCommand(std::string command, bool replyKind);

    // Port discovery (exchanges/portscan.cpp)
    void findDeviceComPort();
    void scanDevicePorts(const char *logLabel);
    bool openPort();

    // Answers and queries (exchanges/queries.cpp)
    bool openCommandPort();
    bool readResponse(std::string &answer);
    int modemQueryInt(std::string command);
    bool modemQuery(std::string command, std::string &answer, bool textReply);
    std::string modemQueryText(std::string command);
    bool queryDevice(QString query, QString prefix, QString &value);
    void keepCheckedSentence(const std::string &line, const QString &prefix, QStringList &heard);
    // Waits at most timeoutMs, or the sentence window of the device waits
    // (3000 ms) when none is given.
    bool readSentence(std::string &line, int timeoutMs = -1);

    // Modem settings written and read back (exchanges/nvsettings.cpp)
    void writeModemSetting(const QString &consoleLine);
    bool applyModemTextConfig(const std::string &path);
    void applyModemCfgConfig();
    bool modemSettingReadsBack(const QString &name, bool isText, const QString &textValue, int32_t intValue);
    int32_t verifyModemTextConfig();
    int32_t verifyModemCfgConfig();

    // A file announced to the wireless module and handed to the sender
    // (exchanges/filetransfer.cpp): 0 when the sender runs, 1 when not.
    // bundleFile: the file of the bundle behind localPath (the same path, or
    // the file a prepared copy was made from), for the log.
    int32_t transferFile(const std::string &localPath, const std::string &deviceName, const std::string &bundleFile);
    void logAnnouncement(int64_t size, const std::string &deviceName, const std::string &localPath,
                         const std::string &bundleFile);
    void quietLine();
    bool waitForFileAcceptance(const std::string &deviceName);
    void startFileSender(const std::string &localPath);

    // Bootloader entry and modem reset (exchanges/bootloader.cpp)
    void usbBoot();
    bool usbBootHandshake();
    void resetModem();

    Ui::UpdateWizard ui;
    WizardState state;
    WizardState retryState;
    bool noApplication;
    UpdateOutcome outcome;
    RetryBudgets budgets;
    cSerialPort port;
    QString modemImagePath;
    WizardState pendingState;
    QString appPortName;
    cXmodem1KSend *xmodemThread;
    QString wirelessConfigFile;
    bool bootPortFound;
    int32_t wirelessTransferResult;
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

    // The device's lines as the exchanges read them, a sentence cut between two
    // reads put together again.
    cLineReader deviceLines;

    // Detection's scans are bounded in time as well as in number.
    QElapsedTimer detectClock;

    // What the last exchange that failed knows of why, for the log line before
    // the retry or failure it leads to.
    std::string failureReason;

    // The key to the modem's console, from the settings (never only built in).
    uint32_t accessValue;

    // A port that cannot be opened is the usual reason for "No AIS device
    // found" with the device plugged in; its reason is logged once per run.
    QSet<QString> unopenablePortsLogged;

    // What one detection pass met on the device's ports: when every one it saw
    // was there but could not be opened, the pass ends on a page of its own.
    struct DevicePortsMet
    {
        bool opened = false;
        QString refusedPort; // the last device port that was there but refused
        std::string refusedReason;
    };
    DevicePortsMet devicePortsMet;

    // Where the update files were looked for at start-up.
    BundleLocation bundleLocation;
};
