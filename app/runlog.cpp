/*
 * Writes each road log line with one time stamp to the log file, the in-memory copy and the debug
 * channel, then signals it.
 */
#include "runlog.h"

#include "operatorlog.h"
#include "tracing.h"

#include <QDateTime>
#include <QDebug>

void RunLog::write(const char *message)
{
    const QByteArray stamp = operatorlog::timestamp(QDateTime::currentDateTime());
    // The file gets CR LF line ends, while the in-memory copy ends each line with a bare line
    // feed.
    operatorlog::appendToFile(operatorlog::filePath(), stamp + message + "\r\n");
    lines += QString::fromUtf8(stamp) + QString::fromUtf8(message) + QLatin1Char('\n');
    qCDebug(lcLog).noquote() << QStringLiteral("RunLog::write:%1: ").arg(__LINE__) + QString::fromUtf8(stamp)
            + QString::fromUtf8(message);
    emit written(QString::fromUtf8(stamp.left(stamp.size() - 3)), QString::fromUtf8(message));
}
