#pragma once

// A run without a person: a view of the road (wizard/updateroad.h) that
// presses Next itself on every page that only continues, under a core
// application with no window and no display. The run ends on the first page
// where the road rests for good (one that offers Retry or Cancel, Close after
// a failure, the summary's Close) without pressing it, and says how it ended in
// a result line and the exit status (app/runresult.h), both from the result
// that page carries. Meanwhile every log line goes out as it is written, and
// each transfer's progress at every 10 %.

#include "wizard/roadview.h"

#include <QObject>

#include <functional>

class RunLog;
class UpdateRoad;
class QJsonObject;

class UnattendedRun : public QObject, public RoadView
{
    Q_OBJECT

public:
    enum class Format { Text, Json };
    // Takes each output line, without its line end; false when it could not
    // be written (the reader has gone): the run then stops (outputLost) and
    // writes nothing more.
    using LineSink = std::function<bool(const QByteArray &line)>;

    // Made before the road, so that it prints the road's first lines and sees
    // its welcome page.
    UnattendedRun(RunLog &log, Format format, LineSink sink);

    // The road this run presses Next on, made with this run as its view.
    void drive(UpdateRoad &road);

    [[nodiscard]] bool hasEnded() const { return ended; }
    [[nodiscard]] RunResult result() const { return endResult; }
    [[nodiscard]] int exitStatus() const { return endStatus; }
    [[nodiscard]] bool hasLostOutput() const { return outputGone; }

    // Ends the run as stopped (by this signal; 0: by anything else).
    void stop(int signal);

    // RoadView
    void showPage(const Page &page) override;
    void showBusyProgress() override { }
    void showProgress(int percent) override;
    void hideProgress() override { }
    void lockWindow(bool) override { }
    void offerCopyLog(bool) override { }
    void endRun(int result) override;
    void userMessage(const std::string &message) override;

signals:
    // The run came to rest on its last page, or was stopped.
    void finished(int exitStatus);
    // A line could not be written: whoever runs the loop stops the run.
    void outputLost();

private:
    void logLine(const QString &time, const QString &message);
    void reportProgress(int percent);
    void armCheck(int delayMs);
    void checkPage();
    void pressNext();
    void finish(RunResult result, int signal);
    void emitLine(const QJsonObject &json, const QString &text);
    QString transferName() const;
    QString configFileOfTransfer() const;

    RunLog &log;
    Format format;
    LineSink sink;
    UpdateRoad *road = nullptr;
    Page page;
    int pagesShown = 0;
    bool checkArmed = false;
    int progressStep = 0; // the last 10 % step reported of the transfer under way
    int lastPercent = 0;
    QString lastTransfer; // the transfer's name and file at the last look
    bool outputGone = false;
    bool ended = false;
    RunResult endResult = RunResult::Stopped;
    int endStatus = 0;
};

// Runs the road unattended until its last page or a stop signal; returns the
// program's exit status. stopSignal gives the stop signal that came, or 0: the
// signals are the program's (programend.h), above this library.
[[nodiscard]] int runUnattended(UnattendedRun &run, const std::function<int()> &stopSignal);

// Writes each line to standard output at once, for a script that follows it;
// false when it could not be written.
[[nodiscard]] bool writeToStandardOutput(const QByteArray &line);

// A text-mode line as it is printed: every control character (C0, DEL, C1,
// and the line and paragraph separators) as "\xhh" or "\uhhhh", so that no
// name or answer inside it can start a line of its own.
[[nodiscard]] QString withControlsEscaped(const QString &text);
