// Two transceivers of different families on one bench, each updated by an
// ais-updater of its own pinned with --port, side by side with one bundle
// that holds both families' images: both complete, each device receives only
// its own image, no run opens the other device's terminal (the rack records
// every opener it sees), and each per-port log holds only its own run. Both
// send a protected wireless configuration, so each prepares its clear copy
// in the one working folder they share (where the shared name is taken, as
// by a third run, both would fall back to the same private folder).
//
// It drives the program's unattended mode; a --help that does not name
// "--unattended" is a regression of that mode and fails the case.

#include <QtTest>

#include <cctype>

namespace {

const QString kUpdater = QStringLiteral(AIS_UPDATER_BINARY);
const QString kSimulator = QStringLiteral(AIS_SIM_BINARY);
const QString kBundleTool = QStringLiteral(AIS_BUNDLE_BINARY);

bool updaterRunsUnattended()
{
    QProcess help;
    help.start(kUpdater, { QStringLiteral("--help") });
    return help.waitForFinished(30000) && help.readAllStandardOutput().contains("--unattended");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The per-port log of a run pinned to port, named as the README says: every
// byte of the name but letters, digits, "-" and "." as "_" and two hex digits.
QString perPortLogName(const QString &port)
{
    QString name = QStringLiteral("marvanelog-port-");
    for (const char c : port.toUtf8()) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')
            name += QLatin1Char(c);
        else
            name += QLatin1Char('_')
                + QString::number(static_cast<unsigned char>(c), 16).rightJustified(2, QLatin1Char('0'));
    }
    return name + QStringLiteral(".txt");
}

} // namespace

class TestTwoDevices : public QObject
{
    Q_OBJECT

private slots:
    void twoPinnedRunsSideBySide();
};

void TestTwoDevices::twoPinnedRunsSideBySide()
{
    QVERIFY2(updaterRunsUnattended(), "ais-updater --help does not name --unattended");

    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    // Images of one size keep the two runs in step, so that their wireless
    // configurations are prepared at the same moment.
    const QByteArray image1402(4000, '\x14');
    const QByteArray image1502(4000, '\x15');
    writeFile(bench.filePath(QStringLiteral("UpdateFiles/modem_firmware/140202_00_00_00.img")), image1402);
    writeFile(bench.filePath(QStringLiteral("UpdateFiles/modem_firmware/150202_00_00_00.img")), image1502);
    writeFile(bench.filePath(QStringLiteral("wifi-plain.cfg")), QByteArray("ssid=harbour\nchannel=6\n"));
    QVERIFY(QDir(bench.path()).mkpath(QStringLiteral("UpdateFiles/wireless_cfg")));
    QProcess protect;
    protect.start(kBundleTool, { QStringLiteral("protect"), bench.filePath(QStringLiteral("wifi-plain.cfg")),
                                 bench.filePath(QStringLiteral("UpdateFiles/wireless_cfg/wifi.cfg")),
                                 QStringLiteral("--header"), QStringLiteral("bench wireless settings v1") });
    QVERIFY(protect.waitForFinished(30000));
    QCOMPARE(protect.exitCode(), 0);
    QVERIFY(QDir(bench.path()).mkdir(QStringLiteral("wcdf.tmp")));
    const QString openers = bench.filePath(QStringLiteral("openers.txt"));

    QProcess rack;
    rack.start(kSimulator, { QStringLiteral("--device"), QStringLiteral("140201.01.02.03@1-1.2"),
                             QStringLiteral("--device"), QStringLiteral("150201.01.02.03@1-1.3"),
                             QStringLiteral("--reset-silence"), QStringLiteral("500"),
                             QStringLiteral("--port-folder"), bench.path(), QStringLiteral("--openers"), openers });
    QVERIFY(rack.waitForStarted(10000));
    QByteArray listing;
    while (!listing.contains("AIS_UPDATER_PORTS=") && rack.waitForReadyRead(10000))
        listing += rack.readAllStandardOutput();
    const QByteArray portList = listing.mid(listing.indexOf("AIS_UPDATER_PORTS=") + 18).trimmed();
    QVERIFY2(!portList.isEmpty(), listing.constData());
    const QString ports[2] = { bench.filePath(QStringLiteral("dev1-app")), bench.filePath(QStringLiteral("dev2-app")) };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("AIS_UPDATER_PORTS"), QString::fromLatin1(portList));
    environment.insert(QStringLiteral("TMPDIR"), bench.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), bench.filePath(QStringLiteral("data")));
    QProcess runs[2];
    qint64 pids[2] = { 0, 0 };
    for (int i = 0; i < 2; ++i) {
        runs[i].setProcessEnvironment(environment);
        runs[i].setWorkingDirectory(bench.path());
        runs[i].start(kUpdater, { QStringLiteral("--unattended"), QStringLiteral("--bundle"), bench.path(),
                                  QStringLiteral("--port"), ports[i], QStringLiteral("-platform"),
                                  QStringLiteral("offscreen") });
        QVERIFY(runs[i].waitForStarted(10000));
        pids[i] = runs[i].processId();
    }
    for (QProcess &run : runs) {
        QVERIFY(run.waitForFinished(240000));
        const QByteArray out = run.readAllStandardOutput();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, out.right(2000).constData());
        QVERIFY2(out.trimmed().split('\n').last().startsWith("result: "), out.right(500).constData());
    }
    rack.terminate();
    QVERIFY(rack.waitForFinished(10000));

    // Each rack line is "DEVICE PID COMMAND": device n only ever by run n.
    QFile seen(openers);
    QVERIFY(seen.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = seen.readAll().trimmed().split('\n');
    QVERIFY(!lines.isEmpty());
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        QVERIFY2(fields.size() >= 2, line.constData());
        const int device = fields[0].toInt();
        QVERIFY2(device == 1 || device == 2, line.constData());
        QVERIFY2(fields[1].toLongLong() == pids[device - 1], line.constData());
    }

    // Each per-port log names only its own ports.
    for (int i = 0; i < 2; ++i) {
        QFile log(bench.filePath(perPortLogName(ports[i])));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains(QStringLiteral("dev%1-").arg(i + 1).toLatin1()));
        QVERIFY(!text.contains(QStringLiteral("dev%1-").arg(2 - i).toLatin1()));
        QVERIFY(text.contains(i == 0 ? "140202_00_00_00.img" : "150202_00_00_00.img"));
        QVERIFY(!text.contains(i == 0 ? "150202_00_00_00.img" : "140202_00_00_00.img"));
    }
}

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_twodevices.moc"
