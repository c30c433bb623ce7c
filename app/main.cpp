#include "marvane.h"
#include "operatorlog.h"
#include "portenumerator.h"
#include "programend.h"
#include "version.h"
#include "wirerecord.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QtDebug>

#include <cstdio>

namespace {

// Tab-separated, for a bench script: port, vendor in hex, location.
void printDevicePorts()
{
    for (const PortInfo &info : cPortEnumerator::getPorts()) {
        if (!isDevicePort(info))
            continue;
        const QString location = info.location.isEmpty() ? QStringLiteral("-") : info.location;
        std::printf("%s\t%04X\t%s\n", qPrintable(info.portName), info.vendorID, qPrintable(location));
    }
}

// "--version" and "--help" answer on standard output and end the program
// before any window (or display connection) is made. Anything else starts the
// updater; "--record FILE" names the file of a wire recording.
bool answeredOnTheCommandLine(int argc, char *argv[], QString &recordFile, QString &pinnedPort)
{
    // A core application for the parser's texts only; it is gone before the
    // GUI application is made.
    const QCoreApplication commandLine(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Leads you through updating an AIS Class B transceiver connected by USB. It reads the update "
                       "files from UpdateFiles/ in the working directory, or else in the program's own directory, and "
                       "logs every step to marvanelog.txt in the temporary directory."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Records every byte to and from the device in FILE (also the "
                                                   "setting record/file)."),
                                    QStringLiteral("FILE"));
    parser.addOption(record);
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Updates only the transceiver on port NAME (its bootloader is found on "
                                                 "the same USB location) and logs to a file of its own beside "
                                                 "marvanelog.txt, marvanelog-port-NAME.txt."),
                                  QStringLiteral("NAME"));
    parser.addOption(port);
    const QCommandLineOption listPorts(QStringLiteral("list-ports"),
                                       QStringLiteral("Lists the transceiver ports present, one a line: port, USB "
                                                      "vendor identifier, USB location (\"-\" when unknown)."));
    parser.addOption(listPorts);
    // Options the parser does not know are Qt's own (-platform, -style ...):
    // they are left to the application object.
    (void)parser.parse(QCoreApplication::arguments());
    if (parser.isSet(version)) {
        std::printf("ais-updater %s\n", ProgramVersion);
        return true;
    }
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return true;
    }
    if (parser.isSet(listPorts)) {
        printDevicePorts();
        return true;
    }
    recordFile = parser.value(record);
    pinnedPort = parser.value(port);
    return false;
}

// The command line's file, else the setting's; a file that cannot be made
// leaves the update unrecorded, never undone.
void startRecording(QString file)
{
    if (file.isEmpty())
        file = wirerecord::fileFromSettings();
    QString error;
    if (!file.isEmpty() && !wirerecord::start(file, QLatin1String(ProgramVersion), &error))
        qWarning().noquote() << QStringLiteral("Wire recording not started: %1: %2").arg(file, error);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("ais-updater"));
    QCoreApplication::setApplicationVersion(QLatin1String(ProgramVersion));
    QString recordFile;
    QString pinnedPort;
    if (answeredOnTheCommandLine(argc, argv, recordFile, pinnedPort))
        return 0;
    QApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    StopSignals stopSignals;
    // Made before the dialog and ended after it, so that it sees every port the dialog opens and closes.
    const wirerecord::Session recording;
    startRecording(recordFile);
    operatorlog::setPortOfRun(pinnedPort);
    Marvane dialog;
    if (!pinnedPort.isEmpty())
        dialog.pinToPort(pinnedPort);
    // The dialog is destroyed after the loop, whatever ended it: the sender is
    // stopped and the prepared configuration removed before the program exits.
    return runUpdater(dialog, stopSignals);
}
