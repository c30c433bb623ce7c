#pragma once

// The transceiver as the updater talks to it: its serial port, the lines read
// from it, the key to the modem's console and the XMODEM sender, with the
// device exchanges as verbs. Each exchange returns what came of it and, when it
// failed, why; the caller decides what follows. Every wait runs the idle hook
// (idle.h), so a window on the same thread keeps painting.

#include "devicewaits.h"
#include "portenumerator.h"
#include "serialport.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class cXmodem1KSend;
class ModemConfiguration;

// What an exchange came to. The reason says which exchange failed and how, for
// the operator log line before the retry or failure it leads to.
struct [[nodiscard]] ExchangeResult
{
    bool ok = false;
    std::string reason;

    static ExchangeResult success() { return { true, std::string() }; }
    static ExchangeResult failure(std::string why) { return { false, std::move(why) }; }
};

// What a file sent to the wireless module holds of the bundle's file it
// stands for: its bytes, checked and copied, or the body of a protected file
// in the clear.
enum class SentForm { Copy, Prepared };

// Where the exchanges write the operator log; the dialog provides it.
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
    explicit Transceiver(TransceiverLog &log);
    ~Transceiver(); // stops the sender before the port goes
    Transceiver(const Transceiver &) = delete;
    Transceiver &operator=(const Transceiver &) = delete;

    cSerialPort &port() { return serialPort; }
    const QString &applicationPortName() const { return appPortName; }
    void setApplicationPortName(const QString &name) { appPortName = name; }

    // Bytes on the wire (exchanges/sending.cpp): every byte for the device goes
    // through sendString.
    void sendString(const std::string &bytes);
    void sendModemCommand(const std::string &command, bool replyKind);

    // Ports (exchanges/portscan.cpp)
    // Names the last device port present on the port; true when there was one.
    bool scanDevicePorts(const char *logLabel);
    // One scan for the update port while scansLeft lasts (it is spent by one).
    void findDeviceComPort(int32_t &scansLeft);
    // A device port has been seen by a scan in this run.
    bool devicePortFound() const { return portFound; }
    // Sets the port up as detection asks a device port, and names it.
    void useApplicationPort(const QString &name);
    ExchangeResult openPort();
    void closePort();

    // One transceiver per run (exchanges/portscan.cpp). A run pinned to a port
    // asks only that port, and after the boot command takes the bootloader's
    // port on the same USB location (chooseBootloaderPort). Unpinned, every
    // scan walks all the device ports as it always has.
    void pinToPort(const QString &name);
    const QString &pinnedPortName() const { return pinned.portName; }
    // The device ports detection asks: all of them, or only the pinned one.
    QList<PortInfo> devicePortsToAsk();
    // One scan for the bootloader's port after the boot command; it is named
    // on the port when found. Unpinned, scanDevicePorts(logLabel) decides.
    BootloaderPortChoice scanBootloaderPort(const char *logLabel);

    // Answers and queries (exchanges/queries.cpp)
    ExchangeResult openCommandPort();
    bool readResponse(std::string &answer);
    int modemQueryInt(const std::string &command);
    bool modemQuery(const std::string &command, std::string &answer, bool textReply);
    std::string modemQueryText(const std::string &command);
    bool queryDevice(const QString &query, const QString &prefix, QString &value);
    // Waits at most timeoutMs, or the sentence window of the device waits when
    // none is given.
    bool readSentence(std::string &line, int timeoutMs = -1);

    // Modem settings written and read back (exchanges/nvsettings.cpp). The
    // writes count each setting sent in written.
    bool applyModemTextConfig(const std::string &path, int32_t &written);
    void applyModemCfgConfig(const ModemConfiguration &config, int32_t &written);
    int32_t verifyModemTextConfig(const QString &path);
    int32_t verifyModemCfgConfig(const ModemConfiguration &config);

    // A file announced to the wireless module and, once it is taken, handed to
    // the sender (exchanges/filetransfer.cpp). bundleFile: the file of the
    // bundle behind localPath, for the log; form: what localPath holds of it.
    ExchangeResult transferFile(const std::string &localPath, const std::string &deviceName,
                                const std::string &bundleFile, SentForm form);
    ExchangeResult waitForFileAcceptance(const std::string &deviceName);

    // The XMODEM sender on this port. waitForStart: the receiver asks for the
    // first block with "C" (the module does; the bootloader already has).
    // isProtected: the file is the clear text of a protected file, which the
    // wire recording leaves out (wirerecord.h).
    void startSender(const std::string &path, bool waitForStart, bool isProtected = false);
    // Null until the sender was first started.
    cXmodem1KSend *sender() const { return xmodemSender.get(); }
    void stopSender();

    // Bootloader entry and modem reset (exchanges/bootloader.cpp)
    void usbBoot();
    ExchangeResult usbBootHandshake();
    // Whether the modem came back (talks again) after the reset command.
    ExchangeResult resetModem();

private:
    void writeModemSetting(const QString &consoleLine, int32_t &written);
    bool modemSettingReadsBack(const QString &name, bool isText, const QString &textValue, int32_t intValue);
    void keepCheckedSentence(const std::string &line, const QString &prefix, QStringList &heard);
    void logAnnouncement(int64_t size, const std::string &deviceName, const std::string &localPath,
                         const std::string &bundleFile, SentForm form);
    void quietLine();
    bool scanPinnedApplicationPort(const char *logLabel);
    void takeDevicePort(const QString &name, const char *logLabel);
    void notePortsBeforeBoot();
    void followRestartedDevice(const char *logLabel);
    ExchangeResult reopenRestartedModem();
    void makeSender(const std::string &path);

    TransceiverLog &sink;
    cSerialPort serialPort;
    // The device's lines as the exchanges read them, a sentence cut between two
    // reads put together again.
    cLineReader deviceLines;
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
    std::unique_ptr<cXmodem1KSend> xmodemSender;
    // Whether the sender's run under way sends a protected file; its thread
    // reads it as it starts.
    std::atomic<bool> senderSendsProtected { false };
};
