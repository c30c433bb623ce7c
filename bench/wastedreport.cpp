// What counts as the design's time, per kind of traced wait:
//   pause, device  the whole wait (a fixed pause or window; a wait that ends
//                  when the device acts, bounded by its time-out);
//   wire           BYTES * 10 / baud from its start: the line's time, the rest
//                  of the span (polling the port's queue) is ours;
//   transfer       the XMODEM blocks' line time: each 1024-byte block is 1029
//                  bytes out and an ACK back, plus EOT and its ACK; it starts
//                  when the device asks for the first block, which the wireless
//                  module does its "transfer start delay" after the acceptance
//                  the program read ("file accepted" event); without pacing the
//                  whole transfer is the simulator's;
//   poll, "Next pressed": nothing (the driver presses at once).
// The intervals are joined, so a wait inside another counts once.

#include "wastedreport.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct Interval
{
    double start = 0; // ms since the epoch
    double end = 0;
    QString reason;
};

struct Trace
{
    QVector<Interval> credited;
    QVector<double> presses;
    double roadEnd = -1;
    int baud = 0;
    int transferStartDelayMs = 0;
};

double lineMs(double bytes, int baud)
{
    return baud > 0 ? bytes * 10.0 * 1000.0 / baud : 0.0;
}

double transferLineMs(qint64 fileBytes, int baud)
{
    const qint64 blocks = (fileBytes + 1023) / 1024;
    return lineMs(double(blocks * 1030 + 2), baud);
}

Trace readTrace(const QString &path)
{
    Trace trace;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return trace;
    struct Raw
    {
        double start, end;
        QString kind;
        qint64 bytes;
        QString reason;
    };
    QVector<Raw> raws;
    QVector<double> acceptances;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 5)
            continue;
        Raw raw { parts.at(0).toDouble() / 1000.0, parts.at(1).toDouble() / 1000.0, QString::fromLatin1(parts.at(2)),
                  parts.at(3).toLongLong(), QString::fromUtf8(line.mid(line.indexOf(parts.at(4)))) };
        raws << raw;
        if (raw.kind == QLatin1String("event") && raw.reason.startsWith(QLatin1String("line rate ")))
            trace.baud = raw.reason.mid(10).toInt();
        if (raw.kind == QLatin1String("event") && raw.reason.startsWith(QLatin1String("transfer start delay ")))
            trace.transferStartDelayMs = raw.reason.mid(21).toInt();
        if (raw.kind == QLatin1String("event") && raw.reason == QLatin1String("file accepted"))
            acceptances << raw.start;
    }
    for (const Raw &raw : qAsConst(raws)) {
        Interval interval { raw.start, raw.end, raw.kind + QLatin1Char(' ') + raw.reason };
        if (raw.kind == QLatin1String("pause") || raw.kind == QLatin1String("device")) {
            trace.credited << interval;
        } else if (raw.kind == QLatin1String("wire")) {
            interval.end = std::min(raw.end, raw.start + lineMs(double(raw.bytes), trace.baud));
            trace.credited << interval;
        } else if (raw.kind == QLatin1String("transfer")) {
            double firstBlockAt = raw.start;
            for (double accepted : qAsConst(acceptances)) {
                if (accepted <= raw.start && accepted > raw.start - 1000)
                    firstBlockAt = std::max(raw.start, accepted + trace.transferStartDelayMs);
            }
            if (trace.baud > 0)
                interval.end = std::min(raw.end, firstBlockAt + transferLineMs(raw.bytes, trace.baud));
            trace.credited << interval;
        } else if (raw.kind == QLatin1String("event")) {
            if (raw.reason == QLatin1String("Next pressed"))
                trace.presses << raw.start;
            else if (raw.reason == QLatin1String("road ended"))
                trace.roadEnd = raw.start;
        }
    }
    return trace;
}

struct LogLine
{
    double at = 0;
    QString message;
};

QVector<LogLine> readLog(const QString &text)
{
    QVector<LogLine> lines;
    const QString separator = QStringLiteral(" : ");
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int at = line.indexOf(separator);
        if (at < 0)
            continue;
        const QDateTime when = QLocale::system().toDateTime(line.left(at), QStringLiteral("dd MMM yyyy - hh:mm:ss.zzz"));
        if (when.isValid())
            lines << LogLine { double(when.toMSecsSinceEpoch()), line.mid(at + separator.size()) };
    }
    return lines;
}

// The part of [from, to] the intervals cover, each moment once; the reason of
// the interval that covers most of it.
double coveredMs(const QVector<Interval> &intervals, double from, double to, QString *mainReason)
{
    QVector<std::pair<double, double>> pieces;
    double longest = 0;
    for (const Interval &interval : intervals) {
        const double start = std::max(interval.start, from);
        const double end = std::min(interval.end, to);
        if (end <= start)
            continue;
        pieces << std::make_pair(start, end);
        if (end - start > longest) {
            longest = end - start;
            *mainReason = interval.reason;
        }
    }
    std::sort(pieces.begin(), pieces.end());
    double covered = 0;
    double reached = from;
    for (const auto &piece : qAsConst(pieces)) {
        const double start = std::max(piece.first, reached);
        if (piece.second > start) {
            covered += piece.second - start;
            reached = piece.second;
        }
    }
    return covered;
}

} // namespace

double printWastedReport(const QString &operatorLog, const QString &tracePath, double targetMs)
{
    const Trace trace = readTrace(tracePath);
    const QVector<LogLine> log = readLog(operatorLog);
    if (trace.presses.isEmpty() || trace.roadEnd < 0 || log.isEmpty()) {
        std::printf("no whole road in the log and the trace\n");
        return -1;
    }
    const double roadStart = trace.presses.first();
    // The moments the table is cut at: every log line on the road, the presses.
    QVector<LogLine> marks { { roadStart, QStringLiteral("(Start pressed)") } };
    for (const LogLine &line : log) {
        if (line.at > roadStart && line.at < trace.roadEnd)
            marks << line;
    }
    for (double press : trace.presses.mid(1))
        marks << LogLine { press, QStringLiteral("(Next pressed)") };
    std::stable_sort(marks.begin(), marks.end(), [](const LogLine &a, const LogLine &b) { return a.at < b.at; });
    marks << LogLine { trace.roadEnd, QStringLiteral("(summary at rest)") };

    std::printf("Line rate of the simulated device: %d baud%s\n\n", trace.baud,
                trace.baud ? "" : " (not paced: transfers count as the simulator's time)");
    std::printf("%10s %9s %9s %9s  %-44s %s\n", "at (s)", "gap ms", "design", "rest", "from the log line",
                "main wait of the gap");
    double total = 0;
    double mandated = 0;
    double smallRest = 0;
    int smallGaps = 0;
    for (int i = 0; i + 1 < marks.size(); ++i) {
        const double from = marks.at(i).at;
        const double to = marks.at(i + 1).at;
        QString reason;
        const double covered = coveredMs(trace.credited, from, to, &reason);
        const double rest = to - from - covered;
        total += to - from;
        mandated += covered;
        if (rest < 5) {
            smallRest += rest;
            ++smallGaps;
            continue;
        }
        std::printf("%10.3f %9.1f %9.1f %9.1f  %-44s %s\n", (from - roadStart) / 1000.0, to - from, covered, rest,
                    qPrintable(marks.at(i).message.left(44)), qPrintable(reason));
    }
    const double rest = total - mandated;
    std::printf("\n%d gaps with less than 5 ms of rest each, %.1f ms of rest in all\n", smallGaps, smallRest);
    std::printf("\nTotal road (Start pressed to the summary at rest): %10.1f ms\n", total);
    std::printf("Design's waits, device's time and line time:       %10.1f ms\n", mandated);
    std::printf("Rest (wasted):                                     %10.1f ms   target: under %.0f ms  %s\n", rest,
                targetMs, rest < targetMs ? "MET" : "NOT MET");
    return rest;
}
