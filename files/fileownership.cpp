#include "fileownership.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// what: how the message names the place ("it", "its folder /opt/ais").
QString placeProblem(const QString &place, const QString &what)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(place).constData(), &status) != 0)
        return QString();
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(what).arg(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 can be written by others than its owner (mode %2)")
            .arg(what)
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}
#endif

} // namespace

QString whyOthersCouldChange(const QString &path)
{
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QString();
    QStringList places { path, info.absolutePath() };
    QStringList names { QStringLiteral("it"), QStringLiteral("its folder ") + info.absolutePath() };
    const QString target = info.canonicalFilePath();
    if (info.isSymLink() && !target.isEmpty()) {
        const QString targetFolder = QFileInfo(target).absolutePath();
        places << targetFolder;
        names << QStringLiteral("the folder ") + targetFolder + QStringLiteral(" of the file it leads to");
    }
    for (int at = 0; at < places.size(); ++at) {
        const QString problem = placeProblem(places.at(at), names.at(at));
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
#else
    // Windows keeps owners and rights in access control lists; they are not
    // looked at yet, so a key file there is trusted wherever it lies.
    Q_UNUSED(path)
    return QString();
#endif
}
