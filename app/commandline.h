#pragma once

// The program's command line in one place: every option is declared, read and
// explained here, and main() only acts on the values.

#include <QString>

struct CommandLine
{
    QString recordFile; // --record FILE: the wire recording
    bool unattended = false; // --unattended: Next on every page that only continues
    QString bundleFolder; // --bundle DIR: the folder holding UpdateFiles/; empty: as without it
    bool json = false; // --json: the unattended run's lines as JSON objects
    QString pinnedPort; // --port NAME: only this transceiver, logged to a file of its own
};

// Reads the arguments. "--help" and "--version" are answered on standard
// output, and a misused option on standard error; the program then ends with
// exitStatus and true is given. Options the parser does not know are Qt's own
// (-platform, -style ...) and are left to the application object.
[[nodiscard]] bool answeredOnTheCommandLine(int argc, char *argv[], CommandLine &line, int &exitStatus);
