// Installs the build into a staging folder, as a package would lay it out, and
// runs both programs from there.

#include "tests/support/configfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kInstallBoundMs = 120000;
// Long enough for the program to start and answer under the sanitizers on a
// loaded machine; an updater without --version opens its window instead and
// is stopped after this.
constexpr int kProgramBoundMs = 30000;

struct Finished
{
    bool ended = false;
    int exit = -1;
    QByteArray out;
    QByteArray err;
};

Finished runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished finished;
    finished.ended = process.waitForFinished(kProgramBoundMs);
    if (!finished.ended) {
        process.kill();
        process.waitForFinished(kProgramBoundMs);
    }
    finished.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(contents) == contents.size();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestBundleInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntry();
    void bundleToolHelp();
    void bundleToolChecks_data();
    void bundleToolChecks();
    void updaterVersion();
    void copyrightFile();
    void packageVersion();

private:
    QString installed(const QString &relative) const { return QDir(staging.path()).filePath(relative); }

    QTemporaryDir staging;
};

void TestBundleInstall::initTestCase()
{
    QVERIFY(staging.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(
        QStringLiteral(AIS_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(AIS_BUILD_DIR), QStringLiteral("--prefix"), staging.path() });
    QVERIFY(install.waitForFinished(kInstallBoundMs));
    const QByteArray log = install.readAll();
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, log.constData());
}

void TestBundleInstall::installedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("executable");

    QTest::newRow("updater") << QStringLiteral("bin/ais-updater") << true;
    QTest::newRow("bundle tool") << QStringLiteral("bin/ais-bundle") << true;
    QTest::newRow("desktop entry") << QStringLiteral("share/applications/ais-updater.desktop") << false;
    QTest::newRow("copyright") << QStringLiteral("share/doc/ais-updater/copyright") << false;
    QTest::newRow("udev rule") << QStringLiteral("lib/udev/rules.d/70-ais-updater.rules") << false;
    for (const char *size : { "16x16", "32x32", "48x48" })
        QTest::newRow(size) << QStringLiteral("share/icons/hicolor/%1/apps/ais-updater.png").arg(QLatin1String(size))
                            << false;
}

void TestBundleInstall::installedFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, executable);

    const QFileInfo info(installed(file));
    QVERIFY2(info.isFile(), qPrintable(file));
    QCOMPARE(info.isExecutable(), executable);
}

// The menu starts the installed program by name and shows the installed icon.
void TestBundleInstall::desktopEntry()
{
    const QByteArrayList lines
        = contentsOf(installed(QStringLiteral("share/applications/ais-updater.desktop"))).split('\n');
    QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
    for (const char *line : { "Type=Application", "Exec=ais-updater", "Icon=ais-updater", "Terminal=false" })
        QVERIFY2(lines.contains(line), line);
}

void TestBundleInstall::bundleToolHelp()
{
    const Finished help = runProgram(installed(QStringLiteral("bin/ais-bundle")), { QStringLiteral("--help") });
    QVERIFY(help.ended);
    QCOMPARE(help.exit, 0);
    QVERIFY2(help.out.contains("make-cfg SETTINGS.txt OUT.cfg --part-number N"), help.out.constData());
}

void TestBundleInstall::bundleToolChecks_data()
{
    QTest::addColumn<QByteArray>("modemConfig");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("good bundle") << ConfigFiles::cfgFile("KX7730215548", { { "TXPOWER", "0", "48", "128", "1", "5" } })
                                 << 0 << QByteArray("No bundle fault.");
    QTest::newRow("foreign part number") << ConfigFiles::cfgFile("ZZ0000000001",
                                                                 { { "TXPOWER", "0", "48", "128", "1", "5" } })
                                         << 1 << QByteArray("made for part number ZZ0000000001");
}

void TestBundleInstall::bundleToolChecks()
{
    QFETCH(QByteArray, modemConfig);
    QFETCH(int, exitStatus);
    QFETCH(QByteArray, said);

    const QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    const QDir root(bundle.path());
    QVERIFY(writeFile(root.filePath(QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img")), "image"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("UpdateFiles/modem_cfg/modem.cfg")), modemConfig));

    const Finished check
        = runProgram(installed(QStringLiteral("bin/ais-bundle")), { QStringLiteral("check"), bundle.path() });
    QVERIFY(check.ended);
    QCOMPARE(check.exit, exitStatus);
    QVERIFY2(check.out.contains(said), check.out.constData());
}

void TestBundleInstall::updaterVersion()
{
    const Finished version = runProgram(installed(QStringLiteral("bin/ais-updater")), { QStringLiteral("--version") });
    // An updater that opens its window instead is stopped after the bound: a fault.
    QVERIFY2(version.ended, "ais-updater opened its window instead of answering --version");
    QCOMPARE(version.exit, 0);
    QVERIFY2(version.out.contains("200200"), version.out.constData());
}

// Where a Debian package's copyright file lies, in the machine-readable form.
void TestBundleInstall::copyrightFile()
{
    const QByteArrayList lines = contentsOf(installed(QStringLiteral("share/doc/ais-updater/copyright"))).split('\n');
    QCOMPARE(lines.value(0), QByteArray("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    QVERIFY(lines.contains("Upstream-Name: ais-updater"));
    QVERIFY(lines.contains("Files: *"));
}

// The package this build makes carries the version the programs give, not a
// spelling of its own. Read from the package settings CMake wrote, so that
// the check does not make the package.
void TestBundleInstall::packageVersion()
{
    const QByteArrayList lines = contentsOf(QStringLiteral(AIS_BUILD_DIR "/CPackConfig.cmake")).split('\n');
    QVERIFY(lines.contains("set(CPACK_PACKAGE_VERSION \"200200.01.00.02\")"));
    const Finished version = runProgram(installed(QStringLiteral("bin/ais-bundle")), { QStringLiteral("--version") });
    QVERIFY(version.ended);
    QCOMPARE(version.out, QByteArray("ais-bundle 200200.01.00.02\n"));
}

QTEST_GUILESS_MAIN(TestBundleInstall)
#include "test_bundle_install.moc"
