/*
 * Guards the POSIX files of this user (log, prepared configuration, secret key) by judging each
 * one through the descriptor that was actually opened, not through its name again. Opens refuse a
 * symbolic link as the last name part, create with mode 0600, and set O_CLOEXEC so programs
 * started later never get the handle. appendToOwnFile and rewriteOwnFile share the open-then-fstat
 * check, so a FIFO, device, folder, hard link or another user's file is never written.
 * whyOthersCouldChange pairs each place it judges with the words its message uses, and reports the
 * first place found wanting.
 */
#include "filesafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesafety {

namespace {

// Whatever did open is checked before a byte is written: a hard link has a
// second name, another user's file their uid.
bool isOurPlainFile(int fd, bool *empty)
{
    // fstat on the open descriptor judges the very file that was opened, so a name swapped after
    // the open cannot change the verdict.
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    *empty = info.st_size == 0;
    // S_ISREG refuses a FIFO, device or folder; st_nlink == 1 refuses a second name, since a hard
    // link cannot be told from the file itself; the uid must be the effective one, not the real
    // one.
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

// O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps a FIFO without reader
// from blocking the open (it fails at once), O_NOCTTY keeps a terminal from
// becoming ours. Returns the descriptor, or -1 when the file is not ours to write.
int openOurPlainFile(const QString &path, bool *empty)
{
    // 0600 applies only when O_CREAT makes the file, and the umask may narrow it further; O_APPEND
    // puts every write at the end even beside another writer.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // On refusal the descriptor is closed here, so callers only ever hold one that passed the
    // check.
    if (!isOurPlainFile(fd, empty)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR is
    // retried, and zero or any other error ends it with false.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

AppendOutcome appendToOwnFile(const QString &path, const QByteArray &bytes, const QByteArray &linesIfEmpty)
{
    bool empty = false;
    const int fd = openOurPlainFile(path, &empty);
    if (fd < 0)
        return AppendOutcome::NotOurs;
    // The header goes in only when the file was empty at the open: a file just made, or one
    // emptied earlier.
    const bool written = writeAll(fd, empty ? linesIfEmpty + bytes : bytes);
    ::close(fd);
    return written ? AppendOutcome::Written : AppendOutcome::WriteFailed;
}

bool rewriteOwnFile(QFile &file, QString *why)
{
    // Unlike the append form there is no O_APPEND, so the QFile writes from offset 0.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = errno == ELOOP ? QStringLiteral("it is a symbolic link, which is not followed")
                              : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    bool empty = false;
    if (!isOurPlainFile(fd, &empty)) {
        ::close(fd);
        *why = QStringLiteral("it is not a plain file of this user's");
        return false;
    }
    // The mode is narrowed before truncation, and both happen only after the ownership check, so
    // another user's file is never emptied or changed.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // With AutoCloseHandle the QFile owns the descriptor from here on; only when this open fails
    // is it closed here.
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    *why = file.errorString();
    ::close(fd);
    return false;
}

bool createPrivateFile(QFile &file)
{
    // O_EXCL with O_CREAT fails when any name stands there, a dangling symbolic link included, so
    // the file is always new and 0600 from its first byte.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

bool isOwnPrivateFile(const QString &path)
{
    struct stat status
    {
    };
    // lstat judges a link itself, which S_ISREG then refuses; the mask 07777 also catches setuid,
    // setgid and sticky bits, so only exactly 0600 passes.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0600;
}

bool makePrivateFolder(const QString &path)
{
    // Only the parents are made here, with the default mode; the folder itself is made below with
    // 0700.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    const QByteArray name = QFile::encodeName(path);
    (void)::mkdir(name.constData(), 0700);
    struct stat status
    {
    };
    // lstat is used so that a symbolic link to a folder fails S_ISDIR and is refused rather than
    // followed.
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    // chmod runs only when the permission bits are not already 0700.
    return (status.st_mode & 0777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

bool keepToOwner(QFileDevice &file)
{
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool sameFile(const QString &first, const QString &second)
{
    struct stat a;
    struct stat b;
    // stat follows links, so a symbolic link and its target match; a missing name on either side
    // gives false.
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
        && ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// what: how the message names the place ("it", "its folder /opt/ais").
QString placeProblem(const QString &place, const QString &what)
{
    // stat follows a link here, so a link is judged by what it leads to; a missing place is no
    // problem and gives an empty string.
    struct stat status;
    if (::stat(QFile::encodeName(place).constData(), &status) != 0)
        return QString();
    // Only root may own the place besides this user.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(what).arg(status.st_uid);
    // The mode is printed as four octal digits: mode 0664 shows as "mode 0664", 0777 as "mode
    // 0777".
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 can be written by others than its owner (mode %2)")
            .arg(what)
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

} // namespace

QString whyOthersCouldChange(const QString &path)
{
    const QFileInfo info(path);
    // A dangling link is not reported missing by exists() but is still judged here; its own stat
    // then finds nothing, so only its folder can give a problem.
    if (!info.exists() && !info.isSymLink())
        return QString();
    // places and names are paired by index, so the two lists must grow together.
    QStringList places { path, info.absolutePath() };
    QStringList names { QStringLiteral("it"), QStringLiteral("its folder ") + info.absolutePath() };
    // Empty when the link leads nowhere; then no target folder is added.
    const QString target = info.canonicalFilePath();
    if (info.isSymLink() && !target.isEmpty()) {
        const QString targetFolder = QFileInfo(target).absolutePath();
        places << targetFolder;
        names << QStringLiteral("the folder ") + targetFolder + QStringLiteral(" of the file it leads to");
    }
    // The places are tried in order (the file, its folder, the target's folder) and the first
    // problem found is the one returned.
    for (int at = 0; at < places.size(); ++at) {
        const QString problem = placeProblem(places.at(at), names.at(at));
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

QString userTag()
{
    // The effective uid in decimal, the same id the ownership checks above compare with.
    return QString::number(::geteuid());
}

} // namespace filesafety
