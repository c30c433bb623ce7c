#pragma once

// The ais-bundle program without its process: the arguments (program name
// first) in, reports and messages out, the exit status back. main() only
// hands over the standard streams.

#include <QIODevice>
#include <QStringList>

enum BundleExit {
    ExitOk = 0, // check: no bundle fault; other commands: the output is written
    ExitFault = 1, // check: a bundle fault; other commands: bad input, nothing written
    ExitUsage = 2, // unknown command or option, missing argument, no such folder
};

[[nodiscard]] int runBundleTool(const QStringList &arguments, QIODevice &out, QIODevice &err);

// "ais-bundle VERSION" as --version prints it.
[[nodiscard]] QString bundleToolVersionLine();
