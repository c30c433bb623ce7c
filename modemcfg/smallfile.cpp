#include "smallfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Reads to the end of the file and one byte past maxSize at most. The buffer
// follows the file's size, not the bound: a bound of 64 MiB (a wireless
// configuration's) must not cost a 64 MiB buffer for every file of a few
// hundred bytes. A file that grows while it is read is read in growing pieces.
QByteArray readAtMost(QFile &file, qint64 maxSize)
{
    QByteArray bytes;
    const qint64 limit = maxSize + 1;
    qint64 piece = std::clamp<qint64>(file.size() + 1, 1, limit);
    while (bytes.size() < limit) {
        const QByteArray more = file.read(std::min<qint64>(piece, limit - bytes.size()));
        if (more.isEmpty())
            break;
        bytes += more;
        piece = std::max<qint64>(piece, bytes.size());
    }
    return bytes;
}

} // namespace

SmallFile readSmallFile(const QString &path, qint64 maxSize)
{
    SmallFile result;
    const QFileInfo info(path);
    if (!info.isFile()) {
        result.problem = info.exists() ? SmallFileProblem::NotPlain : SmallFileProblem::Missing;
        return result;
    }
    QFile file(path);
    // Read whole in a piece or two: the device's own buffer would only copy it.
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        result.bytes = readAtMost(file, maxSize);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        result.problem = SmallFileProblem::Unreadable;
        result.error = file.errorString();
        result.bytes.clear();
    } else if (result.bytes.size() > maxSize) {
        result.problem = SmallFileProblem::TooLarge;
        result.bytes.clear();
    }
    return result;
}
