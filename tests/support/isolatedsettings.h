#pragma once

// The updater's settings (access value, configuration key, part numbers) in a
// folder of the test's own: every scope and format points there, so that the
// user's and the machine's settings are neither read nor written and the
// factory values hold whatever the machine has set.

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace testsettings {

inline void isolateIn(const QString &dir)
{
    QStandardPaths::setTestModeEnabled(true);
    for (QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat }) {
        QSettings::setPath(format, QSettings::UserScope, QDir(dir).filePath(QStringLiteral("user")));
        QSettings::setPath(format, QSettings::SystemScope, QDir(dir).filePath(QStringLiteral("system")));
    }
}

// Where the updater's settings now live: the test checks it is inside its folder.
inline QString settingsFile()
{
    return QSettings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater")).fileName();
}

inline void clear()
{
    QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    settings.clear();
    settings.sync();
}

} // namespace testsettings
