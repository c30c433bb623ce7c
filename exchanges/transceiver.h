#pragma once

// The transceiver as the updater talks to it: its serial port, the lines read
// from it, the key to the modem's console and the XMODEM sender, with the
// device exchanges as verbs. Each verb that can fail returns an ExchangeResult
// that says what came of it and, when it failed, why; the caller decides what
// follows. Every wait runs the idle hook (idle.h), so a window on the same
// thread keeps painting, and every wait has the bound its DeviceWaits give.

#include "devicewaits.h"
#include "portenumerator.h"
#include "serialport.h"
#include "xmodem.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ModemConfiguration;

// What an exchange came to. The reason says which exchange failed and how, for
// the operator log line before the retry or failure it leads to.
struct [[nodiscard]] ExchangeResult
{
    bool ok = false;
    std::string reason;
    // What the device answered, for the exchanges that read an answer (the
    // modem's answer text, the module's version, a sentence); empty when none
    // came. A failed query may still carry one: "NOAPP" from a bootloader that
    // greeted instead of answering.
    std::string answer;
    // For the exchanges that count: the settings written, or read back as written.
    int32_t count = 0;
    // Trying again cannot help: the device cannot be told from another one.
    bool lasting = false;

    static ExchangeResult success(std::string answer = std::string())
    {
        ExchangeResult result;
        result.ok = true;
        result.answer = std::move(answer);
        return result;
    }
    static ExchangeResult failure(std::string why, std::string answer = std::string())
    {
        ExchangeResult result;
        result.reason = std::move(why);
        result.answer = std::move(answer);
        return result;
    }
};

// What a file sent to the wireless module holds of the bundle's file it
// stands for: its bytes, checked and copied, or the body of a protected file
// in the clear.
enum class SentForm { Copy, Prepared };

// Where the exchanges write the operator log; the road provides it.
class TransceiverLog
{
public:
    virtual void log(const char *message) = 0;
    virtual void logValue(const char *label, const char *value) = 0;
    virtual void logChar(const char *label, char c) = 0;
    // The file about to be announced, named as the supplier knows it.
    virtual void logFileToSend(const std::string &path, const std::string &deviceName) = 0;
    // A message of the file transfer's for the person who started the program
    // ("Device refused transfer", "Cannot open file: <path>"), without a line
    // end. No library prints: the program decides where it goes.
    virtual void userMessage(const std::string &message) = 0;

protected:
    ~TransceiverLog() = default;
};

class Transceiver
{
public:
    explicit Transceiver(TransceiverLog &log, const DeviceWaits &waits = DeviceWaits(),
                         const XmodemSettings &transferPacing = XmodemSettings());
    ~Transceiver(); // stops the sender before the port goes
    Transceiver(const Transceiver &) = delete;
    Transceiver &operator=(const Transceiver &) = delete;

    cSerialPort &port() { return serialPort; }
    const cSerialPort &port() const { return serialPort; }
    const QString &applicationPortName() const { return appPortName; }
    void setApplicationPortName(const QString &name) { appPortName = name; }
    const DeviceWaits &deviceWaits() const { return waits; }

    // Bytes on the wire (exchanges/sending.cpp): every byte for the device goes
    // through sendString.
    ExchangeResult sendString(const std::string &bytes);
    ExchangeResult sendModemCommand(const std::string &command, bool replyKind);

    // Ports (exchanges/portscan.cpp)
    // Sets the port up as detection asks a device port, and names it.
    void useApplicationPort(const QString &name);
    ExchangeResult openPort();
    void closePort();
    // One look for the port the device came back on after the boot command,
    // while scansLeft lasts (each look spends one). Succeeds when a look of
    // this run has found it: it is named on the port. A pinned run that cannot
    // tell its device's bootloader from another device's fails for good
    // (lasting) rather than send one device another's image.
    ExchangeResult findBootloaderPort(int32_t &scansLeft);
    // The same for the port the wireless module's files go to: one look while
    // scansLeft lasts, unless a look of this run has found it already.
    ExchangeResult findDeviceComPort(int32_t &scansLeft);
    // A device port has been seen by a look in this run.
    bool devicePortFound() const { return portFound; }

    // One transceiver per run (exchanges/portscan.cpp). A run pinned to a port
    // asks only that port, and after the boot command takes the bootloader's
    // port on the same USB location (chooseBootloaderPort). Unpinned, every
    // look walks all the device ports as it always has.
    void pinToPort(const QString &name);
    const QString &pinnedPortName() const { return pinned.portName; }
    // The device ports detection asks: all of them, or only the pinned one.
    QList<PortInfo> devicePortsToAsk();

    // Answers and queries (exchanges/queries.cpp)
    ExchangeResult openCommandPort();
    ExchangeResult readResponse();
    ExchangeResult modemQuery(const std::string &command, bool textReply);
    // The modem's answer to a command that answers with text ("appver").
    ExchangeResult modemQueryText(const std::string &command) { return modemQuery(command, true); }
    // The wireless module's answer to query that starts with prefix: its
    // version, in answer.
    ExchangeResult queryDevice(const QString &query, const QString &prefix);
    // The next sentence whose checksum holds, in answer; waits at most
    // timeoutMs, or the sentence window of the device waits when none is given.
    ExchangeResult readSentence(int timeoutMs = -1);

    // Modem settings written and read back (exchanges/nvsettings.cpp). The
    // writes count each setting sent, the read-backs each setting that came
    // back as written.
    ExchangeResult applyModemTextConfig(const std::string &path);
    ExchangeResult applyModemCfgConfig(const ModemConfiguration &config);
    ExchangeResult verifyModemTextConfig(const QString &path);
    ExchangeResult verifyModemCfgConfig(const ModemConfiguration &config);

    // A file announced to the wireless module and, once it is taken, handed to
    // the sender (exchanges/filetransfer.cpp). bundleFile: the file of the
    // bundle behind localPath, for the log; form: what localPath holds of it.
    ExchangeResult transferFile(const std::string &localPath, const std::string &deviceName,
                                const std::string &bundleFile, SentForm form);
    ExchangeResult waitForFileAcceptance(const std::string &deviceName);

    // The XMODEM sender on this port. waitForStart: the receiver asks for the
    // first block with "C" (the module does; the bootloader already has). A
    // sender that cannot start says so in its status. isProtected: the file is
    // the clear text of a protected file, which the wire recording leaves out
    // (wirerecord.h).
    void startSender(const std::string &path, bool waitForStart, bool isProtected = false);
    // Null until the sender was first started.
    const cXmodem1KSend *sender() const { return xmodemSender.get(); }
    void stopSender();
    // Before a timed-out transfer is tried again: the run's later transfers
    // read longer and write smaller pieces (XmodemSettings::backOff).
    void backOffTransfers();
    // The pacing the run's next transfer starts with.
    XmodemSettings transferPacing() const;

    // Bootloader entry and modem reset (exchanges/bootloader.cpp)
    ExchangeResult usbBoot();
    ExchangeResult usbBootHandshake();
    // Whether the modem came back (talks again) after the reset command.
    ExchangeResult resetModem();

private:
    bool scanDevicePorts(const char *logLabel);
    ExchangeResult writeModemSetting(const QString &consoleLine);
    bool modemSettingReadsBack(const QString &name, bool isText, const QString &textValue, int32_t intValue);
    void keepCheckedSentence(const std::string &line, const QString &prefix, QStringList &heard);
    void logAnnouncement(int64_t size, const std::string &deviceName, const std::string &localPath,
                         const std::string &bundleFile, SentForm form);
    void quietLine();
    void pause(std::chrono::milliseconds length, const char *what);
    std::chrono::milliseconds announcementLength() const;
    bool scanPinnedApplicationPort(const char *logLabel);
    void takeDevicePort(const QString &name, const char *logLabel);
    void notePortsBeforeBoot();
    ExchangeResult bootloaderPortOfPinnedRun();
    void followRestartedDevice(const char *logLabel);
    ExchangeResult reopenRestartedModem();
    void makeSender(const std::string &path);

    TransceiverLog &sink;
    const DeviceWaits waits;
    cSerialPort serialPort;
    // The device's lines as the exchanges read them, a sentence cut between two
    // reads put together again.
    LineReader deviceLines;
    // The key to the modem's console, from the settings (never only built in).
    uint32_t accessValue;
    // A port that cannot be opened is the usual reason for "No AIS device
    // found" with the device plugged in; its reason is logged once per run.
    QSet<QString> unopenablePortsLogged;
    QString appPortName;
    bool portFound = false;
    // The port this run is pinned to, with the location it was last listed
    // on; the list seen before the boot command shows which ports are new.
    PortInfo pinned;
    QList<PortInfo> portsBeforeBoot;
    // The run's pacing of its transfers, while no sender holds it.
    XmodemSettings pacing;
    std::unique_ptr<cXmodem1KSend> xmodemSender;
    // Whether the sender's run under way sends a protected file; its thread
    // reads it as it starts.
    std::atomic<bool> senderSendsProtected { false };
};
