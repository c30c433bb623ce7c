#include "commandline.h"

#include "portenumerator.h"
#include "runresult.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

struct Options
{
    QCommandLineOption record { QStringLiteral("record"),
                                QStringLiteral("Records every byte to and from the device in FILE (also the setting "
                                               "record/file)."),
                                QStringLiteral("FILE") };
    QCommandLineOption unattended { QStringLiteral("unattended"),
                                    QStringLiteral("Runs the update without a person: Next is pressed on every page "
                                                   "that only continues, and the run ends on the first page that "
                                                   "asks for a choice, with the exit status below. Prints each log "
                                                   "line, the transfers' progress and a last result line.") };
    QCommandLineOption bundle { QStringLiteral("bundle"),
                                QStringLiteral("Reads the update files from DIR/UpdateFiles instead."),
                                QStringLiteral("DIR") };
    QCommandLineOption json { QStringLiteral("json"),
                              QStringLiteral("With --unattended: prints one JSON object a line, each with a \"type\" "
                                             "of log, progress or result.") };
    QCommandLineOption port { QStringLiteral("port"),
                              QStringLiteral("Updates only the transceiver on port NAME (its bootloader is found on the "
                                             "same USB location) and logs to a file of its own beside marvanelog.txt, "
                                             "marvanelog-port-NAME.txt."),
                              QStringLiteral("NAME") };
    QCommandLineOption listPorts { QStringLiteral("list-ports"),
                                   QStringLiteral("Lists the transceiver ports present, one a line: port, USB vendor "
                                                  "identifier, USB location (\"-\" when unknown).") };
};

QString helpText(const QCommandLineParser &parser)
{
    return parser.helpText()
        + QStringLiteral("\nExit status of an unattended run:\n") + exitStatusTable()
        + QStringLiteral("\nIts last line: result: <word> modem <version> <updated|not updated> wireless <version> "
                         "<updated|not updated> modem-config <verified|failed|none> wireless-config "
                         "<written|not written|none> status <exit status>\n");
}

bool misused(const QString &message, int &exitStatus)
{
    std::fprintf(stderr, "ais-updater: %s\n", qPrintable(message));
    exitStatus = 2;
    return true;
}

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

} // namespace

bool answeredOnTheCommandLine(int argc, char *argv[], CommandLine &line, int &exitStatus)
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
    const Options options;
    parser.addOptions({ options.record, options.unattended, options.bundle, options.json, options.port, options.listPorts });
    (void)parser.parse(QCoreApplication::arguments());
    exitStatus = 0;
    if (parser.isSet(version)) {
        std::printf("ais-updater %s\n", ProgramVersion);
        return true;
    }
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(helpText(parser)));
        return true;
    }
    if (parser.isSet(options.listPorts)) {
        printDevicePorts();
        return true;
    }
    line.recordFile = parser.value(options.record);
    line.pinnedPort = parser.value(options.port);
    line.unattended = parser.isSet(options.unattended);
    line.json = parser.isSet(options.json);
    if (parser.isSet(options.bundle))
        line.bundleFolder = QDir(parser.value(options.bundle)).absolutePath();
    if (line.json && !line.unattended)
        return misused(QStringLiteral("--json needs --unattended"), exitStatus);
    return false;
}
