#include "marvane.h"
#include "programend.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

// "--version" and "--help" answer on standard output and end the program
// before any window (or display connection) is made. Anything else starts the
// updater, which takes no options of its own.
bool answeredOnTheCommandLine(int argc, char *argv[])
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
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("ais-updater"));
    QCoreApplication::setApplicationVersion(QLatin1String(ProgramVersion));
    if (answeredOnTheCommandLine(argc, argv))
        return 0;
    QApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    StopSignals stopSignals;
    Marvane dialog;
    // The dialog is destroyed after the loop, whatever ended it: the sender is
    // stopped and the prepared configuration removed before the program exits.
    return runUpdater(dialog, stopSignals);
}
