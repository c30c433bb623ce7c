// The unattended run of the road against the simulated transceiver: Next is pressed on every page that only continues,
// the run rests on the first page that asks for a choice without pressing it, and the exit status and the result line
// say how it ended, one row per outcome.

#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include "app/runlog.h"
#include "app/runresult.h"
#include "app/unattended.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kModemImage = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kModemConfig = QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt");
const QString kWirelessImage = QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img");
const QString kWirelessConfig = QStringLiteral("UpdateFiles/wireless_cfg/net.cfg");

const QByteArray kModemSettings = "nvseti \"TXPOWER\",2,1,2,3\r\n";
const QByteArray kNetConfig = "ip=192.168.1.20\nmask=255.255.255.0\n";

using Files = QMap<QString, QByteArray>;

Files everyKindOfFile()
{
    return { { kModemImage, SimFixture::modemImage("140201.01.02.04", 20000) },
             { kModemConfig, kModemSettings },
             { kWirelessImage, SimFixture::modemImage("180300.01.00.01", 30000) },
             { kWirelessConfig, kNetConfig } };
}

// The ways a road ends, each set up by its device and its bundle.
enum class Scenario {
    EverythingUpdated,
    UpToDate,
    NoFiles,
    NoDevice,
    PortGoneInTransfer,
    BlocksRefused,
    ModemResetNeverEnds,
    UpdatedModemResetNeverEnds,
    ConfigRejected,
    WirelessSilent,
    TwoModemImages,
    BundleElsewhere,
};

// How the real program is stopped: not at all, by a signal once the modem's
// transfer or the protected configuration's is under way, or by the reader of
// its standard output going away then (as "| head" does).
enum class ProgramStop { None, SigtermInModemTransfer, SighupInConfigTransfer, OutputClosedInConfigTransfer };

// The real program as a shell pipeline starts it: its standard output is a
// pipe whose reading end the test holds, and may close.
class PipedProgram : public QProcess
{
public:
    PipedProgram()
    {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ends[0] = ends[1] = -1;
        else
            ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }
    ~PipedProgram() override
    {
        closeEnd(0);
        closeEnd(1);
    }

    bool hasPipe() const { return ends[0] >= 0; }
    // Once the program has it: only the program may hold the writing end, or
    // closing the reading end would break nothing.
    void closeWritingEnd() { closeEnd(1); }
    void closeReadingEnd() { closeEnd(0); }
    QByteArray readAvailable()
    {
        QByteArray bytes;
        char chunk[4096];
        ssize_t n = 0;
        while (ends[0] >= 0 && (n = ::read(ends[0], chunk, sizeof chunk)) > 0)
            bytes.append(chunk, int(n));
        return bytes;
    }

protected:
    void setupChildProcess() override { ::dup2(ends[1], STDOUT_FILENO); }

private:
    void closeEnd(int end)
    {
        if (ends[end] >= 0)
            ::close(ends[end]);
        ends[end] = -1;
    }

    int ends[2] = { -1, -1 };
};

// A protected wireless configuration that takes seconds on a slow line, and
// so is being prepared and sent when the run is stopped.
Files protectedConfigurationBundle()
{
    QByteArray body;
    for (int line = 0; body.size() < 60000; ++line)
        body += "route" + QByteArray::number(line) + "=10.0." + QByteArray::number(line % 250) + ".1\n";
    return { { QStringLiteral("UpdateFiles/wireless_cfg/wifi.cfg"),
               ConfigFiles::protectedWirelessFile("bench wireless settings v1", body) } };
}

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(ProgramStop)
Q_DECLARE_METATYPE(UnattendedRun::Format)

class TestUnattended : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exitStatusTable_data();
    void exitStatusTable();
    void fullRoadLines_data();
    void fullRoadLines();
    void textLinesEscapeControls_data();
    void textLinesEscapeControls();
    void realProgram_data();
    void realProgram();

private:
    bool startRun(Scenario scenario, UnattendedRun::Format format = UnattendedRun::Format::Text);
    bool waitForEnd() { return waitForRunEnd(); }
    QStringList linesStartingWith(const QString &prefix) const;
};

void TestUnattended::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
}

void TestUnattended::cleanup()
{
    tearDown();
}

bool TestUnattended::startRun(Scenario scenario, UnattendedRun::Format format)
{
    sim::Options options = SimFixture::fastOptions();
    Files files = everyKindOfFile();
    switch (scenario) {
    case Scenario::EverythingUpdated:
        break;
    case Scenario::UpToDate:
        files = { { QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_03.img"),
                    SimFixture::modemImage("140201.01.02.03", 3000) } };
        break;
    case Scenario::NoFiles:
        files.clear();
        break;
    case Scenario::NoDevice:
        // A few scans of an empty port list instead of a minute of them.
        limits.waits.detectScans = 3;
        break;
    case Scenario::PortGoneInTransfer:
        options.closeAfterBlocks = 3;
        break;
    case Scenario::BlocksRefused:
        options.nakFirstTries = 1000;
        break;
    case Scenario::ModemResetNeverEnds:
        files.remove(kModemImage);
        options.resetNeverEnds = true;
        break;
    case Scenario::UpdatedModemResetNeverEnds:
        options.resetNeverEnds = true;
        break;
    case Scenario::ConfigRejected:
        files.remove(kModemConfig);
        files.insert(QStringLiteral("UpdateFiles/modem_cfg/transceiver.cfg"), QByteArray());
        break;
    case Scenario::WirelessSilent:
        files.remove(kModemImage);
        options.wirelessSilent = true;
        break;
    case Scenario::TwoModemImages:
        files.insert(QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_05.img"),
                     SimFixture::modemImage("140201.01.02.05", 3000));
        break;
    case Scenario::BundleElsewhere: {
        // The bundle in a folder of its own, as --bundle names it; the working
        // folder holds none.
        Files moved;
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            moved.insert(QStringLiteral("bench/") + file.key(), file.value());
        files = moved;
        break;
    }
    }
    if (!sim->start(options))
        return false;
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        if (!sim->writeFile(file.key(), file.value()))
            return false;
    }
    if (scenario == Scenario::NoDevice)
        qputenv("AIS_UPDATER_PORTS", QByteArray());
    if (scenario == Scenario::BundleElsewhere)
        bundleFolders = QStringList { sim->workDir.filePath(QStringLiteral("bench")) };
    wizard = std::make_unique<RoadDriver>(std::nullopt);
    run = std::make_unique<UnattendedRun>(wizard->log, format, [this](const QByteArray &line) {
        runLines << QString::fromUtf8(line);
        return true;
    });
    RoadSetup setup;
    setup.limits = limits;
    setup.bundleFolders = bundleFolders;
    wizard->makeRoad(setup, run.get());
    run->drive(*wizard->road);
    return true;
}

QStringList TestUnattended::linesStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : runLines) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

void TestUnattended::exitStatusTable_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("lastPage"); // the page the run rests on, unpressed
    // How the result line speaks of the modem, where the row is about that.
    QTest::addColumn<QString>("modemWords");
    // The modem configuration: "none" when there was none, or the run never came to it.
    QTest::addColumn<QString>("modemConfig");

    QTest::newRow("everything updated") << Scenario::EverythingUpdated << 0 << "ok"
                                        << "Update complete"
                                        << "modem 140201.01.02.04 updated"
                                        << "verified";
    QTest::newRow("already up to date") << Scenario::UpToDate << 0 << "ok"
                                        << "Update complete"
                                        << "modem 140201.01.02.03 not updated"
                                        << "none";
    QTest::newRow("bundle named by --bundle") << Scenario::BundleElsewhere << 0 << "ok"
                                              << "Update complete" << QString() << "verified";
    QTest::newRow("no update files") << Scenario::NoFiles << 3 << "no-files"
                                     << "No update files found" << QString() << "none";
    QTest::newRow("no device") << Scenario::NoDevice << 4 << "no-device"
                               << "No AIS device found" << QString() << "none";
    QTest::newRow("modem reset never ends") << Scenario::ModemResetNeverEnds << 5 << "connection-failed"
                                            << "Connection failed" << QString() << "none";
    // The old firmware's version is not the modem's any more, and the new one
    // never answered.
    QTest::newRow("modem updated, its reset never ends")
        << Scenario::UpdatedModemResetNeverEnds << 5 << "connection-failed"
        << "Connection failed"
        << "modem unknown updated"
        << "none";
    // The port goes, and the retries find no bootloader to connect to.
    QTest::newRow("port gone in the modem transfer") << Scenario::PortGoneInTransfer << 5 << "connection-failed"
                                                     << "Failed to connect for update" << QString() << "none";
    QTest::newRow("every modem block refused") << Scenario::BlocksRefused << 6 << "modem-transfer-failed"
                                               << "Update failed" << QString() << "none";
    // The summary calls the run complete; its configuration was not written.
    QTest::newRow("modem configuration rejected") << Scenario::ConfigRejected << 7 << "modem-config-invalid"
                                                  << "Update complete" << QString() << "failed";
    QTest::newRow("wireless module silent") << Scenario::WirelessSilent << 8 << "wireless-failed"
                                            << "Update incomplete" << QString() << "verified";
    QTest::newRow("two modem images") << Scenario::TwoModemImages << 9 << "bundle-fault"
                                      << "Modem firmware update aborted" << QString() << "none";
}

void TestUnattended::exitStatusTable()
{
    QFETCH(Scenario, scenario);
    QFETCH(int, status);
    QFETCH(QString, word);
    QFETCH(QString, lastPage);
    QFETCH(QString, modemWords);
    QFETCH(QString, modemConfig);

    QVERIFY(startRun(scenario));
    QVERIFY2(waitForEnd(), wizard->logForFailure());
    QCOMPARE(run->exitStatus(), status);
    QCOMPARE(resultWord(run->result()), word);
    QVERIFY2(runLines.last().startsWith(QStringLiteral("result: ") + word + QStringLiteral(" modem ")),
             qPrintable(runLines.last()));
    QVERIFY2(runLines.last().endsWith(QStringLiteral(" status %1").arg(status)), qPrintable(runLines.last()));
    QVERIFY2(modemWords.isEmpty() || runLines.last().contains(QLatin1Char(' ') + modemWords + QLatin1Char(' ')),
             qPrintable(runLines.last()));
    QVERIFY2(
        runLines.last().contains(QStringLiteral(" modem-config ") + modemConfig + QStringLiteral(" wireless-config ")),
        qPrintable(runLines.last()));
    // Resting, not pressed: the road is still on that page, and has not ended the program.
    QTest::qWait(200);
    QCOMPARE(wizard->access.title(), lastPage);
    QVERIFY(!wizard->view.ended());
    QVERIFY(!wizard->logged(QStringLiteral("User retry")));
    QVERIFY(!wizard->logged(QStringLiteral("Complete")));
    QVERIFY(!wizard->logged(QStringLiteral("failed exit")));
}

void TestUnattended::fullRoadLines_data()
{
    QTest::addColumn<UnattendedRun::Format>("format");

    QTest::newRow("text") << UnattendedRun::Format::Text;
    QTest::newRow("JSON lines") << UnattendedRun::Format::Json;
}

// The whole road: the device holds every file, every log line came out as it
// was written, each transfer reported its progress by tens, and the last line
// says what was updated.
void TestUnattended::fullRoadLines()
{
    QFETCH(UnattendedRun::Format, format);
    QVERIFY(startRun(Scenario::EverythingUpdated, format));
    QVERIFY2(waitForEnd(), wizard->logForFailure());
    QCOMPARE(run->exitStatus(), 0);
    QCOMPARE(QByteArray::fromStdString(sim->device->modemImageWithoutPadding()), everyKindOfFile().value(kModemImage));
    std::string stored;
    QVERIFY(sim->device->file("/upd/180300", stored));
    QVERIFY(sim->device->file("/cfg/net.cfg", stored));

    QStringList logged;
    QStringList progress;
    QString result;
    for (const QString &line : runLines) {
        QString type;
        QString text;
        if (format == UnattendedRun::Format::Json) {
            const QJsonObject json = QJsonDocument::fromJson(line.toUtf8()).object();
            type = json.value(QStringLiteral("type")).toString();
            if (type == QStringLiteral("log"))
                text = json.value(QStringLiteral("message")).toString();
            else if (type == QStringLiteral("progress"))
                text = QStringLiteral("%1 %2")
                           .arg(json.value(QStringLiteral("transfer")).toString())
                           .arg(json.value(QStringLiteral("percent")).toInt());
            else
                text = line;
        } else {
            type = line.section(QLatin1Char(':'), 0, 0);
            if (type == QStringLiteral("log"))
                text = line.section(QStringLiteral(" : "), 1);
            else if (type == QStringLiteral("progress"))
                text = line.mid(10).remove(QLatin1Char('%')).remove(QStringLiteral(" net.cfg"));
            else
                text = line;
        }
        QVERIFY2(type == QStringLiteral("log") || type == QStringLiteral("progress")
                     || type == QStringLiteral("result"),
                 qPrintable(line));
        if (type == QStringLiteral("log"))
            logged << text;
        else if (type == QStringLiteral("progress"))
            progress << text;
        else
            result = text;
    }
    QCOMPARE(logged, wizard->logLines());
    QStringList expectedProgress;
    for (const char *transfer : { "modem-image", "wireless-image", "configuration-file" }) {
        for (int percent = 10; percent <= 100; percent += 10)
            expectedProgress << QStringLiteral("%1 %2").arg(QLatin1String(transfer)).arg(percent);
    }
    QCOMPARE(progress, expectedProgress);
    QCOMPARE(result, runLines.last());
    if (format == UnattendedRun::Format::Text) {
        QCOMPARE(result,
                 QStringLiteral("result: ok modem 140201.01.02.04 updated wireless 180300.01.00.01 updated "
                                "modem-config verified wireless-config written status 0"));
    } else {
        const QJsonObject json = QJsonDocument::fromJson(result.toUtf8()).object();
        QCOMPARE(json.value(QStringLiteral("type")).toString(), QStringLiteral("result"));
        QCOMPARE(json.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(json.value(QStringLiteral("status")).toInt(-1), 0);
        QCOMPARE(json.value(QStringLiteral("modem")).toObject().value(QStringLiteral("version")).toString(),
                 QStringLiteral("140201.01.02.04"));
        QVERIFY(json.value(QStringLiteral("wireless")).toObject().value(QStringLiteral("updated")).toBool());
        QCOMPARE(json.value(QStringLiteral("modemConfig")).toString(), QStringLiteral("verified"));
        QCOMPARE(json.value(QStringLiteral("wirelessConfig")).toString(), QStringLiteral("written"));
    }
}

// A name or an answer that holds a line end must not print a line of its own
// (a wireless file named "x\nresult: ok ... status 0\ny.cfg" would fake the
// result a script reads): in text lines every control character is escaped;
// JSON escapes them itself and keeps the text exact.
void TestUnattended::textLinesEscapeControls_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QStringLiteral("Wireless config file: net.cfg")
                           << QStringLiteral("Wireless config file: net.cfg");
    QTest::newRow("line feeds around a fake result")
        << QStringLiteral("File: x\nresult: ok modem 1 updated status 0\ny.cfg")
        << QStringLiteral("File: x\\x0aresult: ok modem 1 updated status 0\\x0ay.cfg");
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("a\\x0db");
    QTest::newRow("tab and a terminal's escape")
        << QStringLiteral("a\tb\x1b[2Jc") << QStringLiteral("a\\x09b\\x1b[2Jc");
    QTest::newRow("NUL and delete") << QString::fromLatin1("a\0b\x7f", 4) << QStringLiteral("a\\x00b\\x7f");
    QTest::newRow("next line, a C1 control") << QStringLiteral("a\u0085b") << QStringLiteral("a\\x85b");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\\u2028b");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a\\u2029b");
    QTest::newRow("letters beyond ASCII")
        << QStringLiteral("Kj\u00f8benhavn \u00e9t\u00e9") << QStringLiteral("Kj\u00f8benhavn \u00e9t\u00e9");
}

void TestUnattended::textLinesEscapeControls()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    RunLog log;
    QStringList text;
    QStringList json;
    UnattendedRun textRun(log, UnattendedRun::Format::Text, [&](const QByteArray &line) {
        text << QString::fromUtf8(line);
        return true;
    });
    UnattendedRun jsonRun(log, UnattendedRun::Format::Json, [&](const QByteArray &line) {
        json << QString::fromUtf8(line);
        return true;
    });
    const QString time = QStringLiteral("07 Mar 2026 - 09:05:02.041");
    emit log.written(time, message);

    QCOMPARE(text.last(), QStringLiteral("log: ") + time + QStringLiteral(" : ") + shown);
    const QJsonObject line = QJsonDocument::fromJson(json.last().toUtf8()).object();
    QCOMPARE(line.value(QStringLiteral("message")).toString(), message);
    QVERIFY(!json.last().contains(QLatin1Char('\n')));
}

void TestUnattended::realProgram_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<int>("lineRate");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("acceptOnlyAnnouncement"); // 0: the module takes every file
    QTest::addColumn<ProgramStop>("stop");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("arguments");

    const QStringList unattended { QStringLiteral("--unattended") };
    // Qt's own option for the window system is still taken, and changes nothing.
    const QStringList withPlatform { QStringLiteral("--unattended"), QStringLiteral("-platform"),
                                     QStringLiteral("offscreen") };
    // The manifest lists a file the bundle does not hold: nothing is sent.
    const Files untrusted { { kModemImage, SimFixture::modemImage("140201.01.02.04", 3000) },
                            { QStringLiteral("UpdateFiles/MANIFEST.sha256"),
                              QByteArray(64, 'a') + "  wireless_cfg/net.cfg\n" } };
    QTest::newRow("bundle failing its trust check")
        << untrusted << 0 << false << 0 << ProgramStop::None << 9 << QStringLiteral("bundle-fault") << unattended;
    QTest::newRow("bundle failing its trust check, -platform given")
        << untrusted << 0 << false << 0 << ProgramStop::None << 9 << QStringLiteral("bundle-fault") << withPlatform;
    // A slow line keeps the transfer going for seconds after its first tenth.
    const Files image { { kModemImage, SimFixture::modemImage("140201.01.02.04", 100000) } };
    QTest::newRow("SIGTERM in the modem transfer")
        << image << 57600 << false << 0 << ProgramStop::SigtermInModemTransfer << 128 + SIGTERM
        << QStringLiteral("stopped") << unattended;
    // The terminal that started the run is closed.
    QTest::newRow("SIGHUP in the protected configuration's transfer")
        << protectedConfigurationBundle() << 57600 << false << 0 << ProgramStop::SighupInConfigTransfer << 128 + SIGHUP
        << QStringLiteral("stopped") << unattended;
    // "ais-updater --unattended | head": the reader has had enough. The run
    // stops as if SIGPIPE had come, on the same road as SIGTERM.
    QTest::newRow("standard output closed in the protected configuration's transfer")
        << protectedConfigurationBundle() << 57600 << false << 0 << ProgramStop::OutputClosedInConfigTransfer
        << 128 + SIGPIPE << QStringLiteral("stopped") << unattended;
    // The module's refusal is a log line, never a plain line among the JSON.
    const Files configuration { { QStringLiteral("UpdateFiles/wireless_cfg/wifi.cfg"), "ssid=quay\n" } };
    QTest::newRow("JSON lines, a file refused once")
        << configuration << 0 << true << 2 << ProgramStop::None << 0 << QStringLiteral("ok")
        << QStringList { QStringLiteral("--unattended"), QStringLiteral("--json") };
}

// The real program as a bench script runs it, with the device's own waits,
// with no display and no -platform option.
void TestUnattended::realProgram()
{
    QFETCH(Files, files);
    QFETCH(int, lineRate);
    QFETCH(bool, json);
    QFETCH(int, acceptOnlyAnnouncement);
    QFETCH(ProgramStop, stop);
    QFETCH(int, status);
    QFETCH(QString, word);
    QFETCH(QStringList, arguments);
    sim::Options options = SimFixture::fastOptions();
    options.lineRate = lineRate;
    options.acceptOnlyAnnouncement = acceptOnlyAnnouncement;
    QVERIFY(sim->start(options));
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        QVERIFY(sim->writeFile(file.key(), file.value()));

    PipedProgram program;
    QVERIFY(program.hasPipe());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), sim->workDir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), sim->workDir.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(sim->workDir.path());
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(AIS_UPDATER_BINARY), arguments);
    QVERIFY(program.waitForStarted(wizardroad::kStretchBoundMs));
    program.closeWritingEnd();
    QByteArray out;
    const auto readOut = [&] {
        out += program.readAvailable();
        return program.state() == QProcess::NotRunning;
    };
    const QByteArray stopAfter = stop == ProgramStop::SigtermInModemTransfer
        ? "progress: modem-image 10%"
        : "progress: configuration-file wifi.cfg 10%";
    if (stop != ProgramStop::None) {
        QVERIFY2(QTest::qWaitFor([&] { return readOut() || out.contains(stopAfter); }, 2 * wizardroad::kStretchBoundMs),
                 out.constData());
        QVERIFY2(QFile::exists(sim->workDir.filePath(QStringLiteral("wcdf.tmp")))
                     == (stop != ProgramStop::SigtermInModemTransfer),
                 "the protected configuration is sent prepared");
    }
    if (stop == ProgramStop::SigtermInModemTransfer || stop == ProgramStop::SighupInConfigTransfer)
        QCOMPARE(::kill(pid_t(program.processId()), stop == ProgramStop::SighupInConfigTransfer ? SIGHUP : SIGTERM), 0);
    if (stop == ProgramStop::OutputClosedInConfigTransfer)
        program.closeReadingEnd();
    QVERIFY2(QTest::qWaitFor(readOut, 2 * wizardroad::kStretchBoundMs), out.constData());
    readOut();

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    if (json) {
        for (const QByteArray &line : lines) {
            QJsonParseError error {};
            QVERIFY2(QJsonDocument::fromJson(line, &error).isObject(), line.constData());
        }
        const QJsonObject result = QJsonDocument::fromJson(lines.last()).object();
        QCOMPARE(result.value(QStringLiteral("result")).toString(), word);
        QCOMPARE(result.value(QStringLiteral("status")).toInt(-1), status);
        QVERIFY2(out.contains("\"message\":\"Device refused transfer\""), out.constData());
    } else if (stop != ProgramStop::OutputClosedInConfigTransfer) {
        QVERIFY2(lines.last().startsWith("result: " + word.toUtf8() + " modem "), out.constData());
        QVERIFY2(lines.last().endsWith(" status " + QByteArray::number(status)), out.constData());
        QVERIFY2(lines.first().startsWith("log: ") && lines.first().endsWith(" : Welcome screen"), out.constData());
    }
    // The traces (every packet, every log line again) stay off unless asked for.
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(!errors.contains("cXmodem1KSend::run") && !errors.contains("Marvane::"), errors.left(2000).constData());
    QVERIFY2(!errors.contains("UpdateRoad::") && !errors.contains("RunLog::write"), errors.left(2000).constData());
    const sim::Transcript &transcript = sim->device->transcript();
    if (stop != ProgramStop::None)
        QVERIFY2(transcript.waitForEvent("transfer cancelled by the sender", 5000), transcript.text().c_str());
    else
        QVERIFY(!transcript.received("bootcmd"));
    QVERIFY(!QFile::exists(sim->workDir.filePath(QStringLiteral("wcdf.tmp"))));
}

AIS_TEST_CLASS(TestUnattended)
#include "test_unattended.moc"
