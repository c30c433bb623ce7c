#pragma once

// Reading a configuration file that comes from outside: only a regular file (a
// FIFO or a device would hold the open, or the read, without bound), and only a
// small one. A file beyond kMaxConfigFileSize (or the bound its reader gives) is
// no configuration; it is refused rather than read into memory whole.

#include <QByteArray>
#include <QString>

constexpr qint64 kMaxConfigFileSize = 1024 * 1024;

enum class SmallFileProblem {
    None,
    Missing,
    NotPlain, // a directory, FIFO, device, or a link to one
    Unreadable, // the open or the read failed: error says why
    TooLarge,
};

struct SmallFile
{
    SmallFileProblem problem = SmallFileProblem::None;
    QByteArray bytes; // the whole file when there is no problem
    QString error; // the system's words when it is Unreadable
};

[[nodiscard]] SmallFile readSmallFile(const QString &path, qint64 maxSize = kMaxConfigFileSize);
