// The road's start: the idle hook that keeps a window painting through every
// wait, the welcome page, and the lines a supplier needs to read a log on its
// own (which program, on what, with which settings, which bundle).

#include "updateroad.h"

#include "pages.h"
#include "programversion.h"

#include "accesskey.h"
#include "configkey.h"
#include "idle.h"
#include "nmea.h"
#include "preparedfile.h"
#include "sendcopy.h"
#include "trustedkeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

const char ProgramVersion[] = AIS_PROGRAM_VERSION;

namespace {

// Runs between the slices of every blocking wait of the road's thread: a
// window repaints and timers fire (the engine defers them), but no button
// press or key gets through until the step is over.
void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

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

UpdateRoad::UpdateRoad(RoadView &view, RoadLog &log, RoadSetup setup)
    : view(view)
    , operatorLog(log)
    , limits(setup.limits)
    , ownClock(setup.clock ? nullptr : std::make_unique<EventLoopClock>())
    , clock(setup.clock ? *setup.clock : *ownClock)
    , state(setup.start)
    , retryState(StateConnect)
    , transceiver(*this, setup.limits.device, setup.limits.transfers)
{
    idle::setHook(&processPendingEvents);
    showWelcomePage();
    this->log("Welcome screen");
    logRunEnvironment();
    logSecretSources();
    chooseBundleFolder(setup.bundleFolders.isEmpty() ? defaultBundleFolders() : setup.bundleFolders);
    removeStalePreparedFiles();
}

UpdateRoad::~UpdateRoad()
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
}

QStringList UpdateRoad::defaultBundleFolders()
{
    return { QDir::currentPath(), QCoreApplication::applicationDirPath() };
}

void UpdateRoad::showWelcomePage()
{
    view.showPage(pages::withNext(
        tr("Welcome"), tr("This software will update the AIS device firmware to ensure optimum performance."),
        tr("It is recommended that all other applications are closed before proceeding."), tr("Start"),
        tr("to proceed")));
}

void UpdateRoad::pinToPort(const QString &portName)
{
    logValue("Run pinned to port", portName.toUtf8().constData());
    transceiver.pinToPort(portName);
}

// A run that was killed leaves its prepared configuration, in the clear, and
// the copies it was sending from.
void UpdateRoad::removeStalePreparedFiles()
{
    for (const QString &path : removeStalePreparedConfigs())
        logValue("Prepared configuration left by an earlier run removed", path.toUtf8().constData());
    for (const QString &path : removeStaleCopies())
        logValue("Copy to send left by an earlier run removed", path.toUtf8().constData());
}

// What a supplier needs to read a log on its own: which program, on what, from
// where, with which settings. Keys are named, never shown.
void UpdateRoad::logRunEnvironment()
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

// Where the secrets come from, never their values: a device that never answers,
// or files rejected for their checksum, may be a wrong setting.
void UpdateRoad::logSecretSources()
{
    log(("Modem access value: " + sourceText(modemAccessValueSource())).c_str());
    log(("Configuration file key: " + sourceText(configFileKeySource())).c_str());
}
