#pragma once

// Runs the ais-bundle tool in the test's own process (the same entry point
// main() hands its streams to), and lays out bundle files.

#include "bundle/bundletool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace bundletest {

struct ToolRun
{
    int exit = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolRun runTool(const QStringList &arguments)
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    ToolRun run;
    run.exit = runBundleTool(QStringList { QStringLiteral("ais-bundle") } + arguments, out, err);
    run.out = out.data();
    run.err = err.data();
    return run;
}

// A path ending in "/" is made a folder; any other a file with the contents,
// its folders made first.
inline bool writeFile(const QString &path, const QByteArray &contents)
{
    if (path.endsWith(QLatin1Char('/')))
        return QDir().mkpath(path);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

inline QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace bundletest
