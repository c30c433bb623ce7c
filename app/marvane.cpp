#include "marvane.h"

#include "accesskey.h"
#include "configkey.h"
#include "idle.h"
#include "nmea.h"
#include "operatorlog.h"
#include "preparedfile.h"
#include "sendcopy.h"
#include "tracing.h"
#include "trustedkeys.h"
#include "updatefiles.h"
#include "version.h"
#include "xmodem.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QSysInfo>

#include <cstdio>

const char ProgramVersion[] = AIS_PROGRAM_VERSION;

namespace {

// Runs between the slices of every blocking wait of the GUI thread: the window
// repaints and timers fire (the wizard defers them), but no button press or
// key reaches the dialog until the step is over.
void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

Marvane::Marvane(QWidget *parent, Qt::WindowFlags flags)
    : Marvane(defaultBundleFolders(), parent, flags)
{
}

QStringList Marvane::defaultBundleFolders()
{
    return { QDir::currentPath(), QCoreApplication::applicationDirPath() };
}

Marvane::Marvane(const QStringList &bundleFolders, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , state(StateConnect)
    , retryState(StateConnect)
    , transceiver(*this)
{
    ui.setupUi(this);
    setNormalWindowFlags();
    setWindowTitle(windowTitle() + QStringLiteral(" v") + QLatin1String(ProgramVersion));
    ui.RetryButton->hide();
    ui.ProgressBar->hide();
    ui.CopyLogButton->hide();
    idle::setHook(&processPendingEvents);

    Page page;
    page.title = tr("Welcome");
    page.subtitle = tr("This software will update the AIS device firmware to ensure optimum performance.");
    page.information = tr("It is recommended that all other applications are closed before proceeding.");
    page.nextText = tr("Start");
    page.nextHint = tr("to proceed");
    showPage(page);
    log("Welcome screen");
    logRunEnvironment();
    logSecretSources();
    chooseBundleFolder(bundleFolders);
    removeStalePreparedFiles();
}

void Marvane::pinToPort(const QString &portName)
{
    logValue("Run pinned to port", portName.toUtf8().constData());
    transceiver.pinToPort(portName);
}

// A run that was killed leaves its prepared configuration, in the clear, and
// the copies it was sending from.
void Marvane::removeStalePreparedFiles()
{
    for (const QString &path : removeStalePreparedConfigs())
        logValue("Prepared configuration left by an earlier run removed", path.toUtf8().constData());
    for (const QString &path : removeStaleCopies())
        logValue("Copy to send left by an earlier run removed", path.toUtf8().constData());
}

// What a supplier needs to read a log on its own: which program, on what, from
// where, with which settings. Keys are named, never shown.
void Marvane::logRunEnvironment()
{
    QStringList changed;
    if (modemAccessValue() != kDefaultModemAccessValue)
        changed << QStringLiteral("modem/accessValue");
    if (configFileKeyConfigured())
        changed << QStringLiteral("modem/configFileKey");
    if (partNumbersConfigured()) {
        QStringList numbers;
        for (const std::string &number : acceptedModemPartNumbers())
            numbers << QString::fromStdString(number);
        changed << QStringLiteral("modem/partNumbers=") + numbers.join(QLatin1Char(','));
    }
    changed << changedTrustSettings();
    const QString line = QStringLiteral("Run: ais-updater %1, Qt %2, %3, working directory %4, changed settings: %5")
                             .arg(QLatin1String(ProgramVersion), QLatin1String(qVersion()),
                                  QSysInfo::prettyProductName(), QDir::currentPath(),
                                  changed.isEmpty() ? QStringLiteral("none") : changed.join(QStringLiteral(", ")));
    log(line.toUtf8().constData());
}

namespace {

// The secrets' sources have the same three cases.
template<typename Source> std::string sourceText(Source source)
{
    switch (source) {
    case Source::BuiltIn:
        return "built-in default";
    case Source::Settings:
        return "from the settings";
    case Source::UnreadableSetting:
        return "built-in default (the setting cannot be read)";
    }
    return std::string();
}

} // namespace

// Where the secrets come from, never their values: a device that never answers,
// or files rejected for their checksum, may be a wrong setting.
void Marvane::logSecretSources()
{
    log(("Modem access value: " + sourceText(modemAccessValueSource())).c_str());
    log(("Configuration file key: " + sourceText(configFileKeySource())).c_str());
}

Marvane::~Marvane()
{
    idle::setHook(nullptr);
    // The sender reads the prepared configuration it may be sending: it is
    // stopped before that file goes.
    transceiver.stopSender();
    // A prepared configuration holds the module's settings in the clear; it
    // never outlives the program, whatever step it was closed in, and neither
    // do the copies the device is sent from.
    removePreparedConfig();
    removeSendCopies();
    while (busyScreen.shown && QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void Marvane::setNormalWindowFlags()
{
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void Marvane::setLockedWindowFlags()
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
}

void Marvane::copylog()
{
    QApplication::clipboard()->setText(logText, QClipboard::Clipboard);
}

void Marvane::log(const char *message)
{
    const QByteArray stamp = operatorlog::timestamp(QDateTime::currentDateTime());
    operatorlog::appendToFile(operatorlog::filePath(), stamp + message + "\r\n");
    logText += QString::fromUtf8(stamp) + QString::fromUtf8(message) + QLatin1Char('\n');
    qCDebug(lcLog).noquote() << QStringLiteral("Marvane::log:%1: ").arg(__LINE__) + QString::fromUtf8(stamp)
            + QString::fromUtf8(message);
    emit logged(QString::fromUtf8(stamp.left(stamp.size() - 3)), QString::fromUtf8(message));
}

void Marvane::logFailure(const char *line, const std::string &reason)
{
    if (!reason.empty())
        logValue("Reason", reason.c_str());
    log(line);
}

void Marvane::logValue(const char *label, const char *value)
{
    log(QByteArray(label).append(": ").append(value).constData());
}

void Marvane::logChar(const char *label, char c)
{
    log(QByteArray(label).append(": ").append(operatorlog::charText(c)).constData());
}

// The file transfer's messages for a person go to standard output, for
// whoever started the program from a terminal; an unattended run's standard
// output is lines a script reads, so there they go into the log, and so into
// those lines.
void Marvane::userMessage(const std::string &message)
{
    if (!personAtWindow) {
        log(message.c_str());
        return;
    }
    std::fputs((message + '\n').c_str(), stdout);
    std::fflush(stdout);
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
void Marvane::logFileToSend(const std::string &path, const std::string &deviceName)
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
