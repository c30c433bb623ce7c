// The updater's command line: its own options, Qt's options left to the
// application object, and everything else refused with the usage and exit
// status 2 before a window is opened. The real program is run too, where a
// mistyped option once opened a window that waited for ever, and an unknown
// one without a display stopped in Qt's platform plugin.

#include "app/commandline.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(CommandLineAction)

namespace {

// Long enough for the program to start and answer on a loaded machine under
// the sanitizers; a program that opens its window instead is stopped then.
constexpr int kProgramBoundMs = 30000;

// The values a command line set, in the test's own words.
QString valuesSet(const CommandLine &line)
{
    QStringList words;
    if (line.unattended)
        words << QStringLiteral("unattended");
    if (line.json)
        words << QStringLiteral("json");
    if (!line.recordFile.isEmpty())
        words << QStringLiteral("record=") + line.recordFile;
    if (!line.pinnedPort.isEmpty())
        words << QStringLiteral("port=") + line.pinnedPort;
    if (!line.bundleFolder.isEmpty())
        words << QStringLiteral("bundle=") + line.bundleFolder;
    return words.join(QLatin1Char(' '));
}

QStringList words(const char *line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void realProgramRefuses_data();
    void realProgramRefuses();
};

void TestCommandLine::reading_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLineAction>("action");
    QTest::addColumn<QString>("said"); // the values set, or for a misuse a piece of the problem

    using A = CommandLineAction;
    QTest::newRow("nothing") << QStringList() << A::Run << QString();
    QTest::newRow("an unattended run as a bench runs it")
        << words("--unattended --json --port /dev/ttyUSB0 --record wire.txt -platform offscreen") << A::Run
        << QStringLiteral("unattended json record=wire.txt port=/dev/ttyUSB0");
    QTest::newRow("Qt's platform option") << words("-platform offscreen") << A::Run << QString();
    QTest::newRow("Qt's platform option with two dashes") << words("--platform offscreen") << A::Run << QString();
    QTest::newRow("Qt's style with its value after =") << words("-style=fusion") << A::Run << QString();
    QTest::newRow("Qt's switches") << words("-reverse -widgetcount") << A::Run << QString();
    QTest::newRow("what an older macOS Finder adds") << words("-psn_0_1234567") << A::Run << QString();
    QTest::newRow("a value of ours that looks like Qt's option")
        << words("--record -style") << A::Run << QStringLiteral("record=-style");
    QTest::newRow("help") << words("--help") << A::Help << QString();
    QTest::newRow("help with Qt's options") << words("--help-all") << A::Help << QString();
    QTest::newRow("version") << words("-v") << A::Version << QString();
    QTest::newRow("port listing") << words("--list-ports -platform offscreen") << A::ListPorts << QString();

    QTest::newRow("--unattended mistyped")
        << words("--unatended -platform offscreen") << A::Misuse << QStringLiteral("unatended");
    QTest::newRow("unknown option") << words("--bogus") << A::Misuse << QStringLiteral("bogus");
    QTest::newRow("unknown option with one dash") << words("-bogus") << A::Misuse << QStringLiteral("'bogus'");
    QTest::newRow("an argument") << words("UpdateFiles") << A::Misuse << QStringLiteral("\"UpdateFiles\"");
    QTest::newRow("an argument after Qt's option and its value")
        << words("-platform offscreen extra") << A::Misuse << QStringLiteral("\"extra\"");
    QTest::newRow("Qt's platform written with =, which Qt does not read")
        << words("-platform=offscreen") << A::Misuse << QStringLiteral("'platform'");
    QTest::newRow("port without its name") << words("--port") << A::Misuse << QStringLiteral("--port");
    QTest::newRow("--json without --unattended")
        << words("--json") << A::Misuse << QStringLiteral("--json needs --unattended");
    QTest::newRow("an unknown option beside --help") << words("--help --bogus") << A::Misuse << QStringLiteral("bogus");
}

void TestCommandLine::reading()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLineAction, action);
    QFETCH(QString, said);

    const CommandLineReading reading = readCommandLine(QStringList { QStringLiteral("ais-updater") } + arguments);
    QCOMPARE(reading.action, action);
    if (action == CommandLineAction::Misuse)
        QVERIFY2(reading.problem.contains(said), qPrintable(reading.problem));
    else
        QCOMPARE(valuesSet(reading.line), said);
}

void TestCommandLine::realProgramRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: none, and no display either

    QTest::newRow("--unattended mistyped, offscreen") << words("--unatended") << QStringLiteral("offscreen");
    QTest::newRow("unknown option without a display") << words("--bogus") << QString();
    QTest::newRow("an argument beside Qt's option") << words("-platform offscreen extra") << QString();
}

void TestCommandLine::realProgramRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);

    // Where a program that opens its window anyway writes its log and settings.
    const QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QLatin1String(name));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("TMPDIR"), work.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("AIS_UPDATER_PORTS"), QString());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(work.path());
    program.start(QStringLiteral(AIS_UPDATER_BINARY), arguments);
    const bool ended = program.waitForFinished(kProgramBoundMs);
    if (!ended) {
        program.kill();
        program.waitForFinished(kProgramBoundMs);
    }
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(ended, "the program opened its window instead of refusing the command line");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(err.startsWith("ais-updater: "), err.constData());
    QVERIFY2(err.contains("\nUsage: ais-updater "), err.constData());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("marvanelog.txt"))));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
