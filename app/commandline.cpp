/*
 * Reads the program's command line into a CommandLine value, or into the one thing to answer
 * instead: help, version, the port list or a misuse. Qt's own options are filtered out before
 * Options and Parser see the arguments, so QCommandLineParser reports every remaining unknown
 * option as a misuse. readCommandLine applies its checks in a fixed order, and
 * answeredOnTheCommandLine prints the answer and picks the exit status. It runs under a
 * short-lived QCoreApplication, which is destroyed before main makes the application that runs the
 * update.
 */
#include "commandline.h"

#include "portenumerator.h"
#include "runresult.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>

namespace {

// The option declarations. Parser registers them, and valuesOf and readCommandLine test them by
// these same objects.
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
                              QStringLiteral(
                                  "Updates only the transceiver on port NAME (its bootloader is found on the "
                                  "same USB location) and logs to a file of its own beside marvanelog.txt, "
                                  "marvanelog-port-NAME.txt."),
                              QStringLiteral("NAME") };
    QCommandLineOption listPorts { QStringLiteral("list-ports"),
                                   QStringLiteral("Lists the transceiver ports present, one a line: port, USB vendor "
                                                  "identifier, USB location (\"-\" when unknown).") };

    // The options whose value is the next word, as it is written there.
    QStringList valueWords() const
    {
        // Must name every option declared with a value name. An option missing here would lose a
        // value that looks like a Qt option: "--bundle -style" would drop "-style" together with
        // the word after it.
        return { QStringLiteral("--record"), QStringLiteral("--bundle"), QStringLiteral("--port") };
    }
};

// Built twice per answered run: once to read the arguments, and again in answeredOnTheCommandLine
// for the help text, since the reading one is gone by then.
struct Parser
{
    Parser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Leads you through updating an AIS Class B transceiver connected by USB. It reads the update files from "
            "UpdateFiles/ in the working directory, or else in the program's own directory, and logs every step to "
            "marvanelog.txt in the temporary directory."));
        // "-bogus" is one unknown option, not five unknown letters.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // Registers -h, --help and --help-all. readCommandLine tests the last two by name.
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions(
            { options.record, options.unattended, options.bundle, options.json, options.port, options.listPorts });
    }

    const Options options;
    QCommandLineParser parser;
};

// Qt's own options, which QApplication takes out of the arguments itself, with
// one dash or two: those whose value is the next word, the switches, and the
// ones written with "=" (only these; "-platform=offscreen" is not Qt's). An
// older macOS Finder adds "-psn_<number>" to a program it starts.
const char *const kQtValueOptions[]
    = { "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
        "display",     "geometry",           "title",         "icon",   "name",
        "visual" };
const char *const kQtSwitches[] = { "reverse", "widgetcount", "nograb", "dograb", "sync", "testability" };
const char *const kQtJoinedOptions[] = { "style=", "stylesheet=", "qmljsdebugger=", "psn_" };

// What a word is to withoutQtOptions: not Qt's, Qt's with no following value, or Qt's followed by
// its value.
enum class QtOption { None, Switch, TakesValue };

// Strips one or two dashes, then matches value options and switches by exact name and joined
// options by prefix. "--style" takes a value, while "-style=fusion" and "-psn_0_42" are switches.
// "-platform=offscreen" matches neither, so the parser later rejects it.
QtOption qtOptionOf(const QString &word)
{
    // A lone "-" or "--" is not an option, so it stays in the arguments for the parser to judge.
    if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-") || word == QLatin1String("--"))
        return QtOption::None;
    const QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
    const auto named = [&](const char *qt) { return name == QLatin1String(qt); };
    const auto joined = [&](const char *qt) { return name.startsWith(QLatin1String(qt)); };
    if (std::any_of(std::begin(kQtValueOptions), std::end(kQtValueOptions), named))
        return QtOption::TakesValue;
    if (std::any_of(std::begin(kQtSwitches), std::end(kQtSwitches), named)
        || std::any_of(std::begin(kQtJoinedOptions), std::end(kQtJoinedOptions), joined))
        return QtOption::Switch;
    return QtOption::None;
}

// The arguments with Qt's options and their values left out. The value of one
// of ours is kept whatever it looks like: "--record -style" records to "-style".
QStringList withoutQtOptions(const QStringList &arguments, const QStringList &ourValueWords)
{
    // The program's name stays first, as the parser expects. An empty list gives an empty name.
    QStringList kept { arguments.value(0) };
    for (int at = 1; at < arguments.size(); ++at) {
        const QString &word = arguments.at(at);
        // A value option given as the last word is kept alone, so the parser reports its missing
        // value.
        if (ourValueWords.contains(word) && at + 1 < arguments.size()) {
            kept << word << arguments.at(++at);
            continue;
        }
        switch (qtOptionOf(word)) {
        case QtOption::None:
            kept << word;
            break;
        case QtOption::TakesValue:
            // Skips the option's value. When the option is the last word, this steps past the end
            // and the loop stops.
            ++at;
            break;
        case QtOption::Switch:
            break;
        }
    }
    return kept;
}

CommandLineReading misuse(const QString &problem)
{
    return { CommandLineAction::Misuse, CommandLine(), problem };
}

CommandLine valuesOf(const QCommandLineParser &parser, const Options &options)
{
    CommandLine line;
    // Empty when --record or --port is not given. main then falls back to the recording setting
    // and the shared log.
    line.recordFile = parser.value(options.record);
    line.pinnedPort = parser.value(options.port);
    line.unattended = parser.isSet(options.unattended);
    line.json = parser.isSet(options.json);
    // Made absolute against the current directory at start. Left empty when the option is absent,
    // so the default folders apply.
    if (parser.isSet(options.bundle))
        line.bundleFolder = QDir(parser.value(options.bundle)).absolutePath();
    return line;
}

QString helpText(const QCommandLineParser &parser)
{
    // The parser's text, followed by the exit statuses of an unattended run and the form of its
    // last line.
    return parser.helpText() + QStringLiteral("\nExit status of an unattended run:\n") + exitStatusTable()
        + QStringLiteral("\nIts last line: result: <word> modem <version> <updated|not updated> wireless <version> "
                         "<updated|not updated> modem-config <verified|failed|none> wireless-config "
                         "<written|not written|none> status <exit status>\n"
                         "\nExit status 2: an option or argument the program does not take.\n");
}

// Tab-separated, for a bench script: port, vendor in hex, location.
void printDevicePorts()
{
    // Only the ports isDevicePort accepts are listed. With none present, nothing is printed and
    // the exit status is 0.
    for (const PortInfo &info : cPortEnumerator::getPorts()) {
        if (!isDevicePort(info))
            continue;
        const QString location = info.location.isEmpty() ? QStringLiteral("-") : info.location;
        // The vendor is printed as four upper-case hex digits: 0x1A gives "001A".
        std::printf("%s\t%04X\t%s\n", qPrintable(info.portName), info.vendorID, qPrintable(location));
    }
}

} // namespace

// Checks run in order: parse errors, stray arguments, version, help, list-ports, then the --json
// rule. So "--version --bogus" is a misuse, "--help --version" prints the version, and
// "--list-ports --json" lists the ports.
CommandLineReading readCommandLine(const QStringList &arguments)
{
    Parser reader;
    QCommandLineParser &parser = reader.parser;
    // parse(), unlike process(), neither prints nor exits, so the misuse can be reported with this
    // program's usage and status 2.
    if (!parser.parse(withoutQtOptions(arguments, reader.options.valueWords())))
        return misuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return misuse(QStringLiteral("\"%1\" is not an argument the program takes")
                          .arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(QStringLiteral("version")))
        return { CommandLineAction::Version, CommandLine(), QString() };
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return { CommandLineAction::Help, CommandLine(), QString() };
    if (parser.isSet(reader.options.listPorts))
        return { CommandLineAction::ListPorts, CommandLine(), QString() };
    const CommandLine line = valuesOf(parser, reader.options);
    // Checked only once a run is asked for. An answered option never reaches this check.
    if (line.json && !line.unattended)
        return misuse(QStringLiteral("--json needs --unattended"));
    return { CommandLineAction::Run, line, QString() };
}

QString usageText()
{
    return QStringLiteral("Usage: ais-updater [--unattended [--json]] [--bundle DIR] [--port NAME] [--record FILE]\n"
                          "                   [Qt's options: -platform NAME, -style NAME ...]\n"
                          "       ais-updater --list-ports | --help | --version\n");
}

bool answeredOnTheCommandLine(int argc, char *argv[], CommandLine &line, int &exitStatus)
{
    // A core application for the arguments and the help text only; it is gone
    // before the GUI application is made.
    const QCoreApplication commandLine(argc, argv);
    const CommandLineReading reading = readCommandLine(QCoreApplication::arguments());
    line = reading.line;
    // 2 for a misuse and 0 for any other answer. The Run case never uses this value, since it
    // returns false.
    exitStatus = reading.action == CommandLineAction::Misuse ? 2 : 0;
    switch (reading.action) {
    case CommandLineAction::Run:
        return false;
    case CommandLineAction::Version:
        std::printf("ais-updater %s\n", ProgramVersion);
        break;
    case CommandLineAction::Help:
        // A fresh Parser, because the reading one belongs to readCommandLine and is gone.
        std::printf("%s", qPrintable(helpText(Parser().parser)));
        break;
    case CommandLineAction::ListPorts:
        printDevicePorts();
        break;
    case CommandLineAction::Misuse:
        std::fprintf(stderr, "ais-updater: %s\n%s", qPrintable(reading.problem), qPrintable(usageText()));
        break;
    }
    return true;
}
