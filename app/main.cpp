#include "commandline.h"
#include "console.h"
#include "marvane.h"
#include "operatorlog.h"
#include "preparedfile.h"
#include "programend.h"
#include "runlog.h"
#include "unattended.h"
#include "version.h"
#include "wirerecord.h"

#include "wizard/updateroad.h"

#include <QApplication>
#include <QtDebug>

namespace {

// The command line's file, else the setting's; a file that cannot be made
// leaves the update unrecorded, never undone. Protected files' contents are
// recorded only where the settings ask for them.
void startRecording(QString file)
{
    if (file.isEmpty())
        file = wirerecord::fileFromSettings();
    QString error;
    if (!file.isEmpty()
        && !wirerecord::start(file, QLatin1String(ProgramVersion), &error, wirerecord::protectedContentsFromSettings()))
        qWarning().noquote() << QStringLiteral("Wire recording not started: %1: %2").arg(file, error);
}

// What every run shares before its road is made: the log file of a pinned run
// is its own from the first line, and so is its prepared configuration.
RoadSetup setUpRun(const CommandLine &line)
{
    operatorlog::setPortOfRun(line.pinnedPort);
    if (!line.pinnedPort.isEmpty())
        setPreparedConfigTag(operatorlog::portFileTag(line.pinnedPort));
    RoadSetup setup;
    if (!line.bundleFolder.isEmpty())
        setup.bundleFolders = QStringList { line.bundleFolder };
    return setup;
}

void pinRoad(UpdateRoad &road, const CommandLine &line)
{
    if (!line.pinnedPort.isEmpty())
        road.pinToPort(line.pinnedPort);
}

// The road is destroyed before its view and its log, whatever ended it: the
// sender is stopped and the prepared configuration removed before the program
// exits.
int runWindow(const CommandLine &line, StopSignals &stopSignals)
{
    RunLog log;
    Marvane dialog(log);
    UpdateRoad road(dialog, log, setUpRun(line));
    QObject::connect(&dialog, &Marvane::nextPressed, &dialog, [&road] { road.stepWizard(); });
    QObject::connect(&dialog, &Marvane::retryPressed, &dialog, [&road] { road.retry(); });
    pinRoad(road, line);
    return runUpdater(dialog, stopSignals);
}

int runWithoutAPerson(const CommandLine &line, StopSignals &stopSignals)
{
    RunLog log;
    UnattendedRun run(log, line.json ? UnattendedRun::Format::Json : UnattendedRun::Format::Text,
                      &writeToStandardOutput);
    UpdateRoad road(run, log, setUpRun(line));
    pinRoad(road, line);
    run.drive(road);
    return runUnattended(run, [&stopSignals] { return stopSignals.received(); });
}

} // namespace

int main(int argc, char *argv[])
{
    attachToParentConsole();
    QCoreApplication::setApplicationName(QStringLiteral("ais-updater"));
    QCoreApplication::setApplicationVersion(QLatin1String(ProgramVersion));
    CommandLine line;
    int answeredStatus = 0;
    if (answeredOnTheCommandLine(argc, argv, line, answeredStatus))
        return answeredStatus;
    // A run without a person needs no window, and so no display.
    std::unique_ptr<QCoreApplication> app;
    if (line.unattended) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        QApplication::setAttribute(Qt::AA_UseOpenGLES, true);
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
        app = std::make_unique<QApplication>(argc, argv);
    }
    StopSignals stopSignals;
    // Made before the road and ended after it, so that it sees every port the road opens and closes.
    const wirerecord::Session recording;
    startRecording(line.recordFile);
    return line.unattended ? runWithoutAPerson(line, stopSignals) : runWindow(line, stopSignals);
}
