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
    return runBundleTool(QCoreApplication::arguments(), out, err);
}
