#include "operatorlog.h"

#include "filesafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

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

namespace {

// "marvanelog-<user>.txt" beside "marvanelog.txt". Somebody may plant something
// under this name as well; the same checks refuse it, and the line then goes
// to the in-memory log only.
QString ownFallbackPath(const QString &path)
{
    const QFileInfo usual(path);
    const QString name = usual.completeBaseName() + QLatin1Char('-') + filesafety::userTag()
        + (usual.suffix().isEmpty() ? QString() : QLatin1Char('.') + usual.suffix());
    return QDir::toNativeSeparators(usual.dir().filePath(name));
}

} // namespace

bool appendToFile(const QString &path, const QByteArray &bytes)
{
    switch (filesafety::appendToOwnFile(path, bytes)) {
    case filesafety::AppendOutcome::Written:
        return true;
    case filesafety::AppendOutcome::WriteFailed:
        return false;
    case filesafety::AppendOutcome::NotOurs:
        break;
    }
    // Another user's log (or anything else under the name) must not leave this
    // user without one: the lines go to a name of this user's own beside it,
    // checked the same way. Its first line tells the supplier why it is there.
    const QByteArray note = timestamp(QDateTime::currentDateTime()) + "Log file " + QFile::encodeName(path)
        + " is not a plain file of this user's; logging here instead\r\n";
    return filesafety::appendToOwnFile(ownFallbackPath(path), bytes, note) == filesafety::AppendOutcome::Written;
}

} // namespace operatorlog
