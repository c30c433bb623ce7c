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

} // namespace testsettings

// In a test's initTestCase, after isolateIn(dir). On Windows the settings are
// the registry's, which no folder redirects: they are the test's own only in
// the Wine prefix a test run makes, and the test is passed over elsewhere
// rather than touch the user's.
#ifdef Q_OS_WIN
#include "tests/support/wine.h"
#define AIS_REQUIRE_ISOLATED_SETTINGS(dir)                                                                             \
    do {                                                                                                               \
        Q_UNUSED(dir)                                                                                                  \
        if (!runsUnderWine())                                                                                          \
            QSKIP("the settings would be this user's own registry entries");                                           \
    } while (false)
#else
#define AIS_REQUIRE_ISOLATED_SETTINGS(dir)                                                                             \
    QVERIFY2(testsettings::settingsFile().startsWith(dir), qPrintable(testsettings::settingsFile()))
#endif

namespace testsettings {

inline void clear()
{
    QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    settings.clear();
    settings.sync();
}

} // namespace testsettings
