#include "smallfile.h"

#include <QFile>
#include <QFileInfo>

SmallFile readSmallFile(const QString &path, qint64 maxSize)
{
    SmallFile result;
    const QFileInfo info(path);
    if (!info.isFile()) {
        result.problem = info.exists() ? SmallFileProblem::NotPlain : SmallFileProblem::Missing;
        return result;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        result.bytes = file.read(maxSize + 1);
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
