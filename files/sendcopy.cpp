#include "sendcopy.h"

#include "filesafety.h"
#include "preparedfile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kPieceSize = 64 * 1024;

const char *purposeName(CopyPurpose purpose)
{
    switch (purpose) {
    case CopyPurpose::ModemImage:
        return "modem-image";
    case CopyPurpose::ModemConfig:
        return "modem-config";
    case CopyPurpose::WirelessFile:
        return "wireless";
    }
    return "file";
}

// The process id in a copy's name, or 0 when the name is not a copy's.
qint64 processOfCopy(const QString &name)
{
    static const QRegularExpression copyName(QStringLiteral("^send-([0-9]+)-[a-z-]+\\.tmp$"));
    const QRegularExpressionMatch match = copyName.match(name);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

bool processRuns(qint64 pid)
{
#ifdef Q_OS_UNIX
    // EPERM: it runs, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#else
    Q_UNUSED(pid)
    return true;
#endif
}

// Only a regular file is opened: a FIFO would hold the open, a device the
// reads, without bound. The test is made on what was opened, so that nothing
// put in the file's place after a look at it gets through.
bool openSource(QFile &file, QString &problem)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = QStringLiteral("cannot be opened: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        problem = QStringLiteral("is not a plain file");
        return false;
    }
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
#else
    const QFileInfo info(file.fileName());
    if (info.exists() && !info.isFile()) {
        problem = QStringLiteral("is not a plain file");
        return false;
    }
    if (file.open(QIODevice::ReadOnly))
        return true;
#endif
    problem = QStringLiteral("cannot be opened: ") + file.errorString();
    return false;
}

// Owner-only from its first byte; whatever stood at the path is removed first
// (a link itself, never what it leads to), and a link planted in between makes
// the creation fail instead of redirecting the write.
bool createCopy(QFile &file)
{
    QFile::remove(file.fileName());
    return filesafety::createPrivateFile(file);
}

// Source to copy a piece at a time; the problem when it could not be done.
QString copyPieces(QFile &source, QFile &copy, FileCopy &made, const std::function<void()> &betweenPieces,
                   qint64 maxBytes)
{
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray piece = source.read(kPieceSize);
        if (piece.isEmpty())
            break;
        made.size += piece.size();
        if (maxBytes >= 0 && made.size > maxBytes)
            return QStringLiteral("is larger than %1 bytes").arg(maxBytes);
        sha256.addData(piece);
        if (copy.write(piece) != piece.size())
            return QStringLiteral("cannot be copied to %1: %2").arg(copy.fileName(), copy.errorString());
        if (betweenPieces)
            betweenPieces();
    }
    if (source.error() != QFileDevice::NoError)
        return QStringLiteral("cannot be read: ") + source.errorString();
    if (!copy.flush())
        return QStringLiteral("cannot be copied to %1: %2").arg(copy.fileName(), copy.errorString());
    made.digest = sha256.result();
    return QString();
}

} // namespace

QString copyPathFor(CopyPurpose purpose)
{
    const QString folder = privateFolderPath();
    if (folder.isEmpty())
        return QString();
    return QDir(folder).filePath(QStringLiteral("send-%1-%2.tmp")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(QLatin1String(purposeName(purpose))));
}

FileCopy copyForSending(const QString &source, const QString &destination, const std::function<void()> &betweenPieces,
                        qint64 maxBytes)
{
    FileCopy made;
    made.source = source;
    QFile input(source);
    if (!openSource(input, made.problem))
        return made;
    QFile copy(destination);
    if (destination.isEmpty() || !createCopy(copy)) {
        made.problem = destination.isEmpty()
            ? QStringLiteral("cannot be copied: this user has no private folder for the copy to send")
            : QStringLiteral("cannot be copied to %1: %2").arg(destination, copy.errorString());
        return made;
    }
    made.problem = copyPieces(input, copy, made, betweenPieces, maxBytes);
    copy.close();
    if (made.problem.isEmpty() && copy.error() == QFileDevice::NoError) {
        made.path = destination;
        return made;
    }
    if (made.problem.isEmpty())
        made.problem = QStringLiteral("cannot be copied to %1: %2").arg(destination, copy.errorString());
    // Half a file is worse than none.
    QFile::remove(destination);
    made.digest.clear();
    return made;
}

void removeCopy(FileCopy &copy)
{
    if (copy.made())
        QFile::remove(copy.path);
    copy = FileCopy();
}

QStringList removeStaleCopies()
{
    const QString folder = privateFolderLocation();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    QStringList removed;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({ QStringLiteral("send-*.tmp") }, QDir::Files | QDir::System)) {
        const qint64 pid = processOfCopy(name);
        const QString path = dir.filePath(name);
        if (pid > 0 && !processRuns(pid) && isOurPreparedConfig(path) && QFile::remove(path))
            removed << path;
    }
    return removed;
}
