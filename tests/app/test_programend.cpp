// How the program ends: with the dialog's result (0 when the update is over,
// 27 on a page that stops it), or, stopped by SIGINT, SIGTERM or SIGHUP (the
// terminal closed), with 128 + the signal's number after the window has closed
// as its close button closes it.
// The real program is run too: stopped on its first page, it exits so, and a
// prepared configuration an earlier run left behind is gone from its start.

#include "app/marvane.h"
#include "app/programend.h"
#include "app/runlog.h"
#include "tests/support/testprogram.h"
#include "wizard/updateroad.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

constexpr int kProgramBoundMs = 60000;

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &contents, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class TestProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exitStatus_data();
    void exitStatus();
    void realProgramStopped_data();
    void realProgramStopped();

private:
    std::unique_ptr<QTemporaryDir> workDir;
    QString directoryBefore;
    QByteArray tmpDirBefore;
};

void TestProgramEnd::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    directoryBefore = QDir::currentPath();
    tmpDirBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(workDir->path()));
    QVERIFY(QDir::setCurrent(workDir->path()));
}

void TestProgramEnd::cleanup()
{
    QDir::setCurrent(directoryBefore);
    qputenv("TMPDIR", tmpDirBefore);
}

void TestProgramEnd::exitStatus_data()
{
    QTest::addColumn<int>("state"); // the state the Next button runs; -1: a signal instead
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");

    QTest::newRow("the summary's Next") << int(StateComplete) << 0 << 0;
    QTest::newRow("a failure page's Close") << int(StateFailedExit) << 0 << 27;
    QTest::newRow("SIGTERM") << -1 << SIGTERM << 128 + 15;
    QTest::newRow("SIGINT") << -1 << SIGINT << 128 + 2;
    QTest::newRow("SIGHUP") << -1 << SIGHUP << 128 + 1;
}

void TestProgramEnd::exitStatus()
{
    QFETCH(int, state);
    QFETCH(int, signal);
    QFETCH(int, status);

    StopSignals stopSignals;
    RunLog log;
    Marvane dialog(log);
    // The road's Start runs the state whose page's Next the row stands for.
    RoadSetup setup;
    setup.start = state >= 0 ? WizardState(state) : StateConnect;
    UpdateRoad road(dialog, log, setup);
    QObject::connect(&dialog, &Marvane::nextPressed, &dialog, [&road] { road.stepWizard(); });
    QTimer::singleShot(0, [&] {
        if (signal != 0) {
            ::kill(::getpid(), signal);
            return;
        }
        QTest::mouseClick(dialog.form().NextStepButton, Qt::LeftButton);
    });
    QCOMPARE(runUpdater(dialog, stopSignals), status);
    QVERIFY(!dialog.isVisible());
}

void TestProgramEnd::realProgramStopped_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("leftMode"); // a "wcdf.tmp" there at the start with this mode; 0: none
    QTest::addColumn<bool>("leftRemoved");

    QTest::newRow("SIGTERM") << SIGTERM << 0 << false;
    QTest::newRow("SIGINT") << SIGINT << 0 << false;
    QTest::newRow("SIGHUP") << SIGHUP << 0 << false;
    QTest::newRow("SIGTERM, a prepared file left by an earlier run") << SIGTERM << 0600 << true;
    QTest::newRow("SIGTERM, a wcdf.tmp that others may read is not ours") << SIGTERM << 0644 << false;
}

void TestProgramEnd::realProgramStopped()
{
    QFETCH(int, signal);
    QFETCH(int, leftMode);
    QFETCH(bool, leftRemoved);

    const QString left = workDir->filePath(QStringLiteral("wcdf.tmp"));
    if (leftMode != 0)
        QVERIFY(writeFile(left, "psk=harbour\r\n", mode_t(leftMode)));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), workDir->path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), workDir->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("AIS_UPDATER_PORTS"), QString());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(workDir->path());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(AIS_UPDATER_BINARY), { QStringLiteral("-platform"), QStringLiteral("offscreen") });
    QVERIFY(program.waitForStarted(kProgramBoundMs));

    // The handlers are in place before the dialog writes its first line.
    const QString log = workDir->filePath(QStringLiteral("marvanelog.txt"));
    QVERIFY2(QTest::qWaitFor([&] { return contentsOf(log).contains("Configuration file key:"); }, kProgramBoundMs),
             contentsOf(log).constData());
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(kProgramBoundMs));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 128 + signal);
    QCOMPARE(QFileInfo::exists(left), leftMode != 0 && !leftRemoved);
    QCOMPARE(contentsOf(log).contains("Prepared configuration left by an earlier run removed: wcdf.tmp"), leftRemoved);
}

AIS_TEST_CLASS(TestProgramEnd)
#include "test_programend.moc"
