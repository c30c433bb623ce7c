#include "operatorlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace operatorlog {

namespace {

QString &portOfRun()
{
    static QString port;
    return port;
}

} // namespace

QString filePath()
{
    return filePathFor(portOfRun());
}

void setPortOfRun(const QString &portName)
{
    portOfRun() = portName;
}

QString filePathFor(const QString &pinnedPort)
{
    const QString name = pinnedPort.isEmpty()
        ? QStringLiteral("marvanelog.txt")
        : QStringLiteral("marvanelog-port-") + portFileTag(pinnedPort) + QStringLiteral(".txt");
    return QDir::toNativeSeparators(QDir::tempPath() + QLatin1Char('/') + name);
}

namespace {

bool keptInFileTag(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

// Escaped, not replaced: two names that differ in one character ("a b",
// "a\nb") must never share a log or a prepared file, so every byte of the name
// maps one way and "_" stands only for the start of an escape.
QString portFileTag(const QString &portName)
{
    QString name = portName;
    for (const QString &prefix : { QStringLiteral("/dev/"), QStringLiteral("\\\\.\\") }) {
        if (name.startsWith(prefix))
            name = name.mid(prefix.size());
    }
    // A name of dots alone would name the folder or its parent.
    const bool dotsAlone = name.count(QLatin1Char('.')) == name.size();
    QString tag;
    for (const char c : name.toUtf8()) {
        if (keptInFileTag(c) && !(dotsAlone && c == '.'))
            tag += QLatin1Char(c);
        else
            tag += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return tag.isEmpty() ? QStringLiteral("_") : tag;
}

QByteArray timestamp(const QDateTime &when)
{
    return QLocale::system().toString(when, QStringLiteral("dd MMM yyyy - hh:mm:ss.zzz : ")).toUtf8();
}

#ifdef Q_OS_UNIX
namespace {

// The temporary directory is shared by every user of the machine, and anybody
// may have put something under our name there first: a symbolic or hard link
// to a file of ours, a FIFO (an open for writing would wait for a reader), a
// device, a directory, or simply their own log.
bool isOurPlainFile(int fd, bool *empty)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    *empty = info.st_size == 0;
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

// O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps a FIFO without reader
// from blocking the open (it fails at once), O_NOCTTY keeps a terminal from
// becoming ours; whatever did open is then checked before a byte is written.
// Returns the descriptor, or -1 when the file is not ours to write.
int openOurPlainFile(const QString &path, bool *empty)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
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

bool writeAndClose(int fd, const QByteArray &bytes)
{
    const bool ok = writeAll(fd, bytes);
    ::close(fd);
    return ok;
}

// "marvanelog-<uid>.txt" beside "marvanelog.txt". Somebody may plant something
// under this name as well; the same checks refuse it, and the line then goes
// to the in-memory log only.
QString ownFallbackPath(const QString &path)
{
    const QFileInfo usual(path);
    const QString name = usual.completeBaseName() + QLatin1Char('-') + QString::number(geteuid())
        + (usual.suffix().isEmpty() ? QString() : QLatin1Char('.') + usual.suffix());
    return QDir::toNativeSeparators(usual.dir().filePath(name));
}

} // namespace

bool appendToFile(const QString &path, const QByteArray &bytes)
{
    bool empty = false;
    const int fd = openOurPlainFile(path, &empty);
    if (fd >= 0)
        return writeAndClose(fd, bytes);

    // Another user's log (or anything else under the name) must not leave this
    // user without one: the lines go to a name of this user's own beside it,
    // checked the same way. Its first line tells the supplier why it is there.
    const QString fallback = ownFallbackPath(path);
    const int fallbackFd = openOurPlainFile(fallback, &empty);
    if (fallbackFd < 0)
        return false;
    QByteArray lines = bytes;
    if (empty) {
        lines.prepend(timestamp(QDateTime::currentDateTime()) + "Log file " + QFile::encodeName(path)
                      + " is not a plain file of this user's; logging here instead\r\n");
    }
    return writeAndClose(fallbackFd, lines);
}
#else
bool appendToFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    return ok;
}
#endif

QByteArray charText(char c)
{
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F)
        return QByteArray(1, c);
    return QByteArrayLiteral("0x") + QByteArray::number(code, 16);
}

} // namespace operatorlog
