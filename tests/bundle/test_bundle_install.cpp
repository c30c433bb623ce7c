// Installs the build into a staging folder, as a package would lay it out, and
// runs both programs from there.

#include "tests/support/configfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Bound on the whole `cmake --install` run in initTestCase, in milliseconds: two minutes, far
// above the single-program bound below.
constexpr int kInstallBoundMs = 120000;
// Long enough for the program to start and answer under the sanitizers on a
// loaded machine; an updater without --version opens its window instead and
// is stopped after this.
constexpr int kProgramBoundMs = 30000;

// What runProgram learned about one run. `ended` is false when the program outlived
// kProgramBoundMs and was killed. `exit` is -1 unless the program exited normally, so a killed or
// crashed run can never pass a comparison with 0 or 1.
struct Finished
{
    bool ended = false;
    int exit = -1;
    QByteArray out;
    QByteArray err;
};

Finished runProgram(const QString &program, const QStringList &arguments)
{
    // Each call has its own QProcess, so no state is carried from one run to the next.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a program that builds Qt GUI objects start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished finished;
    // waitForFinished also returns false when the program could not be started, so a missing
    // binary shows up as `ended == false` as well.
    finished.ended = process.waitForFinished(kProgramBoundMs);
    if (!finished.ended) {
        // After a kill the second wait lets QProcess collect the exit, so exitStatus() below reads
        // CrashExit and `exit` becomes -1.
        process.kill();
        process.waitForFinished(kProgramBoundMs);
    }
    finished.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Output is read only after the process ends; QProcess keeps both channels buffered until
    // then.
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // The parent folders are created first. The `&&` chain stops at the first failure, and
    // comparing the written count with the size treats a short write as a failure.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(contents) == contents.size();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty array, so the caller's comparisons fail instead
    // of the test crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What gzip would give back; empty when it cannot.
QByteArray gunzipped(const QString &path)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), { QStringLiteral("-dc"), path });
    // A timeout, a crash or a nonzero exit from gzip (for example on a corrupt stream) all give
    // the same empty result.
    if (!gzip.waitForFinished(kProgramBoundMs) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
        return QByteArray();
    return gzip.readAllStandardOutput();
}

// The long options a program's --help names ("--record", ...).
QStringList longOptions(const QByteArray &help)
{
    QStringList options;
    // The lookbehind keeps a match from starting inside a word or after another hyphen, so
    // "foo--bar" names nothing. The tail takes in inner hyphens, so "--record-file" is one option.
    // Only names that start with a lowercase letter are matched.
    const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
    QRegularExpressionMatchIterator matches = option.globalMatch(QString::fromUtf8(help));
    while (matches.hasNext()) {
        const QString name = matches.next().captured();
        // Duplicates are dropped and first-seen order is kept, so "--json ... --help ... --json"
        // gives ["--json", "--help"].
        if (!options.contains(name))
            options << name;
    }
    return options;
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
    void gzippedAsDebianWants_data();
    void gzippedAsDebianWants();
    void manualPageNamesEveryOption_data();
    void manualPageNamesEveryOption();
    void changelogOfThisVersion();

private:
    // Maps a path relative to the install prefix into the staging folder, for example
    // "bin/ais-bundle" to "<staging>/bin/ais-bundle".
    QString installed(const QString &relative) const { return QDir(staging.path()).filePath(relative); }

    // Removed when the test object is destroyed, so the install stays in place for every slot of
    // the run.
    QTemporaryDir staging;
};

void TestBundleInstall::initTestCase()
{
    // Runs once, before every other slot, and all of them read from the staging install; if this
    // fails, QtTest runs none of the test functions.
    QVERIFY(staging.isValid());
    QProcess install;
    // Merged channels put cmake's errors and messages into one log, which becomes the failure
    // message.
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

    // The `executable` column is checked both ways: only the two programs may carry the executable
    // bit, and no data file may have it.
    QTest::newRow("updater") << QStringLiteral("bin/ais-updater") << true;
    QTest::newRow("bundle tool") << QStringLiteral("bin/ais-bundle") << true;
    QTest::newRow("desktop entry") << QStringLiteral("share/applications/ais-updater.desktop") << false;
    QTest::newRow("copyright") << QStringLiteral("share/doc/ais-updater/copyright") << false;
    QTest::newRow("changelog") << QStringLiteral("share/doc/ais-updater/changelog.gz") << false;
    QTest::newRow("README") << QStringLiteral("share/doc/ais-updater/README.md.gz") << false;
    QTest::newRow("updater's manual page") << QStringLiteral("share/man/man1/ais-updater.1.gz") << false;
    QTest::newRow("bundle tool's manual page") << QStringLiteral("share/man/man1/ais-bundle.1.gz") << false;
    QTest::newRow("udev rule") << QStringLiteral("lib/udev/rules.d/70-ais-updater.rules") << false;
    // One row per raster icon size, each named by its size, for example
    // "share/icons/hicolor/48x48/apps/ais-updater.png".
    for (const char *size : { "16x16", "32x32", "48x48", "128x128", "256x256" })
        QTest::newRow(size) << QStringLiteral("share/icons/hicolor/%1/apps/ais-updater.png").arg(QLatin1String(size))
                            << false;
    QTest::newRow("scalable icon") << QStringLiteral("share/icons/hicolor/scalable/apps/ais-updater.svg") << false;
}

void TestBundleInstall::installedFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, executable);

    const QFileInfo info(installed(file));
    // isFile() is false for a missing path and for a folder, so both fail here with the path
    // shown.
    QVERIFY2(info.isFile(), qPrintable(file));
    QCOMPARE(info.isExecutable(), executable);
}

// The menu starts the installed program by name and shows the installed icon.
void TestBundleInstall::desktopEntry()
{
    const QByteArrayList lines
        = contentsOf(installed(QStringLiteral("share/applications/ais-updater.desktop"))).split('\n');
    // lines.value(0) gives an empty array for an empty or missing file, so the comparison fails
    // instead of indexing out of range.
    QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
    // contains() compares whole lines, so for example "Exec=ais-updater %U" would not satisfy
    // "Exec=ais-updater".
    for (const char *line : { "Type=Application", "Exec=ais-updater", "Icon=ais-updater", "Terminal=false" })
        QVERIFY2(lines.contains(line), line);
}

void TestBundleInstall::bundleToolHelp()
{
    const Finished help = runProgram(installed(QStringLiteral("bin/ais-bundle")), { QStringLiteral("--help") });
    QVERIFY(help.ended);
    QCOMPARE(help.exit, 0);
    // The usage line of the make-cfg command must appear word for word in the help.
    QVERIFY2(help.out.contains("make-cfg SETTINGS.txt OUT.cfg --part-number N"), help.out.constData());
}

void TestBundleInstall::bundleToolChecks_data()
{
    QTest::addColumn<QByteArray>("modemConfig");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QByteArray>("said");

    // The two rows differ only in the part number passed to ConfigFiles::cfgFile; the setting rows
    // are the same. The expected exit codes are 0 and 1.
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

    // A fresh folder for each data row, removed when the row ends.
    const QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    const QDir root(bundle.path());
    // The bundle holds a firmware image under UpdateFiles/modem_firmware and the row's
    // configuration under UpdateFiles/modem_cfg/modem.cfg.
    QVERIFY(writeFile(root.filePath(QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img")), "image"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("UpdateFiles/modem_cfg/modem.cfg")), modemConfig));

    const Finished check
        = runProgram(installed(QStringLiteral("bin/ais-bundle")), { QStringLiteral("check"), bundle.path() });
    QVERIFY(check.ended);
    QCOMPARE(check.exit, exitStatus);
    // The expected text is searched on standard output only; standard error is not checked.
    QVERIFY2(check.out.contains(said), check.out.constData());
}

void TestBundleInstall::updaterVersion()
{
    const Finished version = runProgram(installed(QStringLiteral("bin/ais-updater")), { QStringLiteral("--version") });
    // An updater that opens its window instead is stopped after the bound: a fault.
    QVERIFY2(version.ended, "ais-updater opened its window instead of answering --version");
    QCOMPARE(version.exit, 0);
    // Only a substring is required here; packageVersion compares the bundle tool's full --version
    // line.
    QVERIFY2(version.out.contains("200200"), version.out.constData());
}

// Where a Debian package's copyright file lies, in the machine-readable form.
void TestBundleInstall::copyrightFile()
{
    const QByteArrayList lines = contentsOf(installed(QStringLiteral("share/doc/ais-updater/copyright"))).split('\n');
    // The first line must be exactly the format declaration; anything before it fails the
    // comparison.
    QCOMPARE(lines.value(0), QByteArray("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    QVERIFY(lines.contains("Upstream-Name: ais-updater"));
    QVERIFY(lines.contains("Upstream-Contact: ais-updater maintainers <ais-updater@example.org>"));
    QVERIFY(lines.contains("Files: *"));
    // Every library the programs are linked with, and its licence.
    for (const char *line : { " Qt 5 (Core, Gui, Widgets, SerialPort): LGPL-3.", " libsodium: ISC.",
                              " The compiler's runtime (libstdc++, libgcc_s): GPL-3+ with GCC-exception-3.1.",
                              "License: LGPL-3", "License: ISC", "License: GPL-3+ with GCC-exception-3.1" })
        QVERIFY2(lines.contains(line), line);
}

// The package this build makes carries the version the programs give, not a
// spelling of its own. Read from the package settings CMake wrote, so that
// the check does not make the package.
void TestBundleInstall::packageVersion()
{
    // The path is joined at compile time from the AIS_BUILD_DIR macro, so the settings file from
    // the build this test was compiled for is read.
    const QByteArrayList lines = contentsOf(QStringLiteral(AIS_BUILD_DIR "/CPackConfig.cmake")).split('\n');
    QVERIFY(lines.contains("set(CPACK_PACKAGE_VERSION \"200200.01.00.02\")"));
    const Finished version = runProgram(installed(QStringLiteral("bin/ais-bundle")), { QStringLiteral("--version") });
    QVERIFY(version.ended);
    // An exact comparison: the name, one space, the version and a single newline, with nothing
    // more on standard output.
    QCOMPARE(version.out, QByteArray("ais-bundle 200200.01.00.02\n"));
}

void TestBundleInstall::gzippedAsDebianWants_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("changelog") << QStringLiteral("share/doc/ais-updater/changelog.gz");
    QTest::newRow("README") << QStringLiteral("share/doc/ais-updater/README.md.gz");
    QTest::newRow("updater's manual page") << QStringLiteral("share/man/man1/ais-updater.1.gz");
    QTest::newRow("bundle tool's manual page") << QStringLiteral("share/man/man1/ais-bundle.1.gz");
}

// gzip -9n: the best compression, and neither the file's name nor its time
// in the header, so that one text always gives the same package.
void TestBundleInstall::gzippedAsDebianWants()
{
    QFETCH(QString, file);

    const QByteArray bytes = contentsOf(installed(file));
    // A gzip header is ten bytes, so this check also keeps at(3), mid(4, 4) and at(8) inside the
    // data.
    QVERIFY2(bytes.size() > 10, qPrintable(file));
    // The fixed signature and compression-method bytes that open every gzip stream, as the gzip
    // format defines them.
    QCOMPARE(bytes.left(3), QByteArray("\x1f\x8b\x08"));
    const int nameFlag = 0x08;
    // The flag byte at offset 3 must not have the bit that means an original file name follows the
    // header.
    QCOMPARE(bytes.at(3) & nameFlag, 0);
    // Offsets 4 to 7 are the header's modification-time field; zero means no time was stored.
    QCOMPARE(bytes.mid(4, 4), QByteArray(4, '\0')); // no time
    // Offset 8 is the header's extra-flags byte.
    QCOMPARE(int(bytes.at(8)), 2); // the best compression
    // A header check alone would pass a truncated file; gzip must decode the whole stream to give
    // anything back.
    QVERIFY(!gunzipped(installed(file)).isEmpty());
}

void TestBundleInstall::manualPageNamesEveryOption_data()
{
    QTest::addColumn<QString>("program");

    QTest::newRow("ais-updater") << QStringLiteral("ais-updater");
    QTest::newRow("ais-bundle") << QStringLiteral("ais-bundle");
}

// A page written by hand falls behind the program's options unless something
// tells: every option --help names is on the page (as troff writes "\-\-").
void TestBundleInstall::manualPageNamesEveryOption()
{
    QFETCH(QString, program);

    // Both programs must answer --help promptly and with exit 0; the updater would otherwise hit
    // the bound.
    const Finished help = runProgram(installed(QStringLiteral("bin/") + program), { QStringLiteral("--help") });
    QVERIFY(help.ended);
    QCOMPARE(help.exit, 0);
    const QStringList options = longOptions(help.out);
    // The list is checked for "--help" so that an empty or unparsable help text cannot pass the
    // loop below with nothing to check.
    QVERIFY2(options.contains(QStringLiteral("--help")), help.out.constData());
    const QByteArray page
        = gunzipped(installed(QStringLiteral("share/man/man1/%1.1.gz").arg(program))).replace("\\-", "-");
    // The page name is upper-cased, for example ".TH AIS-BUNDLE 1 " for "ais-bundle".
    QVERIFY(page.startsWith(".TH " + program.toUpper().toUtf8() + " 1 "));
    // Both pages must carry the updater's name and version in their header, the bundle tool's page
    // included.
    QVERIFY2(page.contains(" \"ais-updater 200200.01.00.02\" "), page.left(200).constData());
    for (const QString &option : options)
        QVERIFY2(page.contains(option.toUtf8()), qPrintable(option));
}

// The package's changelog opens with the version it carries: a new version
// needs its own entry.
void TestBundleInstall::changelogOfThisVersion()
{
    // A changelog that gzip cannot read gives no lines, and the first comparison below then fails.
    const QByteArrayList lines = gunzipped(installed(QStringLiteral("share/doc/ais-updater/changelog.gz"))).split('\n');
    QCOMPARE(lines.value(0), QByteArray("ais-updater (200200.01.00.02) unstable; urgency=medium"));
    // Debian's trailer line format: one space, two hyphens, the maintainer, then two spaces before
    // the date.
    QVERIFY(lines.contains(" -- ais-updater maintainers <ais-updater@example.org>  Sun, 13 Dec 2026 19:47:03 +0000"));
}

QTEST_GUILESS_MAIN(TestBundleInstall)
#include "test_bundle_install.moc"
