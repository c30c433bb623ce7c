#pragma once

// Small tools shared by the device link tests that drive the dialog: the modem
// command as it must appear on the line and in the log, the operator log as a
// list of messages, and the dialog with its port set up as detection leaves it.

#include "tests/support/simfixture.h"
#include "tests/support/wizardtestaccess.h"
#include "testsentences.h"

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

// The same sentence as the operator log must show it: access value masked,
// checksum of the real sentence, no CR LF.
inline QString loggedModemCommand(const QByteArray &command, char replyDigit)
{
    QByteArray line = withoutLineEnd(modemCommand(command, replyDigit));
    return QString::fromLatin1(line.replace(kAccessValue, kMaskedAccessValue));
}

// The messages of the operator log, each without its time stamp.
inline QStringList logMessages(const Marvane &dialog)
{
    QStringList messages;
    const QStringList lines = dialog.operatorLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        messages << line.section(QStringLiteral(" : "), 1);
    return messages;
}

// The messages written since the log held `before` messages.
inline QStringList logMessagesSince(const Marvane &dialog, int before)
{
    return logMessages(dialog).mid(before);
}

// Parity, data bits, stop bits and flow control as the detection
// state sets them before it opens a device port.
inline void configureLikeDetection(cSerialPort &port)
{
    port.setParity(PAR_NONE);
    port.setDataBits(DATA_8);
    port.setStopBits(STOP_1);
    port.setFlowControl(FLOW_OFF);
}

// The real dialog with its port set up and named as detection leaves it (not
// open), pointed at either the simulated transceiver or a path the test chooses.
class LinkFixture
{
public:
    bool startWithDevice(const sim::Options &options = SimFixture::fastOptions())
    {
        if (!sim.start(options))
            return false;
        makeDialog(sim.path());
        return true;
    }

    // No simulated device; the log goes to a scratch directory.
    bool startWithoutDevice(const QString &appPort)
    {
        if (!scratch.isValid())
            return false;
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
        qputenv("AIS_UPDATER_PORTS", "");
        makeDialog(appPort);
        return true;
    }

    void stop()
    {
        dialog.reset();
        if (sim.device)
            sim.stop();
        restoreDeviceWaits();
    }

    WizardTestAccess access() const { return WizardTestAccess(*dialog); }
    int logSize() const { return logMessages(*dialog).size(); }
    QStringList logSince(int before) const { return logMessagesSince(*dialog, before); }

    SimFixture sim;
    QTemporaryDir scratch;
    std::unique_ptr<Marvane> dialog;

private:
    void makeDialog(const QString &appPort)
    {
        // Keeps a user's own settings (another access value) out of the tests.
        QStandardPaths::setTestModeEnabled(true);
        dialog = std::make_unique<Marvane>();
        WizardTestAccess access(*dialog);
        configureLikeDetection(access.port());
        access.port().setPortName(appPort.toStdString());
        access.setAppPortName(appPort);
    }
};

} // namespace linktest
