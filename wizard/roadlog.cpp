// The road's side of the operator log: the lines of the states and of the
// device exchanges, written to the log the front end keeps.

#include "updateroad.h"

#include "logchar.h"

#include "idle.h"
#include "updatefiles.h"

#include <QByteArray>

QByteArray operatorlog::charText(char c)
{
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F)
        return QByteArray(1, c);
    return QByteArrayLiteral("0x") + QByteArray::number(code, 16);
}

void UpdateRoad::log(const char *message)
{
    operatorLog.write(message);
}

void UpdateRoad::logFailure(const char *line, const std::string &reason)
{
    if (!reason.empty())
        logValue("Reason", reason.c_str());
    log(line);
}

void UpdateRoad::logValue(const char *label, const char *value)
{
    log(QByteArray(label).append(": ").append(value).constData());
}

void UpdateRoad::logChar(const char *label, char c)
{
    log(QByteArray(label).append(": ").append(operatorlog::charText(c)).constData());
}

// A prepared file is the clear text: its fingerprint would let a weak network
// key be found offline from a known template. The line names and fingerprints
// the bundle's file instead, and says that it went prepared.
void UpdateRoad::logFileToSend(const std::string &path, const std::string &deviceName)
{
    const bool prepared = !wireless.preparedConfigSource.isEmpty() && path == wireless.preparedConfigPath;
    const QString shown = prepared ? wireless.preparedConfigSource : QString::fromStdString(path);
    QString line = QStringLiteral("File to send: ") + shown;
    if (!deviceName.empty())
        line += QStringLiteral(" as ") + QString::fromStdString(deviceName);
    line += QStringLiteral(", ") + fileFingerprint(shown, idle::runHook);
    if (prepared)
        line += QStringLiteral(", sent prepared as ") + QString::fromStdString(path);
    log(line.toUtf8().constData());
}
