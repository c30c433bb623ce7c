/*
 * Picks the prepared configuration file's name and this user's private folder for it, and removes
 * leftovers of it. A process-wide tag set by setPreparedConfigTag changes the name that every
 * later call returns, so it must be set before any path is built or any stale file is removed.
 * privateFolderPath makes and secures the folder, while privateFolderLocation only works out where
 * it is.
 */
#include "preparedfile.h"

#include "filesafety.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString &preparedConfigTag()
{
    // Built on first use and shared by every caller in the process; an empty tag means the plain
    // name.
    static QString tag;
    return tag;
}

QString privateFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("ais-updater"));
}

} // namespace

QString preparedConfigName()
{
    const QString &tag = preparedConfigTag();
    return tag.isEmpty() ? QLatin1String(PreparedConfigName)
                         : QStringLiteral("wcdf-port-") + tag + QStringLiteral(".tmp");
}

void setPreparedConfigTag(const QString &portTag)
{
    preparedConfigTag() = portTag;
}

QString privateFolderPath()
{
    const QString folder = privateFolder();
    // Empty both when there is no data location and when makePrivateFolder refuses the folder.
    if (folder.isEmpty() || !filesafety::makePrivateFolder(folder))
        return QString();
    return folder;
}

QString privateFolderLocation()
{
    return privateFolder();
}

QString privatePreparedConfigPath()
{
    const QString folder = privateFolderPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(preparedConfigName());
}

bool isOurPreparedConfig(const QString &path)
{
    return filesafety::isOwnPrivateFile(path);
}

QStringList removeStalePreparedConfigs(const QString &baseDir)
{
    const QString name = preparedConfigName();
    // With an empty baseDir the bare name stays relative and so resolves against the current
    // working folder.
    QStringList places { baseDir.isEmpty() ? name : QDir(baseDir).filePath(name) };
    // privateFolder rather than privateFolderPath, so cleanup never creates the folder just to
    // look in it.
    const QString folder = privateFolder();
    if (!folder.isEmpty())
        places << QDir(folder).filePath(name);
    QStringList removed;
    for (const QString &place : places) {
        // A file of that name that is not ours (another owner, a link, readable by others) is left
        // in place.
        if (isOurPreparedConfig(place) && QFile::remove(place))
            removed << place;
    }
    return removed;
}
