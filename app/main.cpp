#include "commandline.h"
#include "console.h"
#include "marvane.h"
#include "operatorlog.h"
#include "preparedfile.h"
#include "programend.h"
#include "unattended.h"
#include "version.h"
#include "wirerecord.h"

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

int runDialog(const CommandLine &line, StopSignals &stopSignals)
{
    const QStringList bundleFolders
        = line.bundleFolder.isEmpty() ? Marvane::defaultBundleFolders() : QStringList { line.bundleFolder };
    operatorlog::setPortOfRun(line.pinnedPort);
    if (!line.pinnedPort.isEmpty())
        setPreparedConfigTag(operatorlog::portFileTag(line.pinnedPort));
    Marvane dialog(bundleFolders);
    if (!line.pinnedPort.isEmpty())
        dialog.pinToPort(line.pinnedPort);
    // The dialog is destroyed after the loop, whatever ended it: the sender is
    // stopped and the prepared configuration removed before the program exits.
    if (!line.unattended)
        return runUpdater(dialog, stopSignals);
    UnattendedRun run(dialog, line.json ? UnattendedRun::Format::Json : UnattendedRun::Format::Text,
                      &writeToStandardOutput);
    return runUnattended(dialog, stopSignals, run);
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
    QApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    StopSignals stopSignals;
    // Made before the dialog and ended after it, so that it sees every port the dialog opens and closes.
    const wirerecord::Session recording;
    startRecording(line.recordFile);
    return runDialog(line, stopSignals);
}
