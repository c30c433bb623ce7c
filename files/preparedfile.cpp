#include "preparedfile.h"

#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString &preparedConfigTag()
{
    static QString tag;
    return tag;
}

QString privateFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("ais-updater"));
}

// The folder is made owner-only from the start; one that is there already must
// be a folder of this user's, and is made owner-only if it is not.
bool makePrivateFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    if (!QDir().mkpath(QFileInfo(folder).path()))
        return false;
    const QByteArray name = QFile::encodeName(folder);
    (void)::mkdir(name.constData(), 0700);
    struct stat status
    {
    };
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 0777) == 0700 || ::chmod(name.constData(), 0700) == 0;
#else
    return QDir().mkpath(folder);
#endif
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
    if (folder.isEmpty() || !makePrivateFolder(folder))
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
#ifdef Q_OS_UNIX
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0600;
#else
    // Without owners and modes nothing tells our file from another of that
    // name: none is taken for ours.
    Q_UNUSED(path)
    return false;
#endif
}

QStringList removeStalePreparedConfigs(const QString &baseDir)
{
    const QString name = preparedConfigName();
    QStringList places { baseDir.isEmpty() ? name : QDir(baseDir).filePath(name) };
    const QString folder = privateFolder();
    if (!folder.isEmpty())
        places << QDir(folder).filePath(name);
    QStringList removed;
    for (const QString &place : places) {
        if (isOurPreparedConfig(place) && QFile::remove(place))
            removed << place;
    }
    return removed;
}
