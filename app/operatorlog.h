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

// The temporary directory and "marvanelog.txt", joined with the platform's separator.
QString filePath();

// "dd MMM yyyy - hh:mm:ss.zzz : " with the month as the system locale abbreviates it, in UTF-8.
QByteArray timestamp(const QDateTime &when);

// Appends bytes to the file, creating it if needed; opened and closed for this
// one call. False when the file cannot be opened safely or the write fails.
bool appendToFile(const QString &path, const QByteArray &bytes);

// How a received byte is shown in the log: printable 7-bit characters as
// themselves, anything else as "0x" and its code in lower-case hex.
QByteArray charText(char c);

} // namespace operatorlog
