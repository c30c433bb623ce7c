// Why a transceiver port that is there cannot be opened, told to the user: the
// programs that hold it (from /proc, only those this user may look into, never
// this program itself), and the replug advice where the program's udev rule is
// installed and the port is a USB one it acts on. The port is an emulated USB
// terminal of the system's listing; the holder is this test program started
// again as a helper that opens the port (and locks it, as a second updater or
// a terminal program does).

#include "usbbed.h"

#include "link/portaccess.h"
#include "tests/support/ptypeer.h"
#include "tests/support/wizarddriver.h"
#include "wizard/wizardwaits.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bounds the wait for a helper's "holding" line and each of the two waits for its exit when a
// Holder is destroyed.
constexpr int kHelperBoundMs = 30000;
// How long the refused-port page may take to offer Next after detection starts.
constexpr int kDetectBoundMs = 30000;
// A helper left behind by a test that failed gives up on its own.
constexpr int kHelperLifeMs = 300000;

// Shared by main(), which recognises the helper call, and Holder::start(), which builds it.
const char kHoldOption[] = "--hold-port";
const char kLockOption[] = "--lock";
// The helper runs this same binary, so its process is listed under the test's own name.
const QString kHelperName = QStringLiteral("test_portaccess");

// Compared with the third line of the refused-port page; when the replug advice is shown, it comes
// before this text.
const QString kAccessAdvice
    = QStringLiteral("Either your user is not in the group that owns serial ports (usually \"dialout\"): add it with "
                     "\"sudo usermod -a -G dialout $USER\", then log out and in again. Or another program holds the "
                     "port: close it.");
// Ends in a space so that it joins kAccessAdvice as one line.
const QString kReplugAdvice = QStringLiteral("If the AIS device was plugged in before this updater was installed, "
                                             "unplug it, plug it in again and press Retry. ");

// The helper: holds the port open (and locked, as another updater does)
// until its standard input ends.
int holdPort(const char *port, bool lock)
{
    // With lock, TIOCEXCL puts the terminal in exclusive mode, so later opens by unprivileged
    // processes fail with EBUSY, and flock takes the lock another updater would take.
    const int fd = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || (lock && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0))) {
        std::perror(port);
        return 1;
    }
    // Holder::start() waits for this line, so the port is held before the test goes on; the flush
    // pushes it through the pipe at once.
    std::printf("holding\n");
    std::fflush(stdout);
    // Returns when standard input ends, which happens when Holder closes its write channel, or
    // after kHelperLifeMs; the port closes as the process exits.
    pollfd input { STDIN_FILENO, POLLIN, 0 };
    (void)::poll(&input, 1, kHelperLifeMs);
    return 0;
}

// A helper holding the port, ended when it goes out of scope.
class Holder
{
public:
    // True once the helper reports that it holds the port; false if it could not open or lock it
    // (its perror goes to the test's standard error) or said nothing within kHelperBoundMs.
    bool start(const QString &port, bool lock)
    {
        QStringList arguments { QString::fromLatin1(kHoldOption), port };
        if (lock)
            arguments << QString::fromLatin1(kLockOption);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), arguments);
        QByteArray said;
        // Output may come in pieces, so it is gathered until the whole line is there or a wait
        // fails.
        while (!said.contains("holding\n") && process.waitForReadyRead(kHelperBoundMs))
            said += process.readAllStandardOutput();
        return said.contains("holding\n");
    }
    ~Holder()
    {
        // Ends the helper's standard input, which ends its poll; it is killed only if it has not
        // exited within the bound.
        process.closeWriteChannel();
        if (!process.waitForFinished(kHelperBoundMs))
            process.kill();
        process.waitForFinished(kHelperBoundMs);
    }
    // QProcess gives 0 while no helper runs, so a Holder that was never started yields "process
    // 0".
    qint64 pid() const { return process.processId(); }

private:
    QProcess process;
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    // On failure the QVERIFY and QCOMPARE here mark the test failed and return from this helper
    // only.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// None: no rule file; Installed: the rule in the lib folder; Masked: that rule plus an empty file
// of the same name in the etc folder.
enum class Rule { None, Installed, Masked };

} // namespace

// Needed so that Rule and PortHolder can be QFETCH columns.
Q_DECLARE_METATYPE(Rule)
Q_DECLARE_METATYPE(PortHolder)

class TestPortAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void holders_data();
    void holders();
    void holdersDescribed_data();
    void holdersDescribed();
    void deviceRuleInstalled_data();
    void deviceRuleInstalled();
    void refusedPortPage_data();
    void refusedPortPage();

private:
    void placeRule(Rule rule);

    QStringList ruleFoldersBefore;
    std::unique_ptr<QTemporaryDir> scratch;
};

void TestPortAccess::initTestCase()
{
    // Saved so cleanup() can restore the folder list that each row replaces with scratch folders.
    ruleFoldersBefore = deviceRuleFolders();
    // Keeps QStandardPaths away from the user's own folders while the tests run.
    QStandardPaths::setTestModeEnabled(true);
}

void TestPortAccess::init()
{
    // Rows of refusedPortPage set it; it is unset here so that it cannot carry into the next row.
    qunsetenv("AIS_UPDATER_PORTS");
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    // deviceRuleFolders() hands back a modifiable list; etc comes first and lib second, the order
    // that placeRule and deviceRuleInstalled rely on.
    deviceRuleFolders()
        = QStringList { scratch->filePath(QStringLiteral("etc")), scratch->filePath(QStringLiteral("lib")) };
}

void TestPortAccess::cleanup()
{
    // Restores the folders before scratch, with any rule files in it, is deleted.
    deviceRuleFolders() = ruleFoldersBefore;
    scratch.reset();
}

// The packaged rule in the second folder; an empty one in the first masks it.
void TestPortAccess::placeRule(Rule rule)
{
    if (rule == Rule::None)
        return;
    writeFile(scratch->filePath(QStringLiteral("lib/70-ais-updater.rules")), "TAG+=\"uaccess\"\n");
    if (rule == Rule::Masked)
        writeFile(scratch->filePath(QStringLiteral("etc/70-ais-updater.rules")), QByteArray());
}

void TestPortAccess::holders_data()
{
    QTest::addColumn<int>("helpers");
    QTest::addColumn<bool>("heldHereToo");
    QTest::addColumn<bool>("askThroughTheNode"); // else through the terminal's own path

    QTest::newRow("nobody holds it") << 0 << false << true;
    QTest::newRow("another program holds it") << 1 << false << true;
    QTest::newRow("two other programs hold it") << 2 << false << true;
    QTest::newRow("only this program holds it") << 0 << true << true;
    QTest::newRow("another program beside this one") << 1 << true << true;
    QTest::newRow("asked by the terminal's own path") << 1 << false << false;
}

// The helpers open the port by its USB node; the terminal is the same file
// under any name.
void TestPortAccess::holders()
{
    QFETCH(int, helpers);
    QFETCH(bool, heldHereToo);
    QFETCH(bool, askThroughTheNode);
    UsbBed bed;
    PtyPeer terminal;
    QVERIFY(terminal.ok());
    bed.plugIn({ QStringLiteral("1-1.2"), 0x3a7d, 0x0a01, QStringLiteral("ttyACM40"), true },
               QString::fromStdString(terminal.path));
    const QString node = QStringLiteral("/dev/ttyACM40");
    // At most two helpers; each one is ended by its destructor when the row ends, after
    // portHolders has run.
    Holder holder[2];
    QList<qint64> expected;
    for (int i = 0; i < helpers; ++i) {
        QVERIFY(holder[i].start(node, false));
        expected << holder[i].pid();
    }
    // For the comparison below to hold, portHolders must list holders by ascending process id.
    std::sort(expected.begin(), expected.end());
    // This process opens the terminal too, yet it must not be among the holders.
    const int here = heldHereToo ? ::open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;

    // Asked through the USB node or through the terminal path, the answer must be the same, since
    // both name one file.
    const QList<PortHolder> found = portHolders(askThroughTheNode ? node : QString::fromStdString(terminal.path));
    if (here >= 0)
        ::close(here);

    QList<qint64> pids;
    for (const PortHolder &holder : found) {
        pids << holder.pid;
        // Every holder found must be a helper; with heldHereToo this shows that this process was
        // left out.
        QCOMPARE(holder.command, kHelperName);
    }
    QCOMPARE(pids, expected);
}

void TestPortAccess::holdersDescribed_data()
{
    QTest::addColumn<QList<PortHolder>>("holders");
    QTest::addColumn<QString>("described");

    QTest::newRow("none") << QList<PortHolder>() << QString();
    QTest::newRow("one") << QList<PortHolder> { { 4242, QStringLiteral("minicom") } }
                         << QStringLiteral("minicom (process 4242)");
    QTest::newRow("two") << QList<PortHolder> { { 612, QStringLiteral("ModemManager") },
                                                { 4250, QStringLiteral("screen") } }
                         << QStringLiteral("ModemManager (process 612), screen (process 4250)");
    QTest::newRow("name gone with the process")
        << QList<PortHolder> { { 7, QString() } } << QStringLiteral("a program (process 7)");
}

void TestPortAccess::holdersDescribed()
{
    QFETCH(QList<PortHolder>, holders);
    QFETCH(QString, described);

    QCOMPARE(describePortHolders(holders), described);
}

void TestPortAccess::deviceRuleInstalled_data()
{
    QTest::addColumn<QByteArray>("first"); // the rule in the first folder: "" none, "empty", "link", "text"
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("installed");

    QTest::newRow("nowhere") << QByteArray() << QByteArray() << false;
    QTest::newRow("packaged") << QByteArray() << QByteArray("text") << true;
    QTest::newRow("own copy in the first folder") << QByteArray("text") << QByteArray() << true;
    QTest::newRow("masked by an empty file") << QByteArray("empty") << QByteArray("text") << false;
    QTest::newRow("masked by a link to /dev/null") << QByteArray("link") << QByteArray("text") << false;
}

void TestPortAccess::deviceRuleInstalled()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, installed);
    const QStringList folders = deviceRuleFolders();
    // folders[0] gets first and folders[1] gets second; an empty kind writes nothing there.
    for (int i = 0; i < 2; ++i) {
        const QByteArray kind = i == 0 ? first : second;
        const QString rule = QDir(folders[i]).filePath(QStringLiteral("70-ais-updater.rules"));
        QVERIFY(QDir().mkpath(folders[i]));
        if (kind == "text")
            writeFile(rule, "TAG+=\"uaccess\"\n");
        else if (kind == "empty")
            writeFile(rule, QByteArray());
        else if (kind == "link")
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), rule));
    }

    // Qualified with :: because the slot of the same name would otherwise hide the free function.
    QCOMPARE(::deviceRuleInstalled(), installed);
}

void TestPortAccess::refusedPortPage_data()
{
    QTest::addColumn<bool>("heldByHelper"); // else locked by this program
    QTest::addColumn<Rule>("rule");
    QTest::addColumn<bool>("usbListing"); // else AIS_UPDATER_PORTS, without a location

    QTest::newRow("held by another program, no udev rule") << true << Rule::None << true;
    QTest::newRow("held by another program, udev rule installed") << true << Rule::Installed << true;
    QTest::newRow("held by this program, udev rule installed") << false << Rule::Installed << true;
    QTest::newRow("udev rule masked") << true << Rule::Masked << true;
    QTest::newRow("simulated port without a location, udev rule installed") << true << Rule::Installed << false;
}

// The page after detection gave up on a port that is there: who holds it, in
// the page and in the log, and whether plugging the device in again helps.
void TestPortAccess::refusedPortPage()
{
    QFETCH(bool, heldByHelper);
    QFETCH(Rule, rule);
    QFETCH(bool, usbListing);
    placeRule(rule);
    UsbBed bed;
    PtyPeer terminal;
    QVERIFY(terminal.ok());
    const QString terminalPath = QString::fromStdString(terminal.path);
    bed.plugIn({ QStringLiteral("1-1.2"), 0x3a7d, 0x0a01, QStringLiteral("ttyACM40"), true }, terminalPath);
    // With the USB listing the port is named by its node; otherwise it is the terminal path given
    // in AIS_UPDATER_PORTS, which carries no USB location.
    const QString port = usbListing ? QStringLiteral("/dev/ttyACM40") : terminalPath;
    if (!usbListing) {
        qputenv("AIS_UPDATER_PORTS", (terminalPath + QStringLiteral("=3A7D")).toUtf8());
        bed.passIoctlsOn(terminalPath);
    }
    Holder holder;
    // The helper locks the port as a second updater would. Without a helper, this process takes
    // the lock on its own end of the terminal, and since this program is never listed, the page
    // names no holder.
    if (heldByHelper)
        QVERIFY(holder.start(port, true));
    else
        QCOMPARE(::flock(terminal.slaveFd(), LOCK_EX | LOCK_NB), 0);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The dialog runs with its working folder and TMPDIR in work, where this image file lies.
    writeFile(work.filePath(QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img")),
              "AISIMG 140201.01.02.04\n");
    qputenv("TMPDIR", QFile::encodeName(work.path()));
    QVERIFY(QDir::setCurrent(work.path()));
    auto dialog = std::make_unique<Marvane>();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    WizardDriver wizard(*dialog);

    wizard.startDetection();
    // Called right after startDetection(), before the wait for Next.
    wizard.access.setDetectScansLeft(2);
    QVERIFY(QTest::qWaitFor([&] { return wizard.access.nextVisible(); }, kDetectBoundMs));

    QCOMPARE(wizard.access.title(), QStringLiteral("AIS device port cannot be opened"));
    // Built even when no helper runs, but used only where heldByHelper holds.
    const QString heldBy = QStringLiteral("%1 (process %2)").arg(kHelperName).arg(holder.pid());
    const QString refusal = QStringLiteral("The AIS device was found on ") + port
        + QStringLiteral(", but its port could not be opened: Device or resource busy.");
    QCOMPARE(wizard.access.subtitle(),
             heldByHelper ? refusal + QStringLiteral(" It is held by ") + heldBy + QLatin1Char('.') : refusal);
    // The replug advice appears only where the rule is installed and not masked, and the port came
    // from the USB listing.
    const bool replug = rule == Rule::Installed && usbListing;
    // value(2) gives an empty string when the page has fewer lines, so a missing line fails the
    // comparison instead of crashing.
    QCOMPARE(wizard.access.pageLines().value(2), (replug ? kReplugAdvice : QString()) + kAccessAdvice);
    QStringList lines { QStringLiteral("Reason: the port ") + port
                            + QStringLiteral(" cannot be opened: Device or resource busy"),
                        QStringLiteral("Detecting AIS - port cannot be opened") };
    // The holder line must come before the reason and the detection line.
    if (heldByHelper)
        lines.prepend(QStringLiteral("Port held by: ") + heldBy);
    QVERIFY2(wizard.loggedInOrder(lines), wizard.logForFailure());
    // Exactly once with a helper, and never without one.
    QCOMPARE(wizard.countLoggedStartingWith(QStringLiteral("Port held by: ")), heldByHelper ? 1 : 0);

    // The dialog goes first; then the working folder leaves work before work is removed at the end
    // of the row.
    dialog.reset();
    QDir::setCurrent(QDir::tempPath());
    qunsetenv("TMPDIR");
}

int main(int argc, char *argv[])
{
    // The helper call is handled before anything else, so helpers never build a QApplication or
    // run tests; --lock counts only as the third argument.
    if (argc >= 3 && std::strcmp(argv[1], kHoldOption) == 0)
        return holdPort(argv[2], argc >= 4 && std::strcmp(argv[3], kLockOption) == 0);
    // If this fails, no test runs and the program exits with 1.
    if (!runUnderPreload(argv))
        return 1;
    QApplication application(argc, argv);
    TestPortAccess test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_portaccess.moc"
