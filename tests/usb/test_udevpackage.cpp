// The udev rule in the Debian package this build makes: where it lies, and what
// the package's maintainer scripts do with udev. They run here against a
// stand-in udevadm that writes down how it was called (or none at all, as in a
// container), since the machine's own udev is no test's to reload. A real
// dpkg then installs the package into a folder of the test's own.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kPackageBoundMs = 300000;
constexpr int kScriptBoundMs = 30000;
const QString kRulePath = QStringLiteral("./usr/lib/udev/rules.d/70-ais-updater.rules");

struct Ran
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Ran run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
        int boundMs = kScriptBoundMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Ran ran;
    ran.finished = process.waitForFinished(boundMs);
    if (!ran.finished) {
        process.kill();
        process.waitForFinished(boundMs);
    }
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// What a stand-in udevadm answers: udevd running or not, a reload refused.
enum class Udev { Missing, NotRunning, Running, RefusesReload };

} // namespace

Q_DECLARE_METATYPE(Udev)

class TestUdevPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ruleInThePackage();
    void maintainerScripts_data();
    void maintainerScripts();
    void postinstWithTheSystemsUdevadm();
    void dpkgInstallsIntoAnotherRoot();

private:
    bool makeStandIn(const QString &bin, Udev udev) const;
    // The environment of a maintainer script run with the stand-in udevadm.
    QProcessEnvironment scriptEnvironment(const QString &bin, const QString &calls) const;

    QTemporaryDir work;
    QString package;
    QString control;
};

// CPack of this build's settings, its maintainer scripts and its control
// fields, packs what the build installs under /usr. The files are installed
// first rather than by CPack itself, whose step before it checks every target
// of the build tree (a minute and more on a loaded machine).
void TestUdevPackage::initTestCase()
{
    QVERIFY(work.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
        QSKIP("dpkg-deb is missing: not a Debian system");
    const QString staged = work.filePath(QStringLiteral("staged"));
    const Ran installed = run(QStringLiteral(AIS_CMAKE_COMMAND),
                              { QStringLiteral("--install"), QStringLiteral(AIS_BUILD_DIR), QStringLiteral("--prefix"),
                                staged + QStringLiteral("/usr") },
                              QProcessEnvironment::systemEnvironment(), kPackageBoundMs);
    QVERIFY2(installed.exitCode == 0, (installed.out + installed.err).constData());
    const QString packages = work.filePath(QStringLiteral("package"));
    const Ran packed
        = run(QStringLiteral(AIS_CPACK_COMMAND),
              { QStringLiteral("--config"), QStringLiteral(AIS_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                packages, QStringLiteral("-D"), QStringLiteral("CPACK_INSTALL_CMAKE_PROJECTS="), QStringLiteral("-D"),
                QStringLiteral("CPACK_INSTALLED_DIRECTORIES=") + staged + QStringLiteral(";.") },
              QProcessEnvironment::systemEnvironment(), kPackageBoundMs);
    QVERIFY2(packed.exitCode == 0, (packed.out + packed.err).constData());
    const QStringList debs = QDir(packages).entryList({ QStringLiteral("*.deb") }, QDir::Files);
    QCOMPARE(debs.size(), 1);
    package = QDir(packages).filePath(debs.first());
    control = work.filePath(QStringLiteral("control"));
    const Ran extracted = run(QStringLiteral("dpkg-deb"), { QStringLiteral("--control"), package, control },
                              QProcessEnvironment::systemEnvironment());
    QVERIFY2(extracted.exitCode == 0, extracted.err.constData());
}

// /usr/lib/udev/rules.d, readable by all, written by root only.
void TestUdevPackage::ruleInThePackage()
{
    const Ran contents = run(QStringLiteral("dpkg-deb"), { QStringLiteral("--contents"), package },
                             QProcessEnvironment::systemEnvironment());
    QCOMPARE(contents.exitCode, 0);
    QByteArray ruleLine;
    for (const QByteArray &line : contents.out.split('\n')) {
        if (line.endsWith(kRulePath.toUtf8()))
            ruleLine = line;
    }
    QVERIFY2(ruleLine.startsWith("-rw-r--r-- root/root"), contents.out.constData());
    for (const char *script : { "postinst", "postrm" }) {
        const QFileInfo info(QDir(control).filePath(QString::fromLatin1(script)));
        QVERIFY2(info.isFile() && info.isExecutable(), script);
    }
}

// A folder with a stand-in udevadm that writes down its calls, or none.
bool TestUdevPackage::makeStandIn(const QString &bin, Udev udev) const
{
    if (!QDir().mkpath(bin))
        return false;
    if (udev == Udev::Missing)
        return true;
    const QByteArray ping = udev == Udev::NotRunning ? "1" : "0";
    const QByteArray reload = udev == Udev::RefusesReload ? "1" : "0";
    return writeExecutable(bin + QStringLiteral("/udevadm"),
                           "#!/bin/sh\necho \"$*\" >> \"$AIS_UDEVADM_CALLS\"\ncase \"$*\" in\n"
                           "  \"control --ping\"*) exit "
                               + ping
                               + " ;;\n"
                                 "  \"control --reload\"*) exit "
                               + reload + " ;;\nesac\nexit 0\n");
}

QProcessEnvironment TestUdevPackage::scriptEnvironment(const QString &bin, const QString &calls) const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), bin);
    environment.insert(QStringLiteral("AIS_UDEVADM_CALLS"), calls);
    return environment;
}

void TestUdevPackage::maintainerScripts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<Udev>("udev");
    QTest::addColumn<bool>("otherRoot"); // DPKG_ROOT set: installed into another root
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("warns");

    const QString ping = QStringLiteral("control --ping --timeout=5");
    const QString reload = QStringLiteral("control --reload");
    const QString postinst = QStringLiteral("postinst");
    const QString postrm = QStringLiteral("postrm");
    const QString configure = QStringLiteral("configure");
    QTest::newRow("installed, no udev (a container)")
        << postinst << configure << Udev::Missing << false << QStringList() << false;
    QTest::newRow("installed, udev not running")
        << postinst << configure << Udev::NotRunning << false << QStringList { ping } << false;
    QTest::newRow("installed, udev running")
        << postinst << configure << Udev::Running << false
        << QStringList { ping, reload,
                         QStringLiteral(
                             "trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID=3a7d"),
                         QStringLiteral(
                             "trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID=0483") }
        << false;
    QTest::newRow("installed, udev refuses the reload")
        << postinst << configure << Udev::RefusesReload << false << QStringList { ping, reload } << true;
    QTest::newRow("installed into another root")
        << postinst << configure << Udev::Running << true << QStringList() << false;
    QTest::newRow("upgrade aborted") << postinst << QStringLiteral("abort-upgrade") << Udev::Running << false
                                     << QStringList() << false;
    QTest::newRow("removed, udev running")
        << postrm << QStringLiteral("remove") << Udev::Running << false << QStringList { ping, reload } << false;
    QTest::newRow("removed, no udev") << postrm << QStringLiteral("remove") << Udev::Missing << false << QStringList()
                                      << false;
    QTest::newRow("purged") << postrm << QStringLiteral("purge") << Udev::Running << false << QStringList() << false;
}

// Every road ends in success: a package install never fails for udev.
void TestUdevPackage::maintainerScripts()
{
    QFETCH(QString, script);
    QFETCH(QString, argument);
    QFETCH(Udev, udev);
    QFETCH(bool, otherRoot);
    QFETCH(QStringList, calls);
    QFETCH(bool, warns);
    const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString bin = work.filePath(QStringLiteral("bin-") + tag);
    QVERIFY(makeStandIn(bin, udev));
    const QString callLog = work.filePath(QStringLiteral("calls-") + tag);
    QProcessEnvironment environment = scriptEnvironment(bin, callLog);
    if (otherRoot)
        environment.insert(QStringLiteral("DPKG_ROOT"), work.filePath(QStringLiteral("root")));

    const Ran ran = run(QStringLiteral("/bin/sh"), { QDir(control).filePath(script), argument }, environment);

    QVERIFY(ran.finished);
    QCOMPARE(ran.exitCode, 0);
    QFile written(callLog);
    const QString made = written.open(QIODevice::ReadOnly) ? QString::fromUtf8(written.readAll()) : QString();
    QCOMPARE(made.split(QLatin1Char('\n'), Qt::SkipEmptyParts), calls);
    QCOMPARE(ran.err.contains("plug the AIS transceiver in again"), warns);
}

// The system's own udevadm where udevd does not run (CI, a container): the
// script ends at once and well.
void TestUdevPackage::postinstWithTheSystemsUdevadm()
{
    if (QStandardPaths::findExecutable(QStringLiteral("udevadm")).isEmpty())
        QSKIP("udevadm is missing: install udev (scripts/common.sh does)");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    const Ran ran
        = run(QStringLiteral("/bin/sh"),
              { QDir(control).filePath(QStringLiteral("postinst")), QStringLiteral("configure") }, environment);
    QVERIFY(ran.finished);
    QCOMPARE(ran.exitCode, 0);
}

// dpkg itself, into a root of the test's own with its own package database:
// the rule lands in the root's rules folder, and the machine's udev is left
// alone (the script runs outside the root, told of it by DPKG_ROOT).
void TestUdevPackage::dpkgInstallsIntoAnotherRoot()
{
    const QString root = work.filePath(QStringLiteral("dpkg-root"));
    const QString database = root + QStringLiteral("/var/lib/dpkg");
    for (const char *folder : { "info", "updates", "triggers" })
        QVERIFY(QDir().mkpath(database + QLatin1Char('/') + QLatin1String(folder)));
    for (const char *file : { "status", "available" }) {
        QFile empty(database + QLatin1Char('/') + QLatin1String(file));
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    const QString bin = work.filePath(QStringLiteral("bin-dpkg"));
    QVERIFY(makeStandIn(bin, Udev::Running));
    const QString callLog = work.filePath(QStringLiteral("calls-dpkg"));
    QProcessEnvironment environment = scriptEnvironment(bin, callLog);
    environment.insert(QStringLiteral("PATH"),
                       environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin"));

    const Ran ran = run(QStringLiteral("dpkg"),
                        { QStringLiteral("--root=") + root, QStringLiteral("--log=/dev/null"),
                          QStringLiteral("--force-script-chrootless"), QStringLiteral("--force-not-root"),
                          QStringLiteral("--force-depends"), QStringLiteral("--install"), package },
                        environment, kPackageBoundMs);

    QVERIFY2(ran.finished && ran.exitCode == 0, (ran.out + ran.err).constData());
    QVERIFY(QFileInfo(root + QStringLiteral("/usr/lib/udev/rules.d/70-ais-updater.rules")).isFile());
    QVERIFY(QFileInfo(root + QStringLiteral("/usr/bin/ais-updater")).isExecutable());
    QVERIFY(!QFile::exists(callLog));
}

QTEST_GUILESS_MAIN(TestUdevPackage)
#include "test_udevpackage.moc"
