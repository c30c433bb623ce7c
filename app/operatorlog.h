#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The operator log file: one timestamped line per event, appended across runs
// in the user's temporary directory, so that the supplier can read what a
// failed update did. The temporary directory is shared by every user of the
// machine, so a line is never appended through a symbolic link or to a file
// that belongs to somebody else.
namespace operatorlog {

// The temporary directory and "marvanelog.txt", joined with the platform's
// separator; for a run pinned to one port (setPortOfRun), its own file beside
// that one.
QString filePath();

// A run pinned to one port logs to "marvanelog-port-<port>.txt" from its
// first line on, so that runs side by side never share a file. Set before the
// dialog writes its first line; empty: the shared file.
void setPortOfRun(const QString &portName);
QString filePathFor(const QString &pinnedPort);

// The port's name as it may stand in a file name: "/dev/ttyUSB0" is "ttyUSB0",
// "COM3" stays, "/dev/pts/3" is "pts_2f3": every byte of the name (in UTF-8)
// but ASCII letters, digits, "-" and "." becomes "_" and its two hex digits,
// so that no two names share a tag. "/dev/" and "\\.\" are dropped first:
// they spell the same device's name with or without them.
QString portFileTag(const QString &portName);

// "dd MMM yyyy - hh:mm:ss.zzz : " with the month as the system locale abbreviates it, in UTF-8.
QByteArray timestamp(const QDateTime &when);

// Appends bytes to the file, creating it if needed; opened and closed for this
// one call. Only a plain file of this user's with a single link is written, and
// opening never waits (a FIFO planted under the name fails at once). When the
// file at path is not such a file (another user's log in a shared temporary
// directory, a link, a FIFO, a directory...), the bytes go to this user's own
// file beside it, the same name with "-" and the user (the effective user id,
// on Windows the account's security identifier) before the suffix
// ("marvanelog-1000.txt"), whose first line says why. False when neither
// can be written.
bool appendToFile(const QString &path, const QByteArray &bytes);

} // namespace operatorlog
