#pragma once

// Small tools shared by the device link tests that drive the transceiver
// object: the modem command as it must appear on the line and in the log, the
// operator log as a list of messages, and the transceiver with its port set up
// as detection leaves it. No dialog and no window: Qt Core only.

#include "exchanges/transceiver.h"
#include "tests/support/simfixture.h"
#include "testsentences.h"
#include "wizard/logchar.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

// Failed comparisons of the device's byte strings show both sides.
namespace QTest {
template<> inline char *toString(const std::string &text)
{
    return QTest::toString(QByteArray::fromStdString(text));
}
} // namespace QTest

// Table columns of the device tests.
Q_DECLARE_METATYPE(sim::Options)
Q_DECLARE_METATYPE(std::string)

namespace linktest {

// The modem's factory access value; the updater and the simulated transceiver
// both use it when nothing else is configured.
inline const QByteArray kAccessValue = QByteArrayLiteral("0x6D31A9C4");
inline const QByteArray kMaskedAccessValue = QByteArrayLiteral("0x********");

// A modem command sentence as it must appear on the line, CR LF included.
inline QByteArray modemCommand(const QByteArray &command, char replyDigit)
{
    return sentence("PQVM,0,3," + kAccessValue + ',' + replyDigit + ',' + command + ",0");
}

// A sentence as the operator log must show it: its access value and the two
// digits of its checksum (the last two bytes before CR LF) masked, no CR LF.
inline QString loggedSentence(QByteArray line, const QByteArray &accessValue = kAccessValue)
{
    line = withoutLineEnd(line);
    line.replace(accessValue, kMaskedAccessValue);
    line.replace(line.size() - 2, 2, "**");
    return QString::fromLatin1(line);
}

inline QString loggedModemCommand(const QByteArray &command, char replyDigit)
{
    return loggedSentence(modemCommand(command, replyDigit));
}

// The operator log's messages as the dialog would write them (without their
// time stamps): the lines are formatted as the dialog formats them.
class RecordedLog : public TransceiverLog
{
public:
    void log(const char *message) override { messages << QString::fromUtf8(message); }
    void logValue(const char *label, const char *value) override
    {
        log(QByteArray(label).append(": ").append(value).constData());
    }
    void logChar(const char *label, char c) override
    {
        log(QByteArray(label).append(": ").append(operatorlog::charText(c)).constData());
    }
    void logFileToSend(const std::string &path, const std::string &deviceName) override
    {
        log(("File to send: " + path + (deviceName.empty() ? std::string() : " as " + deviceName)).c_str());
    }
    void userMessage(const std::string &message) override { userMessages << QString::fromStdString(message); }

    QStringList messages;
    QStringList userMessages; // for the person who started the program, apart from the log
};

// The real transceiver object with its port set up and named as detection
// leaves it (not open), pointed at either the simulated transceiver or a path
// the test chooses.
class LinkFixture
{
public:
    bool startWithDevice(const sim::Options &options = SimFixture::fastOptions())
    {
        if (!sim.start(options))
            return false;
        makeTransceiver(sim.path());
        return true;
    }

    // No simulated device; the log goes to a scratch directory.
    bool startWithoutDevice(const QString &appPort)
    {
        if (!scratch.isValid())
            return false;
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
        qputenv("AIS_UPDATER_PORTS", "");
        makeTransceiver(appPort);
        return true;
    }

    void stop()
    {
        device.reset();
        recorded.reset();
        if (sim.device)
            sim.stop();
    }

    Transceiver &transceiver() const { return *device; }
    // The messages of the operator log, and those written since it held `before`.
    QStringList logMessages() const { return recorded->messages; }
    int logSize() const { return recorded->messages.size(); }
    QStringList logSince(int before) const { return recorded->messages.mid(before); }

    SimFixture sim;
    QTemporaryDir scratch;
    // The transceiver's waits: the simulated device's short ones, unless the
    // case changes them before it starts.
    DeviceWaits waits = SimFixture::shortWaits();

private:
    void makeTransceiver(const QString &appPort)
    {
        // Keeps a user's own settings (another access value) out of the tests.
        QStandardPaths::setTestModeEnabled(true);
        recorded = std::make_unique<RecordedLog>();
        device = std::make_unique<Transceiver>(*recorded, waits);
        device->useApplicationPort(appPort);
    }

    std::unique_ptr<RecordedLog> recorded;
    std::unique_ptr<Transceiver> device;
};

} // namespace linktest
