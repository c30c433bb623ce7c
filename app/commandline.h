#pragma once

// The program's command line in one place: every option is declared, read and
// explained here, and main() only acts on the values.

#include <QString>
#include <QStringList>

struct CommandLine
{
    QString recordFile; // --record FILE: the wire recording
    bool unattended = false; // --unattended: Next on every page that only continues
    QString bundleFolder; // --bundle DIR: the folder holding UpdateFiles/; empty: as without it
    bool json = false; // --json: the unattended run's lines as JSON objects
    QString pinnedPort; // --port NAME: only this transceiver, logged to a file of its own
};

// What the command line asks of the program.
enum class CommandLineAction {
    Run, // the update, with the options read
    Help,
    Version,
    ListPorts,
    Misuse, // an option or argument the program does not take: usage, exit status 2
};

struct CommandLineReading
{
    CommandLineAction action = CommandLineAction::Run;
    CommandLine line;
    QString problem; // for Misuse: what is wrong, in a few words
};

// Reads the arguments (the program's name first) without an application
// object. Qt's own options (-platform offscreen, -style fusion ...) are left
// to QApplication; any other option, and any argument at all, is a misuse.
[[nodiscard]] CommandLineReading readCommandLine(const QStringList &arguments);

// How to call the program, for standard error after a misuse.
[[nodiscard]] QString usageText();

// Reads the arguments. "--help", "--version" and "--list-ports" are answered on
// standard output, and a misuse on standard error with the usage; the program
// then ends with exitStatus and true is given.
[[nodiscard]] bool answeredOnTheCommandLine(int argc, char *argv[], CommandLine &line, int &exitStatus);
