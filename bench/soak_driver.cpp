// road-driver soak RUNS SEED [--bound SECONDS] [--from RUN]
//
// Whole update roads, one after the other in this one process, against the
// simulated transceiver with faults drawn from the seed. Like a user, it
// presses Next on every page the road comes to rest on until the road ends
// the program, each run within a bound. After each run it checks that
// every transfer the wizard called complete is on the device byte for byte,
// and notes the process's resident memory and open file descriptors, which
// must not grow from run to run. Exit status 1 when anything is flagged.

#include "roaddrivers.h"
#include "soakscenario.h"

#include "tests/support/wizardroad.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kDefaultBoundSeconds = 300;
// Growth beyond these, from the first half of the runs to the last run, is flagged.
constexpr qint64 kRssGrowthKb = 4096;

// Every title of a page with a Next button on the road.
const QStringList kRoadPages = {
    QStringLiteral("Welcome"),
    QStringLiteral("Connect your AIS device"),
    QStringLiteral("AIS Class B CS Transceiver found"),
    QStringLiteral("AIS Class B SO Transceiver found"),
    QStringLiteral("AIS Class B Transceiver found"),
    QStringLiteral("No AIS device found"),
    QStringLiteral("Connection failed"),
    QStringLiteral("Modem firmware update aborted"),
    QStringLiteral("Failed to connect for update"),
    QStringLiteral("Update failed"),
    QStringLiteral("Update incomplete"),
    QStringLiteral("Modem update complete"),
    QStringLiteral("Firmware update failed"),
    QStringLiteral("Modem configuration file found"),
    QStringLiteral("Modem configuration"),
    QStringLiteral("Modem configuration aborted"),
    QStringLiteral("Validation failed"),
    QStringLiteral("Validation successfull"),
    QStringLiteral("Wireless module firmware update file found"),
    QStringLiteral("Wireless firmware not updated"),
    QStringLiteral("Wireless firmware update aborted"),
    QStringLiteral("Transfer complete"),
    QStringLiteral("Configuration transfer complete"),
    QStringLiteral("Wireless configuration update aborted"),
    QStringLiteral("Application module no response, update incomplete"),
    QStringLiteral("No response"),
    QStringLiteral("Wireless module configuration failure"),
    QStringLiteral("Update complete"),
    QStringLiteral("No update files found"),
};

struct Figures
{
    qint64 rssKb = 0;
    qint64 hwmKb = 0;
    int fds = 0;
};

struct SoakRunResult
{
    QStringList pages; // titles of the pages Next was pressed on, in order
    bool closed = false; // the road ended the program after the last page's Next
    QStringList claimed; // transfers the wizard called complete
    QStringList lost; // ...of which the device does not hold the bytes
    qint64 ms = 0;
    Figures after;

    QString endPage() const
    {
        return closed ? pages.value(pages.size() - 1) : QStringLiteral("(no end within the bound)");
    }
};

struct Arguments
{
    int runs = 0;
    unsigned seed = 1;
    int boundSeconds = kDefaultBoundSeconds;
    int from = 1;
};

qint64 statusValueKb(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

Figures processFigures()
{
    QFile file(QStringLiteral("/proc/self/status"));
    const QByteArray status = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    Figures figures;
    figures.rssKb = statusValueKb(status, "VmRSS:");
    figures.hwmKb = statusValueKb(status, "VmHWM:");
    figures.fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    return figures;
}

bool writeBundle(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = root + QLatin1Char('/') + file.key();
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.value()) != file.value().size())
            return false;
    }
    return true;
}

// A new program start: the road's first limits, with the waits cut short as
// the road tests cut them.
RoadSetup freshProgram()
{
    RoadSetup setup;
    setup.limits = wizardroad::shortLimits();
    setup.limits.transfers.readTimeoutMs = 1500;
    return setup;
}

// Presses Next on every page the road comes to rest on, until the road ends
// the program or the bound is reached.
void pressNextToTheEnd(RoadDriver &road, SoakRunResult &result, int boundSeconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!road.view.ended() && clock.elapsed() < boundSeconds * 1000LL) {
        if (!road.access.nextVisible()) {
            QTest::qWait(20);
            continue;
        }
        result.pages << road.access.title();
        road.pressNext();
        QTest::qWait(1);
    }
    result.closed = road.view.ended();
}

// Each transfer the wizard called complete, against what the device holds.
void checkClaims(const SoakScenario &scenario, const sim::Transceiver &device, SoakRunResult &result)
{
    const auto claim = [&](const QString &what, bool held) {
        result.claimed << what;
        if (!held)
            result.lost << what;
    };
    if (result.pages.contains(QStringLiteral("Modem update complete")))
        claim(QStringLiteral("modem image"),
              QByteArray::fromStdString(device.modemImageWithoutPadding()) == scenario.modemImage);
    std::string stored;
    if (result.pages.contains(QStringLiteral("Transfer complete")))
        claim(QStringLiteral("wireless image"),
              device.file("/upd/180300", stored) && QByteArray::fromStdString(stored) == scenario.wirelessImage);
    if (!result.pages.contains(QStringLiteral("Configuration transfer complete")))
        return;
    for (auto config = scenario.wirelessConfigs.cbegin(); config != scenario.wirelessConfigs.cend(); ++config) {
        const std::string name = "/cfg/" + config.key().toStdString();
        claim(QStringLiteral("configuration ") + config.key(),
              device.file(name, stored) && QByteArray::fromStdString(stored) == config.value());
    }
}

SoakRunResult runOnce(const SoakScenario &scenario, int boundSeconds)
{
    SoakRunResult result;
    QElapsedTimer clock;
    clock.start();
    {
        QTemporaryDir work;
        if (!work.isValid() || !writeBundle(work.path(), scenario.bundle()))
            return result;
        const QString link = work.filePath(QStringLiteral("ttyAIS"));
        sim::Options options = scenario.device;
        options.linkPath = link.toStdString();
        sim::Transceiver device(options);
        if (!device.start())
            return result;
        qputenv("AIS_UPDATER_PORTS", QString(link + QStringLiteral("=0483")).toUtf8());
        qputenv("TMPDIR", QFile::encodeName(work.path()));
        QDir::setCurrent(work.path());
        {
            RoadDriver road(freshProgram());
            pressNextToTheEnd(road, result, boundSeconds);
        }
        checkClaims(scenario, device, result);
        device.stop();
        QDir::setCurrent(QDir::rootPath());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    result.ms = clock.elapsed();
    result.after = processFigures();
    return result;
}

QString shortRoad(const QStringList &pages)
{
    return pages.mid(2).join(QStringLiteral(" > "));
}

void printRun(int run, unsigned runSeed, const SoakScenario &scenario, const SoakRunResult &result)
{
    std::printf("run %3d  seed %u  %.1f s  RSS %lld kB  HWM %lld kB  fds %d\n", run, runSeed, result.ms / 1000.0,
                static_cast<long long>(result.after.rssKb), static_cast<long long>(result.after.hwmKb),
                result.after.fds);
    std::printf("         faults: %s\n", qPrintable(scenario.faults));
    std::printf("         road:   %s\n", qPrintable(shortRoad(result.pages)));
    std::printf(
        "         end:    %s%s\n", qPrintable(result.endPage()),
        result.lost.isEmpty() ? "" : qPrintable(QStringLiteral("  LOST: ") + result.lost.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

struct Totals
{
    QMap<QString, int> outcomes;
    QVector<Figures> figures;
    int claimed = 0;
    QStringList lost;
    QStringList strangePages;
    int notEnded = 0;
};

void add(Totals &totals, int run, const SoakRunResult &result)
{
    ++totals.outcomes[result.endPage()];
    totals.figures << result.after;
    totals.claimed += result.claimed.size();
    for (const QString &what : result.lost)
        totals.lost << QStringLiteral("run %1: %2").arg(run).arg(what);
    for (const QString &page : result.pages) {
        if (!kRoadPages.contains(page) && !totals.strangePages.contains(page))
            totals.strangePages << page;
    }
    totals.notEnded += result.closed ? 0 : 1;
}

// Growth: the last run's figure above every figure of the first half of the
// runs (the first run, which loads what the process keeps, left out).
QString growth(const QVector<Figures> &figures)
{
    if (figures.size() < 3)
        return QString();
    Figures early;
    for (int i = 1; i <= figures.size() / 2; ++i) {
        early.rssKb = std::max(early.rssKb, figures.at(i).rssKb);
        early.fds = std::max(early.fds, figures.at(i).fds);
    }
    const Figures &last = figures.constLast();
    QStringList grown;
    if (last.rssKb > early.rssKb + kRssGrowthKb)
        grown << QStringLiteral("VmRSS %1 kB after the last run, at most %2 kB in the first half")
                     .arg(last.rssKb)
                     .arg(early.rssKb);
    if (last.fds > early.fds)
        grown << QStringLiteral("%1 open descriptors after the last run, at most %2 in the first half")
                     .arg(last.fds)
                     .arg(early.fds);
    return grown.join(QStringLiteral("; "));
}

bool printTotals(const Totals &totals)
{
    std::printf("\nOutcomes (the page each run ended on):\n");
    for (auto outcome = totals.outcomes.cbegin(); outcome != totals.outcomes.cend(); ++outcome)
        std::printf("  %-55s %4d\n", qPrintable(outcome.key()), outcome.value());
    const Figures &first = totals.figures.constFirst();
    const Figures &last = totals.figures.constLast();
    qint64 maxRss = 0;
    qint64 maxHwm = 0;
    int maxFds = 0;
    for (const Figures &f : totals.figures) {
        maxRss = std::max(maxRss, f.rssKb);
        maxHwm = std::max(maxHwm, f.hwmKb);
        maxFds = std::max(maxFds, f.fds);
    }
    std::printf("\nAfter the first run: VmRSS %lld kB, VmHWM %lld kB, %d open descriptors\n",
                static_cast<long long>(first.rssKb), static_cast<long long>(first.hwmKb), first.fds);
    std::printf("After the last run:  VmRSS %lld kB, VmHWM %lld kB, %d open descriptors\n",
                static_cast<long long>(last.rssKb), static_cast<long long>(last.hwmKb), last.fds);
    std::printf("Highest after a run: VmRSS %lld kB, VmHWM %lld kB, %d open descriptors\n",
                static_cast<long long>(maxRss), static_cast<long long>(maxHwm), maxFds);
    const QString grown = growth(totals.figures);
    std::printf("Growth: %s\n", grown.isEmpty() ? "none" : qPrintable(QStringLiteral("FLAGGED: ") + grown));
    std::printf("Transfers called complete: %d, not held byte for byte: %s\n", totals.claimed,
                totals.lost.isEmpty()
                    ? "none"
                    : qPrintable(QStringLiteral("FLAGGED: ") + totals.lost.join(QStringLiteral("; "))));
    std::printf("Runs without an end within the bound: %d%s\n", totals.notEnded, totals.notEnded ? "  FLAGGED" : "");
    std::printf("Pages outside the road: %s\n",
                totals.strangePages.isEmpty()
                    ? "none"
                    : qPrintable(QStringLiteral("FLAGGED: ") + totals.strangePages.join(QStringLiteral("; "))));
    return grown.isEmpty() && totals.lost.isEmpty() && totals.notEnded == 0 && totals.strangePages.isEmpty();
}

bool parseArguments(const QStringList &words, Arguments &arguments)
{
    if (words.size() < 3 || words.size() % 2 == 0)
        return false;
    bool ok = false;
    arguments.runs = words.value(1).toInt(&ok);
    if (!ok || arguments.runs < 1)
        return false;
    arguments.seed = words.value(2).toUInt(&ok);
    for (int i = 3; ok && i + 1 < words.size(); i += 2) {
        if (words.at(i) == QStringLiteral("--bound"))
            arguments.boundSeconds = words.at(i + 1).toInt(&ok);
        else if (words.at(i) == QStringLiteral("--from"))
            arguments.from = words.at(i + 1).toInt(&ok);
        else
            ok = false;
    }
    return ok && arguments.boundSeconds > 0 && arguments.from >= 1;
}

} // namespace

int soakDriver(const QStringList &words)
{
    // The sender traces every block; the report says what a run did.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    Arguments arguments;
    if (!parseArguments(words, arguments)) {
        std::fprintf(stderr, "usage: road-driver soak RUNS SEED [--bound SECONDS] [--from RUN]\n");
        return 2;
    }
    std::printf("%d runs from run %d, seed %u, each bound to %d s\n\n", arguments.runs, arguments.from, arguments.seed,
                arguments.boundSeconds);
    Totals totals;
    for (int run = arguments.from; run < arguments.from + arguments.runs; ++run) {
        const unsigned runSeed = arguments.seed * 1000u + unsigned(run);
        const SoakScenario scenario = drawScenario(runSeed);
        const SoakRunResult result = runOnce(scenario, arguments.boundSeconds);
        printRun(run, runSeed, scenario, result);
        add(totals, run, result);
    }
    return printTotals(totals) ? 0 : 1;
}
