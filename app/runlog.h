#pragma once

// The operator log of this run: each line the road writes goes, time-stamped,
// to the log file (operatorlog.h), to the copy the dialog puts on the
// clipboard, to Qt's debug channel, and to whoever follows the run (a run
// without a person prints it).

#include "wizard/roadview.h"

#include <QObject>
#include <QString>

class RunLog : public QObject, public RoadLog
{
    Q_OBJECT

public:
    void write(const char *message) override;

    // Every line so far, each ended by a line feed.
    [[nodiscard]] const QString &text() const { return lines; }

signals:
    // The time stamp without its " : ", and the message.
    void written(const QString &time, const QString &message);

private:
    QString lines;
};
