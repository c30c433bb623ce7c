// road-driver memory [--bound SECONDS]
//
// One whole update road against a simulated transceiver that runs in a
// process of its own (memory.sh starts it and names its port in
// AIS_UPDATER_PORTS), from the bundle in the current folder. Like a user, it
// presses Next on every page the road comes to rest on until the road ends the
// program. It follows the progress bar while the modem image goes out, and at
// the end prints the process's peak resident memory (VmHWM), which a big image
// must not raise: the image is streamed from its file, never held whole.
// Exit status 1 when the road did not end, the modem was not updated or the
// progress bar went wrong.

#include "roaddrivers.h"

#include "tests/support/wizardroad.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

constexpr int kDefaultBoundSeconds = 900;

qint64 statusValueKb(const QByteArray &key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    const QByteArray status = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// What the progress bar showed while the modem image was sent: it must only
// grow, and reach 100 when the transfer is complete.
struct ProgressTrace
{
    int first = -1;
    int last = -1;
    int samples = 0;
    int decreases = 0;

    void sample(int value)
    {
        if (value < 0)
            return;
        if (last >= 0 && value < last)
            ++decreases;
        if (first < 0)
            first = value;
        last = value;
        ++samples;
    }
};

struct Road
{
    QStringList pages;
    bool closed = false;
    bool modemUpdated = false;
    ProgressTrace progress;
    qint64 ms = 0;
};

// Presses Next on every page the road comes to rest on, until the road ends
// the program or the bound is reached; samples the progress bar while it is
// busy on the modem's transfer.
void walkTheRoad(RoadDriver &wizard, Road &road, int boundSeconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!wizard.view.ended() && clock.elapsed() < boundSeconds * 1000LL) {
        if (!wizard.access.nextVisible()) {
            const bool modemTransfer = wizard.access.state() == StateModemUpdate;
            if (modemTransfer && wizard.view.progressShown && !wizard.view.progressValues.isEmpty())
                road.progress.sample(wizard.view.progressValues.constLast().first);
            QTest::qWait(20);
            continue;
        }
        road.pages << wizard.access.title();
        road.modemUpdated = road.modemUpdated || wizard.access.modemUpdated();
        wizard.pressNext();
        QTest::qWait(1);
    }
    road.closed = wizard.view.ended();
    road.ms = clock.elapsed();
}

bool parseBound(const QStringList &words, int &boundSeconds)
{
    if (words.size() == 1)
        return true;
    bool ok = false;
    if (words.size() == 3 && words.at(1) == QStringLiteral("--bound"))
        boundSeconds = words.at(2).toInt(&ok);
    return ok && boundSeconds > 0;
}

bool report(const Road &road)
{
    const qint64 hwmKb = statusValueKb("VmHWM:");
    std::printf("road (%.1f s): %s\n", road.ms / 1000.0, qPrintable(road.pages.join(QStringLiteral(" > "))));
    std::printf("modem updated: %s; program ended at the end: %s\n", road.modemUpdated ? "yes" : "NO",
                road.closed ? "yes" : "NO");
    const ProgressTrace &p = road.progress;
    // The last sample is taken up to one poll before the page moves on.
    const bool progressRight = p.samples > 0 && p.decreases == 0 && p.last >= 99;
    std::printf("progress bar during the modem transfer: %d samples, from %d to %d, %d steps back: %s\n", p.samples,
                p.first, p.last, p.decreases, progressRight ? "right" : "WRONG");
    std::printf("peak-rss-kb %lld\n", static_cast<long long>(hwmKb));
    std::fflush(stdout);
    return road.closed && road.modemUpdated && progressRight;
}

} // namespace

int memoryDriver(const QStringList &words)
{
    // The sender traces every block: 65536 of them for a 64 MiB image.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    int boundSeconds = kDefaultBoundSeconds;
    if (!parseBound(words, boundSeconds)) {
        std::fprintf(stderr, "usage: road-driver memory [--bound SECONDS]\n");
        return 2;
    }
    Road road;
    {
        RoadSetup setup;
        setup.limits = wizardroad::shortLimits();
        RoadDriver wizard(setup);
        walkTheRoad(wizard, road, boundSeconds);
    }
    return report(road) ? 0 : 1;
}
