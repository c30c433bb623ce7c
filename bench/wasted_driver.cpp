// road-driver wasted FOLDER [--line-rate BAUD] [--bound SECONDS]
//
// One whole update road against the simulated transceiver, with the device's
// real waits (none cut short), for bench/wasted.sh. FOLDER
// holds the bundle ("UpdateFiles/..."); the operator log goes to the temporary
// folder ($TMPDIR/marvanelog.txt), and the waits the program does on purpose
// to $AIS_WAIT_TRACE. Like a user it presses Next as soon as a page with a Next
// button comes to rest, and stops on the summary (its button is "Close"). The
// trace gets the driver's own moments ("Next pressed", "road ended") and the
// simulated device's timing, which is the device's time, not the program's.

#include "roaddrivers.h"
#include "wastedreport.h"

#include "tests/support/roaddriver.h"

#include "link/waittrace.h"
#include "sim/transceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>

namespace {

constexpr double kTargetMs = 1000;

struct Arguments
{
    QString folder;
    int lineRate = 115200;
    int boundSeconds = 600;
};

bool parseArguments(const QStringList &words, Arguments &arguments)
{
    if (words.size() < 2 || words.size() % 2 != 0)
        return false;
    arguments.folder = words.at(1);
    bool ok = true;
    for (int i = 2; ok && i + 1 < words.size(); i += 2) {
        if (words.at(i) == QStringLiteral("--line-rate"))
            arguments.lineRate = words.at(i + 1).toInt(&ok);
        else if (words.at(i) == QStringLiteral("--bound"))
            arguments.boundSeconds = words.at(i + 1).toInt(&ok);
        else
            ok = false;
    }
    return ok && arguments.lineRate >= 0 && arguments.boundSeconds > 0;
}

// The device's own timing, for the benchmark to count as the device's.
void traceDeviceTiming(const sim::Options &options)
{
    const std::string rate = "line rate " + std::to_string(options.lineRate);
    waittrace::event(rate.c_str());
    const std::string start = "transfer start delay " + std::to_string(options.transferStartDelayMs);
    waittrace::event(start.c_str());
}

// Presses Next on every page the road comes to rest on; true when it came
// to the summary within the bound.
bool walkTheRoad(RoadDriver &wizard, int boundSeconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundSeconds * 1000LL) {
        if (!wizard.access.nextVisible()) {
            QTest::qWait(1);
            continue;
        }
        if (wizard.access.nextText() == QStringLiteral("Close")) {
            waittrace::event("road ended");
            std::printf("ended on:  %s\n", qPrintable(wizard.access.title()));
            return true;
        }
        std::printf("Next on:   %s\n", qPrintable(wizard.access.title()));
        std::fflush(stdout);
        waittrace::event("Next pressed");
        wizard.pressNext();
        QTest::qWait(1);
    }
    std::printf("no end within %d s, on: %s\n", boundSeconds, qPrintable(wizard.access.title()));
    return false;
}

} // namespace

int wastedDriver(const QStringList &words)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    Arguments arguments;
    if (!parseArguments(words, arguments) || !waittrace::enabled()) {
        std::fprintf(stderr,
                     "usage: AIS_WAIT_TRACE=FILE road-driver wasted FOLDER [--line-rate BAUD] [--bound SECONDS]\n");
        return 2;
    }

    sim::Options options;
    options.lineRate = arguments.lineRate;
    options.linkPath = QDir(arguments.folder).filePath(QStringLiteral("ttyAIS")).toStdString();
    sim::Transceiver device(options);
    if (!device.start()) {
        std::fprintf(stderr, "the simulated transceiver did not start\n");
        return 1;
    }
    qputenv("AIS_UPDATER_PORTS", QByteArray::fromStdString(options.linkPath) + "=0483");
    QDir::setCurrent(arguments.folder);
    traceDeviceTiming(options);
    bool ended = false;
    QString operatorLog;
    {
        // The device's own waits and limits, as a customer's road has them.
        RoadDriver road;
        ended = walkTheRoad(road, arguments.boundSeconds);
        operatorLog = road.log.text();
    }
    device.stop();
    if (!ended)
        return 1;
    std::printf("\n");
    const double rest = printWastedReport(operatorLog, QString::fromLocal8Bit(qgetenv("AIS_WAIT_TRACE")), kTargetMs);
    return rest >= 0 && rest < kTargetMs ? 0 : 1;
}
