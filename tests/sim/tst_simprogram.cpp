// The simulator as a program: what it says and how it ends when its command
// line cannot be played as asked (the usage after a misuse, no port paths
// for ports it never made), and the line a replay that matched ends with.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString kSimulator = QStringLiteral(AIS_SIM_BINARY);
// Long enough for the program to start and end on a loaded machine under the
// sanitizers; one that plays on instead of refusing is stopped then.
constexpr int kProgramBoundMs = 30000;

struct Ended
{
    bool ended = false;
    int exit = -1;
    QByteArray out;
    QByteArray err;
};

Ended run(const QStringList &arguments)
{
    QProcess program;
    program.start(kSimulator, arguments);
    Ended ended;
    ended.ended = program.waitForFinished(kProgramBoundMs);
    if (!ended.ended) {
        program.kill();
        program.waitForFinished(kProgramBoundMs);
    }
    ended.exit = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    ended.out = program.readAllStandardOutput();
    ended.err = program.readAllStandardError();
    return ended;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

class TestSimProgram : public QObject
{
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void replayEnding_data();
    void replayEnding();

private:
    QTemporaryDir work;
};

void TestSimProgram::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("said"); // on standard error

    const QString folder = work.path();
    const QString device = QStringLiteral("140201.01.02.03");
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--bogus") } << 2
                                    << QStringLiteral("unknown option: --bogus\nUsage: ");
    QTest::newRow("an argument") << QStringList { QStringLiteral("extra") } << 2
                                 << QStringLiteral("unexpected argument: extra\nUsage: ");
    QTest::newRow("a port folder that is not there")
        << QStringList { QStringLiteral("--device"), device, QStringLiteral("--port-folder"),
                         folder + QStringLiteral("/missing") }
        << 2 << QStringLiteral("--port-folder %1/missing: no such folder").arg(folder);
    QTest::newRow("a port folder that is a file")
        << QStringList { QStringLiteral("--device"), device, QStringLiteral("--port-folder"),
                         folder + QStringLiteral("/a-file") }
        << 2 << QStringLiteral("/a-file: no such folder");
    QTest::newRow("a transcript of a rack")
        << QStringList { QStringLiteral("--device"), device, QStringLiteral("--transcript"),
                         folder + QStringLiteral("/rack.txt") }
        << 2 << QStringLiteral("--transcript does not apply to a rack");
}

void TestSimProgram::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, said);

    QVERIFY(work.isValid());
    QVERIFY(writeFile(work.filePath(QStringLiteral("a-file")), "x"));
    const Ended ended = run(arguments);
    QVERIFY2(ended.ended, ended.out.constData());
    QCOMPARE(ended.exit, exitStatus);
    QVERIFY2(ended.err.contains(said.toUtf8()), ended.err.constData());
    // Not a port path for ports that were never made.
    QCOMPARE(ended.out, QByteArray());
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("rack.txt"))));
}

void TestSimProgram::replayEnding_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<bool>("matched");

    QTest::newRow("nothing to wait for from the updater")
        << QByteArray("0 open 0 /dev/ttyUSB0\n5 < 0 hello\\r\\n\n") << 0 << true;
    QTest::newRow("the updater never sent what it once did")
        << QByteArray("0 open 0 /dev/ttyUSB0\n5 > 0 appver\\r\\n\n") << 4 << false;
}

// Stopped by SIGTERM as a test or a person stops it.
void TestSimProgram::replayEnding()
{
    QFETCH(QByteArray, records);
    QFETCH(int, exitStatus);
    QFETCH(bool, matched);

    QVERIFY(work.isValid());
    const QString recording = work.filePath(QStringLiteral("wire.txt"));
    QVERIFY(writeFile(recording, "ais-updater wire recording 1\nend of header\n" + records));
    QProcess program;
    program.start(kSimulator, { QStringLiteral("--replay"), recording });
    QByteArray out;
    while (!out.contains('\n') && program.waitForReadyRead(kProgramBoundMs))
        out += program.readAllStandardOutput();
    QVERIFY2(out.startsWith("/dev/"), out.constData());
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(kProgramBoundMs));
    QCOMPARE(program.exitCode(), exitStatus);
    const QByteArray err = program.readAllStandardError();
    QCOMPARE(err.contains("replay: matched"), matched);
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"
