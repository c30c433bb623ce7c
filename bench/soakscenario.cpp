/*
 * Draws one soak run's scenario from a single seed: the simulated device's options, the faults it
 * will show, and the update files offered to the wizard. Draw wraps one generator seeded once, and
 * every helper takes its values from it in call order, so a seed yields the same scenario only
 * while that order of draws stays unchanged. drawScenario sets the device's pauses and versions,
 * picks the faults, then draws the images and configurations. bundle() maps the scenario's files
 * to their paths under UpdateFiles for the driver to write out.
 */
#include "soakscenario.h"

#include <random>

namespace {

const QString kModemImagePath = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kModemConfigPath = QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt");
const QString kWirelessImagePath = QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img");
const QString kWirelessConfigDir = QStringLiteral("UpdateFiles/wireless_cfg/");

class Draw
{
public:
    explicit Draw(unsigned seed)
        : m_random(seed)
    {
    }

    // Inclusive on both ends by modulo: between(2, 25) is 2 + r % 24, so 2 to 25; high must not be
    // below low.
    int between(int low, int high) { return low + int(m_random() % unsigned(high - low + 1)); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    // Fault rates from 0.02 to 0.25 in steps of 0.01.
    double rate() { return between(2, 25) / 100.0; }
    // A raw value, used to seed the device's own fault and garbage generators.
    unsigned seed() { return m_random(); }

private:
    std::mt19937 m_random;
};

// An image the simulated device recognises, whose last byte is no padding
// byte, so that the device's copy compares whole.
QByteArray image(const QByteArray &version, int size, char fill)
{
    QByteArray bytes = "AISIMG " + version + "\n";
    // Filler depends on position: at position 30 with fill 'm' (109), (210 + 109) % 251 gives 68.
    while (bytes.size() < size)
        bytes.append(char((bytes.size() * 7 + fill) % 251));
    // Cuts the bytes to exactly size before the last byte is set.
    bytes.resize(size);
    bytes.back() = 'E';
    return bytes;
}

QByteArray plainConfig(Draw &draw)
{
    QByteArray text;
    // Between 3 and 200 lines, each with a drawn value.
    const int lines = draw.between(3, 200);
    for (int line = 0; line < lines; ++line)
        text += "key" + QByteArray::number(line) + "=" + QByteArray::number(draw.between(0, 99999)) + "\n";
    return text;
}

QString lineFaults(Draw &draw, sim::Options &o)
{
    QStringList words;
    // Each of the four line faults is drawn independently, at even odds, with its own rate.
    const auto maybe = [&](double &field, const char *name) {
        if (!draw.chance(50))
            return;
        field = draw.rate();
        words << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(field);
    };
    maybe(o.corruptRate, "corrupt");
    maybe(o.dropRate, "drop");
    maybe(o.ackLostRate, "ack-lost");
    maybe(o.ackGarbledRate, "ack-garbled");
    // When none of the four was drawn, corruption is forced, so this branch always injects a
    // fault.
    if (words.isEmpty()) {
        o.corruptRate = draw.rate();
        words << QStringLiteral("corrupt %1").arg(o.corruptRate);
    }
    // Drawn after the rates, so adding a fault above shifts this seed too.
    o.faultSeed = draw.seed();
    return QStringLiteral("line: ") + words.join(QStringLiteral(", "));
}

QString vanishing(Draw &draw, sim::Options &o, bool comesBack)
{
    static const sim::Vanish moments[]
        = { sim::Vanish::AfterLines,       sim::Vanish::OnBoot,          sim::Vanish::InGreeting,
            sim::Vanish::AfterModemBlocks, sim::Vanish::AfterFileBlocks, sim::Vanish::OnReset,
            sim::Vanish::OnAnnouncement };
    // Index 0 to 6 covers the seven moments; the count is drawn only for the three moments that
    // use one.
    o.vanishAt = moments[draw.between(0, 6)];
    if (o.vanishAt == sim::Vanish::AfterLines)
        o.vanishCount = draw.between(1, 12);
    else if (o.vanishAt == sim::Vanish::AfterModemBlocks)
        o.vanishCount = draw.between(0, 12);
    else if (o.vanishAt == sim::Vanish::AfterFileBlocks)
        o.vanishCount = draw.between(0, 6);
    // -1 marks a device that does not come back.
    o.returnAfterMs = comesBack ? draw.between(300, 3000) : -1;
    QString text = QStringLiteral("vanish %1:%2").arg(QLatin1String(sim::vanishName(o.vanishAt))).arg(o.vanishCount);
    return comesBack ? text + QStringLiteral(", back after %1 ms").arg(o.returnAfterMs)
                     : text + QStringLiteral(", gone");
}

// The faults of one run: mostly line faults and a device that vanishes, now
// and then the rarer ones, and some runs without any.
QString drawFaults(Draw &draw, sim::Options &o)
{
    // Bands of the percentage: 1–15 none, 16–45 line faults, 46–52 NAKs, 53–55 cancel, 56–58 lost
    // EOT, 59–73 vanishing with return, 74–78 vanishing for good, 79–85 garbage, 86–88 long lines,
    // 89–91 endless reset, 92–95 silent module, 96–100 refused files.
    const int pick = draw.between(1, 100);
    if (pick <= 15)
        return QStringLiteral("none");
    if (pick <= 45)
        return lineFaults(draw, o);
    if (pick <= 52) {
        o.nakFirstTries = draw.between(1, 4);
        return QStringLiteral("NAK the first %1 copies").arg(o.nakFirstTries);
    }
    if (pick <= 55) {
        o.cancelAfterBlocks = draw.between(1, 5);
        return QStringLiteral("receiver cancels after %1 blocks").arg(o.cancelAfterBlocks);
    }
    if (pick <= 58) {
        o.eotLost = 1;
        return QStringLiteral("first EOT lost");
    }
    if (pick <= 73)
        return vanishing(draw, o, true);
    if (pick <= 78)
        return vanishing(draw, o, false);
    if (pick <= 85) {
        o.garbage = draw.chance(70);
        // Noise is forced when no junk lines were drawn, so garbage runs always inject something.
        o.binaryNoise = !o.garbage || draw.chance(50);
        o.garbageSeed = draw.seed();
        return QStringLiteral("garbage%1%2")
            .arg(o.garbage ? QStringLiteral(" junk lines") : QString())
            .arg(o.binaryNoise ? QStringLiteral(" binary noise") : QString());
    }
    if (pick <= 88) {
        o.longLineBytes = 10240;
        return QStringLiteral("10 kB lines before answers");
    }
    if (pick <= 91) {
        o.resetNeverEnds = true;
        return QStringLiteral("reset never ends");
    }
    if (pick <= 95) {
        o.wirelessSilent = true;
        return QStringLiteral("wireless module silent");
    }
    o.refuseFiles = true;
    return QStringLiteral("module refuses files");
}

} // namespace

QMap<QString, QByteArray> SoakScenario::bundle() const
{
    QMap<QString, QByteArray> files;
    // The modem image is always in the bundle; the other files only when drawn.
    files.insert(kModemImagePath, modemImage);
    if (!modemConfig.isEmpty())
        files.insert(kModemConfigPath, modemConfig);
    if (!wirelessImage.isEmpty())
        files.insert(kWirelessImagePath, wirelessImage);
    for (auto file = wirelessConfigs.cbegin(); file != wirelessConfigs.cend(); ++file)
        files.insert(kWirelessConfigDir + file.key(), file.value());
    return files;
}

SoakScenario drawScenario(unsigned runSeed)
{
    Draw draw(runSeed);
    SoakScenario scenario;
    sim::Options &o = scenario.device;
    // The simulated device with the short pauses the tests use.
    o.resetSilenceMs = 1000;
    o.blockIdleNakMs = 300;
    // Drawn before the faults, so moving it changes every later draw.
    o.noApplication = draw.chance(10);
    // In 85% of runs the device reports a different version from the bundled modem image;
    // otherwise the versions match.
    o.appVersion = draw.chance(85) ? "140201.01.02.03" : "140201.01.02.04";
    scenario.faults = drawFaults(draw, o);
    if (o.noApplication)
        scenario.faults += QStringLiteral("; no application");
    // A size of 10 kB and a cut of 100 give 10240 - 100 = 10140 bytes.
    scenario.modemImage = image("140201.01.02.04", draw.between(8, 24) * 1024 - draw.between(0, 900), 'm');
    if (draw.chance(60))
        scenario.modemConfig = "nvseti \"TXPOWER\",2,1,2,3\r\nnvsets \"CALLSIGN\",\"MBCD7\",1,2,3\r\n";
    if (draw.chance(70))
        scenario.wirelessImage = image("180300.01.00.01", draw.between(4, 12) * 1024 - draw.between(0, 900), 'w');
    if (draw.chance(70)) {
        scenario.wirelessConfigs.insert(QStringLiteral("net.cfg"), plainConfig(draw));
        if (draw.chance(50))
            scenario.wirelessConfigs.insert(QStringLiteral("app.cfg"), plainConfig(draw));
    }
    return scenario;
}
