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

namespace {

// The checked copy behind a file about to be sent: the file itself, or the
// copy a prepared file was made from.
const FileCopy *copyBehind(const BundleStage &bundle, const QString &sent, bool prepared)
{
    if (prepared)
        return bundle.wirelessFile.made() ? &bundle.wirelessFile : nullptr;
    for (const FileCopy *held : { &bundle.modemImage, &bundle.wirelessFile }) {
        if (held->made() && held->path == sent)
            return held;
    }
    return nullptr;
}

QString fingerprintOf(const FileCopy &copy)
{
    return QStringLiteral("%1 bytes, SHA-256 %2").arg(copy.size).arg(QLatin1String(copy.digest.toHex()));
}

} // namespace

// The device is sent a checked copy: the line names the bundle's file and gives
// the size and SHA-256 of the bytes copied, which are the bytes sent. A
// prepared file is the clear text: its fingerprint would let a weak network
// key be found offline from a known template, so the line fingerprints the
// checked copy it was made from instead, and says that it went prepared.
void UpdateRoad::logFileToSend(const std::string &path, const std::string &deviceName)
{
    const QString sent = QString::fromStdString(path);
    const bool prepared = !wireless.preparedConfigSource.isEmpty() && path == wireless.preparedConfigPath;
    const FileCopy *copy = copyBehind(bundle, sent, prepared);
    QString line = QStringLiteral("File to send: ") + (copy ? loggedBundlePath(copy->source) : sent);
    if (!deviceName.empty())
        line += QStringLiteral(" as ") + QString::fromStdString(deviceName);
    line += QStringLiteral(", ") + (copy ? fingerprintOf(*copy) : fileFingerprint(sent, idle::runHook));
    if (prepared)
        line += QStringLiteral(", sent prepared as ") + sent;
    log(line.toUtf8().constData());
}

// The view decides where a message for the person goes.
void UpdateRoad::userMessage(const std::string &message)
{
    view.userMessage(message);
}
