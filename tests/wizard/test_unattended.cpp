// The unattended run through the real dialog against the simulated
// transceiver: Next is pressed on every page that only continues, the run
// rests on the first page that asks for a choice without pressing it, and the
// exit status and the result line say how it ended, one row per outcome.

#include "tests/support/wizardroad.h"

#include "app/unattended.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>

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

// How the real program is stopped: not at all, or by this signal once the
// modem's transfer is under way.
enum class ProgramStop { None, SigtermInModemTransfer };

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
    void realProgram_data();
    void realProgram();

private:
    bool startRun(Scenario scenario, UnattendedRun::Format format = UnattendedRun::Format::Text);
    bool waitForEnd() { return QTest::qWaitFor([&] { return run->hasEnded(); }, 4 * wizardroad::kStretchBoundMs); }
    QStringList linesStartingWith(const QString &prefix) const;

    QStringList lines;
    std::unique_ptr<UnattendedRun> run;
};

void TestUnattended::init()
{
    setUp();
    lines.clear();
}

void TestUnattended::cleanup()
{
    run.reset();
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
        wizardWaits().detectScans = 3;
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
    // The folders are chosen where the program starts: in the device's working
    // directory, which start() made current.
    const QStringList bundleFolders = scenario == Scenario::BundleElsewhere
        ? QStringList { sim->workDir.filePath(QStringLiteral("bench")) }
        : Marvane::defaultBundleFolders();
    dialog = std::make_unique<Marvane>(bundleFolders);
    wizard = std::make_unique<WizardDriver>(*dialog);
    run = std::make_unique<UnattendedRun>(*dialog, format, [this](const QByteArray &line) {
        lines << QString::fromUtf8(line);
    });
    dialog->show();
    return true;
}

QStringList TestUnattended::linesStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : lines) {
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

    QTest::newRow("everything updated") << Scenario::EverythingUpdated << 0 << "ok" << "Update complete"
                                        << "modem 140201.01.02.04 updated";
    QTest::newRow("already up to date") << Scenario::UpToDate << 0 << "ok" << "Update complete"
                                        << "modem 140201.01.02.03 not updated";
    QTest::newRow("bundle named by --bundle") << Scenario::BundleElsewhere << 0 << "ok" << "Update complete" << QString();
    QTest::newRow("no update files") << Scenario::NoFiles << 3 << "no-files" << "No update files found" << QString();
    QTest::newRow("no device") << Scenario::NoDevice << 4 << "no-device" << "No AIS device found" << QString();
    QTest::newRow("modem reset never ends") << Scenario::ModemResetNeverEnds << 5 << "connection-failed"
                                            << "Connection failed" << QString();
    // The old firmware's version is not the modem's any more, and the new one
    // never answered.
    QTest::newRow("modem updated, its reset never ends")
        << Scenario::UpdatedModemResetNeverEnds << 5 << "connection-failed" << "Connection failed"
        << "modem unknown updated";
    // The port goes, and the retries find no bootloader to connect to.
    QTest::newRow("port gone in the modem transfer")
        << Scenario::PortGoneInTransfer << 5 << "connection-failed" << "Failed to connect for update" << QString();
    QTest::newRow("every modem block refused") << Scenario::BlocksRefused << 6 << "modem-transfer-failed"
                                               << "Update failed" << QString();
    // The summary calls the run complete; its configuration was not written.
    QTest::newRow("modem configuration rejected")
        << Scenario::ConfigRejected << 7 << "modem-config-invalid" << "Update complete" << QString();
    QTest::newRow("wireless module silent") << Scenario::WirelessSilent << 8 << "wireless-failed"
                                            << "Update incomplete" << QString();
    QTest::newRow("two modem images") << Scenario::TwoModemImages << 9 << "bundle-fault"
                                      << "Modem firmware update aborted" << QString();
}

void TestUnattended::exitStatusTable()
{
    QFETCH(Scenario, scenario);
    QFETCH(int, status);
    QFETCH(QString, word);
    QFETCH(QString, lastPage);
    QFETCH(QString, modemWords);

    QVERIFY(startRun(scenario));
    QVERIFY2(waitForEnd(), wizard->logForFailure());
    QCOMPARE(run->exitStatus(), status);
    QCOMPARE(resultWord(run->result()), word);
    QVERIFY2(lines.last().startsWith(QStringLiteral("result: ") + word + QStringLiteral(" modem ")),
             qPrintable(lines.last()));
    QVERIFY2(lines.last().endsWith(QStringLiteral(" status %1").arg(status)), qPrintable(lines.last()));
    QVERIFY2(modemWords.isEmpty() || lines.last().contains(QLatin1Char(' ') + modemWords + QLatin1Char(' ')),
             qPrintable(lines.last()));
    // Resting, not pressed: the dialog is still open on that page.
    QTest::qWait(200);
    QCOMPARE(wizard->access.title(), lastPage);
    QVERIFY(dialog->isVisible());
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
    for (const QString &line : lines) {
        QString type;
        QString text;
        if (format == UnattendedRun::Format::Json) {
            const QJsonObject json = QJsonDocument::fromJson(line.toUtf8()).object();
            type = json.value(QStringLiteral("type")).toString();
            if (type == QStringLiteral("log"))
                text = json.value(QStringLiteral("message")).toString();
            else if (type == QStringLiteral("progress"))
                text = QStringLiteral("%1 %2").arg(json.value(QStringLiteral("transfer")).toString()).arg(
                    json.value(QStringLiteral("percent")).toInt());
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
        QVERIFY2(type == QStringLiteral("log") || type == QStringLiteral("progress") || type == QStringLiteral("result"),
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
    QCOMPARE(result, lines.last());
    if (format == UnattendedRun::Format::Text) {
        QCOMPARE(result, QStringLiteral("result: ok modem 140201.01.02.04 updated wireless 180300.01.00.01 updated "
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

void TestUnattended::realProgram_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<int>("lineRate");
    QTest::addColumn<ProgramStop>("stop");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("word");

    // The manifest lists a file the bundle does not hold: nothing is sent.
    const Files untrusted { { kModemImage, SimFixture::modemImage("140201.01.02.04", 3000) },
                            { QStringLiteral("UpdateFiles/MANIFEST.sha256"),
                              QByteArray(64, 'a') + "  wireless_cfg/net.cfg\n" } };
    QTest::newRow("bundle failing its trust check")
        << untrusted << 0 << ProgramStop::None << 9 << QStringLiteral("bundle-fault");
    // A slow line keeps the transfer going for seconds after its first tenth.
    const Files image { { kModemImage, SimFixture::modemImage("140201.01.02.04", 100000) } };
    QTest::newRow("SIGTERM in the modem transfer")
        << image << 57600 << ProgramStop::SigtermInModemTransfer << 128 + SIGTERM << QStringLiteral("stopped");
}

// The real program as a bench script runs it, with the device's own waits.
void TestUnattended::realProgram()
{
    QFETCH(Files, files);
    QFETCH(int, lineRate);
    QFETCH(ProgramStop, stop);
    QFETCH(int, status);
    QFETCH(QString, word);
    sim::Options options = SimFixture::fastOptions();
    options.lineRate = lineRate;
    QVERIFY(sim->start(options));
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        QVERIFY(sim->writeFile(file.key(), file.value()));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), sim->workDir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), sim->workDir.filePath(QStringLiteral("config")));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(sim->workDir.path());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(AIS_UPDATER_BINARY),
                  { QStringLiteral("--unattended"), QStringLiteral("-platform"), QStringLiteral("offscreen") });
    QVERIFY(program.waitForStarted(wizardroad::kStretchBoundMs));
    QByteArray out;
    const auto readOut = [&] {
        out += program.readAllStandardOutput();
        return program.state() == QProcess::NotRunning;
    };
    if (stop == ProgramStop::SigtermInModemTransfer) {
        QVERIFY2(QTest::qWaitFor([&] { return readOut() || out.contains("progress: modem-image 10%"); },
                                 wizardroad::kStretchBoundMs),
                 out.constData());
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    }
    QVERIFY2(QTest::qWaitFor(readOut, 2 * wizardroad::kStretchBoundMs), out.constData());
    readOut();

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QVERIFY2(lines.last().startsWith("result: " + word.toUtf8() + " modem "), out.constData());
    QVERIFY2(lines.last().endsWith(" status " + QByteArray::number(status)), out.constData());
    QVERIFY2(lines.first().startsWith("log: ") && lines.first().endsWith(" : Welcome screen"), out.constData());
    const sim::Transcript &transcript = sim->device->transcript();
    if (stop == ProgramStop::SigtermInModemTransfer)
        QVERIFY2(transcript.waitForEvent("transfer cancelled by the sender", 5000), transcript.text().c_str());
    else
        QVERIFY(!transcript.received("bootcmd"));
    QVERIFY(!QFile::exists(sim->workDir.filePath(QStringLiteral("wcdf.tmp"))));
}

QTEST_MAIN(TestUnattended)
#include "test_unattended.moc"
