// ais-bundle: checks an update bundle as the updater would read it, and writes
// the protected configuration forms. Everything but the streams is in aisbundle.

#include "bundletool.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ais-bundle"));
    QFile out;
    QFile err;
    if (!out.open(stdout, QIODevice::WriteOnly) || !err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return ExitFault;
    const int exit = runBundleTool(QCoreApplication::arguments(), out, err);
    // A report lost on a full disk must not pass for a clean bundle. The
    // stream is buffered, so a failed write shows only here.
    if (out.flush() && out.error() == QFileDevice::NoError)
        return exit;
    err.write(QStringLiteral("ais-bundle: cannot write the standard output: %1\n").arg(out.errorString()).toUtf8());
    return exit == ExitOk ? ExitFault : exit;
}
