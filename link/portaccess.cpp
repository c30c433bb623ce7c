/*
 * Finds which other processes hold a serial port open, and whether a device rule file is
 * installed. On Linux the port's device and inode are compared with those of every numbered
 * descriptor under /proc/<pid>/fd, and each holder is named from its comm and cmdline files. On
 * other platforms no holders are found and no rule folders are searched. describePortHolders turns
 * the list into one line of text.
 */
#include "portaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX

// A file is known by its device and inode, not its path: a port reached
// through a link (/dev/serial/by-id/...) is the same port, and the same
// /dev/pts/N of another pseudo-terminal instance is not.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
};

bool identityOf(const QByteArray &path, FileIdentity *identity)
{
    struct stat status
    {
    };
    // stat follows links, so a /proc descriptor entry or a by-id link gives the identity of the
    // file it points to.
    if (::stat(path.constData(), &status) != 0)
        return false;
    *identity = { status.st_dev, status.st_ino };
    return true;
}

QByteArray firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readLine(4096).trimmed();
}

// The kernel keeps 15 bytes of a program's name; the first word of its
// command line, where it starts the same, gives it whole.
QString commandOf(const QString &processFolder)
{
    const QString shortName = QString::fromLocal8Bit(firstLine(processFolder + QStringLiteral("/comm")));
    QFile commandLine(processFolder + QStringLiteral("/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return shortName;
    // cmdline holds the arguments separated by NUL; the first is the program, and only its file
    // name is kept.
    const QByteArray program = commandLine.read(4096).split('\0').value(0);
    const QString fullName = QFileInfo(QString::fromLocal8Bit(program)).fileName();
    // For comm "a-very-long-nam" and program "/usr/bin/a-very-long-name-tool", the full
    // "a-very-long-name-tool" is returned; a command line that does not start like comm leaves the
    // short name.
    return !shortName.isEmpty() && fullName.startsWith(shortName) ? fullName : shortName;
}

bool isNumber(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// A process whose descriptors this user may not read is passed over.
bool holdsFile(const QByteArray &processFolder, const FileIdentity &port)
{
    const QByteArray folder = processFolder + "/fd";
    DIR *descriptors = ::opendir(folder.constData());
    if (!descriptors)
        return false;
    bool held = false;
    while (const dirent *entry = ::readdir(descriptors)) {
        FileIdentity open;
        // The entries "." and ".." are not numbers and are skipped; a descriptor that can no
        // longer be resolved is passed over.
        if (isNumber(entry->d_name) && identityOf(folder + '/' + entry->d_name, &open) && open == port) {
            held = true;
            break;
        }
    }
    ::closedir(descriptors);
    return held;
}

QList<PortHolder> holdersOf(const FileIdentity &port)
{
    QList<PortHolder> holders;
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return holders;
    const qint64 self = ::getpid();
    while (const dirent *entry = ::readdir(processes)) {
        if (!isNumber(entry->d_name))
            continue;
        const qint64 pid = QByteArray(entry->d_name).toLongLong();
        const QByteArray folder = QByteArray("/proc/") + entry->d_name;
        // This program's own process is left out, since it may hold the port itself.
        if (pid != self && holdsFile(folder, port))
            holders.append(PortHolder { pid, commandOf(QString::fromLatin1(folder)) });
    }
    ::closedir(processes);
    // The /proc listing has no set order, so sorting by pid gives a stable list.
    std::sort(holders.begin(), holders.end(), [](const PortHolder &a, const PortHolder &b) { return a.pid < b.pid; });
    return holders;
}

#endif

} // namespace

QList<PortHolder> portHolders(const QString &portName)
{
#ifdef Q_OS_LINUX
    FileIdentity port;
    if (!identityOf(QFile::encodeName(portName), &port))
        return {};
    return holdersOf(port);
#else
    Q_UNUSED(portName)
    return {};
#endif
}

QString describePortHolders(const QList<PortHolder> &holders)
{
    QStringList named;
    for (const PortHolder &holder : holders) {
        const QString command = holder.command.isEmpty() ? QStringLiteral("a program") : holder.command;
        // Two holders give, for example, "cat (process 812), a program (process 905)".
        named << QStringLiteral("%1 (process %2)").arg(command).arg(holder.pid);
    }
    return named.join(QStringLiteral(", "));
}

QStringList &deviceRuleFolders()
{
#ifdef Q_OS_LINUX
    static QStringList folders { QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
                                 QStringLiteral("/usr/local/lib/udev/rules.d"), QStringLiteral("/usr/lib/udev/rules.d"),
                                 QStringLiteral("/lib/udev/rules.d") };
#else
    static QStringList folders;
#endif
    return folders;
}

bool deviceRuleInstalled()
{
    for (const QString &folder : deviceRuleFolders()) {
        const QFileInfo rule(QDir(folder).filePath(kDeviceRuleName));
        // The first folder where the name exists, even as a broken link, decides. It counts only
        // as a non-empty regular file (a link is followed), and later folders are not looked at.
        if (rule.exists() || rule.isSymLink())
            return rule.isFile() && rule.size() > 0;
    }
    return false;
}
