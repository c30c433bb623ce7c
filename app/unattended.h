#pragma once

// A run without a person at the window: the same dialog, states, timers and
// pages, with Next pressed on every page that only continues. The run ends on
// the first page that asks a person to choose (Retry or Cancel, Close after a
// failure, the summary's Close) without pressing it, and says how it ended in
// a result line and the exit status (app/runresult.h). Meanwhile every log
// line goes out as it is written, and each transfer's progress at every 10 %.

#include "page.h"
#include "runresult.h"

#include <QObject>

#include <functional>

class Marvane;
class StopSignals;

class UnattendedRun : public QObject
{
    Q_OBJECT

public:
    enum class Format { Text, Json };
    // Takes each output line, without its line end; false when it could not
    // be written (the reader has gone): the run then stops (outputLost) and
    // writes nothing more.
    using LineSink = std::function<bool(const QByteArray &line)>;

    UnattendedRun(Marvane &dialog, Format format, LineSink sink);

    [[nodiscard]] bool hasEnded() const { return ended; }
    [[nodiscard]] RunResult result() const { return endResult; }
    [[nodiscard]] int exitStatus() const { return endStatus; }
    [[nodiscard]] bool hasLostOutput() const { return outputGone; }

    // Ends the run as stopped (by this signal; 0: the window was closed).
    void stop(int signal);

signals:
    // The run came to rest on its last page, or was stopped.
    void finished(int exitStatus);
    // A line could not be written: whoever runs the loop stops the run.
    void outputLost();

private:
    void logLine(const QString &time, const QString &message);
    void notePage(const Page &page);
    void noteProgress(int shownPercent);
    void reportProgress(int percent);
    void noteState(WizardState state);
    void armCheck(int delayMs);
    void checkPage();
    void pressNext();
    RoadEnd roadEnd() const;
    void finish(RunResult result, int signal);
    void emitLine(const QJsonObject &json, const QString &text);
    QString transferName() const;
    QString configFileOfTransfer() const;

    Marvane &dialog;
    Format format;
    LineSink sink;
    Page page;
    int pagesShown = 0;
    bool checkArmed = false;
    WizardState lastRun = StateConnect;
    int progressStep = 0; // the last 10 % step reported of the transfer under way
    int lastPercent = 0;
    QString lastTransfer; // the transfer's name and file at the last look
    // The modem configuration's stretch ran: before it, "none" was attempted.
    bool modemConfigReached = false;
    bool outputGone = false;
    bool ended = false;
    RunResult endResult = RunResult::Stopped;
    int endStatus = 0;
};

// Shows the dialog and runs it unattended until its last page or a stop
// signal; returns the program's exit status.
[[nodiscard]] int runUnattended(Marvane &dialog, StopSignals &stopSignals, UnattendedRun &run);

// Writes each line to standard output at once, for a script that follows it;
// false when it could not be written.
[[nodiscard]] bool writeToStandardOutput(const QByteArray &line);

// A text-mode line as it is printed: every control character (C0, DEL, C1,
// and the line and paragraph separators) as "\xhh" or "\uhhhh", so that no
// name or answer inside it can start a line of its own.
[[nodiscard]] QString withControlsEscaped(const QString &text);
