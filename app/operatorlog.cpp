#include "operatorlog.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace operatorlog {

QString filePath()
{
    return QDir::toNativeSeparators(QDir::tempPath() + QLatin1Char('/') + QStringLiteral("marvanelog.txt"));
}

QByteArray timestamp(const QDateTime &when)
{
    return QLocale::system().toString(when, QStringLiteral("dd MMM yyyy - hh:mm:ss.zzz : ")).toUtf8();
}

#ifdef Q_OS_UNIX
namespace {

bool isOurPlainFile(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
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

} // namespace

bool appendToFile(const QString &path, const QByteArray &bytes)
{
    // O_NOFOLLOW refuses a symbolic link planted under our name; the owner and
    // link-count checks refuse a file that somebody else made or hard-linked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    const bool ok = isOurPlainFile(fd) && writeAll(fd, bytes);
    ::close(fd);
    return ok;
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
