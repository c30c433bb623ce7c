// Damaged update files along the road against the simulated
// transceiver: modem images cut short or empty, protected files with a flipped
// byte, entries that are no plain files, files whose reading fails, and a
// prepared file that cannot be made. Each case ends on its page, with the log line that
// says why, and the device holds nothing wrong: no image claimed complete that
// it does not hold byte for byte, no setting from a rejected file, no scrambled
// bytes taken for a configuration.
//
// Every byte position of the protected files is flipped through the library
// readers (tests/modemcfg); the road runs a few representative ones.

#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include "preparedfile.h"
#include "sendcopy.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QtTest>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kModemFirmwareDir = QStringLiteral("UpdateFiles/modem_firmware/");
const QString kModemConfigDir = QStringLiteral("UpdateFiles/modem_cfg/");
const QString kWirelessFirmwareDir = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString kWirelessConfigDir = QStringLiteral("UpdateFiles/wireless_cfg/");
const QString kImageName = QStringLiteral("140201_01_02_04.img");
const QString kImagePath = kModemFirmwareDir + kImageName;
const QString kPreparedName = QStringLiteral("wcdf.tmp");

// A whole image, 20 blocks and a bit, whose header names a newer version than
// the simulated modem's.
const QByteArray kWholeImage = SimFixture::modemImage("140201.01.02.04", 20 * 1024 + 77);

const QList<QByteArrayList> kCfgRows = {
    { "MMSI", "0", "48", "128", "1", "235009802" },
    { "VESSEL NAME", "1", "16", "64", "0", "Sea Breeze II" },
};
const QByteArray kWirelessHeader = "wireless settings v3";
const QByteArray kWirelessBody = "ssid=harbour\nchannel=6\n";

QByteArray withByteFlipped(QByteArray bytes, int position)
{
    bytes[position] = static_cast<char>(bytes[position] ^ 0x01);
    return bytes;
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// XMODEM sends whole blocks of 1024 bytes, the last one filled with 0x1A: the
// device holds the file and then only that padding.
bool holdsExactly(const std::string &received, const QByteArray &file)
{
    const QByteArray bytes = QByteArray::fromStdString(received);
    const int blocks = (file.size() + 1023) / 1024;
    return bytes.size() == blocks * 1024 && bytes.startsWith(file)
        && bytes.mid(file.size()).count('\x1A') == bytes.size() - file.size();
}

// What stands under a file's name instead of the file.
enum class Stand { Directory, DanglingLink, Fifo, LinkToFifo, LinkToDevice, LinkToDirectory };

bool makeStand(Stand stand, const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    const QString elsewhere = QDir::current().absoluteFilePath(QStringLiteral("elsewhere"));
    switch (stand) {
    case Stand::Directory:
        return QDir().mkpath(path);
    case Stand::DanglingLink:
        return QFile::link(elsewhere + QStringLiteral("/missing"), path);
    case Stand::Fifo:
        return mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Stand::LinkToFifo:
        return QDir().mkpath(elsewhere)
            && (QFileInfo::exists(elsewhere + QStringLiteral("/fifo"))
                || mkfifo(QFile::encodeName(elsewhere + QStringLiteral("/fifo")).constData(), 0600) == 0)
            && QFile::link(elsewhere + QStringLiteral("/fifo"), path);
    case Stand::LinkToDevice:
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case Stand::LinkToDirectory:
        return QDir().mkpath(elsewhere) && QFile::link(elsewhere, path);
    }
    return false;
}

// The kernel serves this process's memory there: a plain file that opens and
// then fails every read at offset 0, as a bad sector or a dropped network
// share does. Permissions would not do: the tests may run as root.
const QString kUnreadableFile = QStringLiteral("/proc/self/mem");

bool runningAsRoot()
{
    return geteuid() == 0;
}

// A file-size limit of 0 makes every write to a file fail, as a full disk does;
// the signal it would send is ignored, so the write reports the error.
class NoFileGrowth
{
public:
    NoFileGrowth()
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        active = getrlimit(RLIMIT_FSIZE, &previous) == 0;
        rlimit none = previous;
        none.rlim_cur = 0;
        active = active && setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~NoFileGrowth()
    {
        if (active)
            setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    NoFileGrowth(const NoFileGrowth &) = delete;
    NoFileGrowth &operator=(const NoFileGrowth &) = delete;

    bool active = false;

private:
    rlimit previous {};
    void (*previousHandler)(int) = SIG_DFL;
};

} // namespace

Q_DECLARE_METATYPE(Stand)

class TestDamagedFiles : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modemImageCutShort_data();
    void modemImageCutShort();
    void modemImageShrinksWhileItIsSent();
    void cfgFileWithAFlippedByte_data();
    void cfgFileWithAFlippedByte();
    void protectedWirelessFileWithAFlippedByte_data();
    void protectedWirelessFileWithAFlippedByte();
    void noPlainFileUnderAnyName_data();
    void noPlainFileUnderAnyName();
    void modemFileThatCannotBeUsed_data();
    void modemFileThatCannotBeUsed();
    void wirelessFileWithNothingToSend_data();
    void wirelessFileWithNothingToSend();
    void fileWithoutReadPermission();
    void preparedFileCannotBeWritten_data();
    void preparedFileCannotBeWritten();
    void preparedFileInAReadOnlyDirectory();
    void somethingStandsWherePreparedFileGoes_data();
    void somethingStandsWherePreparedFileGoes();

private:
    bool startWith(const QMap<QString, QByteArray> &files) { return startRoad(SimFixture::fastOptions(), files); }
    // With no modem files in the bundle, detection leads through one modem
    // reset to the configuration search.
    bool reachConfigSearch();
    // An empty file at path, or one whose reading fails (a link to kUnreadableFile).
    bool placeFileWithNothingToGive(const QString &path, bool readingFails);
    void expectPreparedFileGone();
};

void TestDamagedFiles::initTestCase()
{
    // The sender traces every block; the operator log tells these cases apart.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestDamagedFiles::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
    // A file never taken waits out the whole answer window, ten times.
    limits.device.announcementAnswer = std::chrono::milliseconds(1500);
}

void TestDamagedFiles::cleanup()
{
    // A case may have taken the write permission of the working directory.
    QFile::setPermissions(sim->workDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    tearDown();
}

bool TestDamagedFiles::placeFileWithNothingToGive(const QString &path, bool readingFails)
{
    if (!readingFails)
        return sim->writeFile(path, QByteArray());
    return QDir().mkpath(QFileInfo(path).path()) && QFile::link(kUnreadableFile, path);
}

bool TestDamagedFiles::reachConfigSearch()
{
    const QStringList pages = wizardroad::pressNextUntil(
        *wizard, { QStringLiteral("Modem configuration file found"), QStringLiteral("Modem configuration") });
    return !pages.isEmpty() && pages.last().startsWith(QStringLiteral("Modem configuration"));
}

void TestDamagedFiles::expectPreparedFileGone()
{
    QVERIFY2(!QFileInfo(kPreparedName).exists() && !QFileInfo(kPreparedName).isSymLink(),
             "something was left where the prepared file goes");
}

void TestDamagedFiles::modemImageCutShort_data()
{
    QTest::addColumn<int>("size");

    // An empty image is not sent at all (modemFileThatCannotBeUsed); any other
    // is the supplier's file and is sent as it stands.
    QTest::newRow("one byte") << 1;
    QTest::newRow("cut inside the version header") << 10;
    QTest::newRow("one byte short of a block") << 1023;
    QTest::newRow("one byte past a block") << 1025;
    QTest::newRow("cut in the middle") << 9000;
}

// A cut image cannot be told from a whole one: it has no checksum of its own.
// What matters is that the device gets exactly the file's bytes and that the
// log names them, so that the supplier can see which file went.
void TestDamagedFiles::modemImageCutShort()
{
    QFETCH(int, size);
    const QByteArray image = kWholeImage.left(size);
    QVERIFY(!image.endsWith('\x1A'));
    QVERIFY(startWith({ { kImagePath, image } }));

    wizard->startDetection();
    QCOMPARE(wizard->access.title(), QStringLiteral("AIS Class B CS Transceiver found"));
    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem update complete")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("The update has completed successfully."));
    QVERIFY2(
        wizard->logged(
            QStringLiteral("File to send: %1, %2 bytes, SHA-256 %3").arg(kImagePath).arg(size).arg(sha256Of(image))),
        wizard->logForFailure());
    QVERIFY(wizard->loggedInOrder({ QStringLiteral("Connecting - connected"), QStringLiteral("Updating"),
                                    QStringLiteral("Updating - complete") }));
    QVERIFY2(holdsExactly(sim->device->modemImage(), image), sim->device->transcript().text().c_str());
}

// The image is cut short while it is sent (the bundle replaced under the
// running program): the sender finds the file's end before the size it
// measured, and the run must not count as complete. The bootloader, told the
// end of the transmission as after a whole file, holds the blocks that went,
// the start of the image and nothing else.
void TestDamagedFiles::modemImageShrinksWhileItIsSent()
{
    sim::Options options = SimFixture::fastOptions();
    options.lineRate = 38400; // about 270 ms a block: the cut lands early in the transfer
    const QByteArray image = SimFixture::modemImage("140201.01.02.04", 40 * 1024);
    QVERIFY(startRoad(options, { { kImagePath, image } }));

    wizard->startDetection();
    QCOMPARE(wizard->access.title(), QStringLiteral("AIS Class B CS Transceiver found"));
    wizard->pressNext();
    QVERIFY(QTest::qWaitFor([this] { return sim->device->transcript().hasEvent("block 1 "); },
                            wizardroad::kStretchBoundMs));
    // The sender reads the checked copy of the image: that is what shrinks
    // (the bundle's own file could change as it likes).
    QVERIFY(QFile::resize(copyPathFor(CopyPurpose::ModemImage), 0));
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    QVERIFY(wizard->loggedInOrder({ QStringLiteral("Updating"), QStringLiteral("Updating - file error") }));
    QVERIFY(!wizard->logged(QStringLiteral("Updating - complete")));
    QVERIFY(!wizard->access.modemUpdated());
    // The receiver was cancelled, not told the image had ended: it keeps no
    // part of it.
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY2(sim->device->modemImage().empty(), transcript.text().c_str());
    QVERIFY2(transcript.hasEvent("transfer cancelled by the sender"), transcript.text().c_str());
}

void TestDamagedFiles::cfgFileWithAFlippedByte_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("reason");

    const QByteArray plain = ConfigFiles::cfgText("KX7730215548", kCfgRows);
    const QString checksum = QStringLiteral("Modem configuration file rejected: checksum");
    QTest::newRow("in the part number") << 3 << checksum;
    QTest::newRow("in a setting's name") << int(plain.indexOf("VESSEL")) << checksum;
    QTest::newRow("in a value") << int(plain.indexOf("235009802")) << checksum;
    QTest::newRow("the checksum mark") << int(plain.indexOf('#'))
                                       << QStringLiteral("Modem configuration file rejected: no checksum");
    QTest::newRow("a checksum digit") << int(plain.indexOf('#')) + 1 << checksum;
}

void TestDamagedFiles::cfgFileWithAFlippedByte()
{
    QFETCH(int, position);
    QFETCH(QString, reason);
    const QByteArray file = withByteFlipped(ConfigFiles::cfgFile("KX7730215548", kCfgRows), position);
    QVERIFY(startWith({ { kModemConfigDir + QStringLiteral("transceiver.cfg"), file } }));
    QVERIFY(reachConfigSearch());
    QCOMPARE(wizard->access.title(), QStringLiteral("Modem configuration file found"));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem configuration")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Validation failed"));
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("modem configuration"), reason,
                                     QStringLiteral("verify modem configuration failed") }),
             wizard->logForFailure());
    QVERIFY(!wizard->access.modemConfigValidated());
    const sim::Transcript &transcript = sim->device->transcript();
    QCOMPARE(transcript.countReceived(",nvset"), 0);
    QCOMPARE(transcript.countReceived(",nvget"), 0);
    std::string stored;
    QVERIFY(!sim->device->nvValue("MMSI", stored));
    QVERIFY(!sim->device->nvValue("VESSEL NAME", stored));
}

void TestDamagedFiles::protectedWirelessFileWithAFlippedByte_data()
{
    QTest::addColumn<int>("position");

    const QByteArray plain = kWirelessHeader + '\n' + kWirelessBody + '#';
    QTest::newRow("in the header") << 2;
    QTest::newRow("in the body") << int(plain.indexOf("harbour"));
    QTest::newRow("the checksum mark") << int(plain.indexOf('#'));
    QTest::newRow("a checksum digit") << int(plain.indexOf('#')) + 1;
}

// A file that fails the check is, by design, not a protected file: it is sent
// as it is, the flipped byte included, and nothing is prepared for it.
void TestDamagedFiles::protectedWirelessFileWithAFlippedByte()
{
    QFETCH(int, position);
    const QByteArray file
        = withByteFlipped(ConfigFiles::protectedWirelessFile(kWirelessHeader, kWirelessBody), position);
    QVERIFY(startWith({ { kWirelessConfigDir + QStringLiteral("wifi.cfg"), file } }));
    QVERIFY(reachWirelessStretch());

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Configuration transfer complete")),
             wizard->logForFailure());
    QVERIFY2(wizard->logged(QStringLiteral("File to send: UpdateFiles/wireless_cfg/wifi.cfg as /cfg/wifi.cfg, "
                                           "%1 bytes, SHA-256 %2")
                                .arg(file.size())
                                .arg(sha256Of(file))),
             wizard->logForFailure());
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("File to send: wcdf.tmp")), 0);
    std::string stored;
    QVERIFY(sim->device->file("/cfg/wifi.cfg", stored));
    QCOMPARE(QByteArray::fromStdString(stored), file);
    QCOMPARE(sim->device->files().size(), size_t(1));
    expectPreparedFileGone();
}

void TestDamagedFiles::noPlainFileUnderAnyName_data()
{
    QTest::addColumn<Stand>("stand");

    QTest::newRow("directories") << Stand::Directory;
    QTest::newRow("dangling links") << Stand::DanglingLink;
    QTest::newRow("FIFOs") << Stand::Fifo;
    // Opening a FIFO waits for a writer, reading a device never ends: listed,
    // either would hold the road for good.
    QTest::newRow("links to a FIFO") << Stand::LinkToFifo;
    QTest::newRow("links to a device") << Stand::LinkToDevice;
    QTest::newRow("links to a directory") << Stand::LinkToDirectory;
}

// Every file of the bundle is something else under its right name: the road
// runs as for an empty bundle, and nothing is sent.
void TestDamagedFiles::noPlainFileUnderAnyName()
{
    QFETCH(Stand, stand);
    QVERIFY(startWith({}));
    for (const QString &path : { kImagePath, kModemConfigDir + QStringLiteral("transceiver.cfg"),
                                 kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img"),
                                 kWirelessConfigDir + QStringLiteral("net.cfg") })
        QVERIFY2(makeStand(stand, path), qPrintable(path));

    QStringList pages;
    for (;;) {
        QVERIFY2(QTest::qWaitFor([this] { return wizard->access.nextVisible() && !wizard->access.busy(); },
                                 wizardroad::kStretchBoundMs),
                 wizard->logForFailure());
        pages << wizard->access.title() + QStringLiteral(": ") + wizard->access.subtitle();
        if (wizard->access.title() == QStringLiteral("No update files found"))
            break;
        wizard->pressNext();
    }
    QCOMPARE(
        pages.mid(2),
        QStringList({ QStringLiteral("Modem firmware update aborted: No modem firmware file found."),
                      QStringLiteral("Modem configuration: No modem configuration file found."),
                      QStringLiteral("Wireless firmware update aborted: No wireless firmware file found."),
                      QStringLiteral("Wireless configuration update aborted: No wireless configuration files found."),
                      QStringLiteral("No update files found: Contact your supplier for support.") }));
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("no modem image"), QStringLiteral("no modem configuration file"),
                                     QStringLiteral("no wireless images"),
                                     QStringLiteral("no wireless configuration images") }),
             wizard->logForFailure());
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY(!transcript.received("bootcmd"));
    QVERIFY(!transcript.received(",nvset"));
    QVERIFY(!transcript.received("$PQVM,FTS,"));
}

void TestDamagedFiles::modemFileThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("readingFails"); // else empty
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("logLine");

    const QString cfg = kModemConfigDir + QStringLiteral("transceiver.cfg");
    const QString txt = kModemConfigDir + QStringLiteral("transceiver.txt");
    // A modem sent into its bootloader for an image that cannot come would
    // wait there: the image is looked at before the boot command.
    QTest::newRow("empty modem image") << kImagePath << false << "Update incomplete"
                                       << "Unable to access update file."
                                       << QStringLiteral("Modem firmware file unusable: %1 is empty").arg(kImagePath);
    QTest::newRow("modem image whose reading fails")
        << kImagePath << true << "Update incomplete"
        << "Unable to access update file."
        << QStringLiteral("Modem firmware file unusable: %1 cannot be read: ").arg(kImagePath);
    QTest::newRow("empty cfg modem configuration") << cfg << false << "Modem configuration"
                                                   << "Validation failed"
                                                   << "Modem configuration file rejected: empty";
    QTest::newRow("cfg modem configuration whose reading fails") << cfg << true << "Modem configuration"
                                                                 << "Validation failed"
                                                                 << "Modem configuration file rejected: unreadable";
    // Read as no lines at all, it would pass its validation with nothing written.
    QTest::newRow("txt modem configuration whose reading fails") << txt << true << "Modem configuration"
                                                                 << "Validation failed"
                                                                 << "Modem configuration file rejected: unreadable";
}

// A modem file that is listed but has nothing to give: nothing of it goes to
// the modem, and the page says the update did not happen.
void TestDamagedFiles::modemFileThatCannotBeUsed()
{
    QFETCH(QString, path);
    QFETCH(bool, readingFails);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, logLine);
    if (readingFails && !QFileInfo(kUnreadableFile).isFile())
        QSKIP("no /proc/self/mem here to stand for a file whose reading fails");
    QVERIFY(startWith({}));
    QVERIFY(placeFileWithNothingToGive(path, readingFails));

    const QStringList pages = wizardroad::pressNextUntil(*wizard, { title });
    QCOMPARE(pages.value(pages.size() - 1), title);
    QCOMPARE(wizard->access.subtitle(), subtitle);
    QVERIFY2(wizard->countLoggedStartingWith(logLine) == 1, wizard->logForFailure());
    QVERIFY(!wizard->access.modemUpdated());
    QVERIFY(!wizard->access.modemConfigValidated());
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY(!transcript.received("bootcmd"));
    QVERIFY(!transcript.received(",nvset"));
    QVERIFY(sim->device->modemImage().empty());
}

void TestDamagedFiles::wirelessFileWithNothingToSend_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<bool>("readingFails");

    QTest::newRow("empty application image")
        << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img") << "/upd/180300" << false;
    QTest::newRow("empty configuration file")
        << kWirelessConfigDir + QStringLiteral("net.cfg") << "/cfg/net.cfg" << false;
    // Not a valid protected file, so it goes as it is: its reading fails after
    // the open, and its size reads 0.
    QTest::newRow("configuration file whose reading fails")
        << kWirelessConfigDir + QStringLiteral("net.cfg") << "/cfg/net.cfg" << true;
}

// Nothing to send: like the modem image, a wireless file is looked at before
// it is announced. Sent, it would end on the sender's port error and leave the
// module waiting for a file; it is named as the bundle's fault instead, and the
// module is offered nothing.
void TestDamagedFiles::wirelessFileWithNothingToSend()
{
    QFETCH(QString, path);
    QFETCH(QString, deviceName);
    QFETCH(bool, readingFails);
    if (readingFails && !QFileInfo(kUnreadableFile).isFile())
        QSKIP("no /proc/self/mem here to stand for a file whose reading fails");
    QVERIFY(startWith({}));
    QVERIFY(placeFileWithNothingToGive(path, readingFails));
    QVERIFY(reachWirelessStretch());

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    const QString unusable = QStringLiteral("Wireless file unusable: ") + path
        + (readingFails ? QStringLiteral(" cannot be read: ") : QStringLiteral(" is empty"));
    QCOMPARE(wizard->countLoggedStartingWith(unusable), 1);
    QVERIFY2(wizard->loggedInOrder(
                 { wizard->logLines().filter(unusable).value(0), QStringLiteral("Updating - file error") }),
             wizard->logForFailure());
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
    QVERIFY(sim->device->files().empty());
    expectPreparedFileGone();
}

void TestDamagedFiles::fileWithoutReadPermission()
{
    if (runningAsRoot())
        QSKIP("root reads a file without read permission: the cases above make unreadable files another way");
    QVERIFY(startWith({ { kImagePath, kWholeImage } }));
    QVERIFY(QFile::setPermissions(kImagePath, QFile::WriteOwner));

    wizard->startDetection();
    QCOMPARE(wizard->access.title(), QStringLiteral("Update incomplete"));
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("Modem firmware file unusable: ") + kImagePath
                                             + QStringLiteral(" cannot be opened: ")),
             1);
    QVERIFY(!sim->device->transcript().received("bootcmd"));
}

void TestDamagedFiles::preparedFileCannotBeWritten_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<QString>("logged"); // how the line that says why starts

    // Every file made takes no byte: the checked copy of the bundle's file, the
    // first to be written, cannot be made.
    QTest::newRow("the disk is full")
        << true << QStringLiteral("Wireless file unusable: UpdateFiles/wireless_cfg/wifi.cfg cannot be copied to ");
    // The copy is made; the working folder and this user's folder both have a
    // folder where the prepared file goes.
    QTest::newRow("no place takes the prepared file")
        << false << QStringLiteral("Wireless configuration file cannot be prepared: wifi.cfg");
}

// Neither the scrambled file nor an empty prepared one may go in its place.
void TestDamagedFiles::preparedFileCannotBeWritten()
{
    QFETCH(bool, diskFull);
    QFETCH(QString, logged);
    QVERIFY(startWith({ { kWirelessConfigDir + QStringLiteral("wifi.cfg"),
                          ConfigFiles::protectedWirelessFile(kWirelessHeader, kWirelessBody) } }));
    QVERIFY(reachWirelessStretch());
    const QString privatePrepared = privatePreparedConfigPath();
    if (!diskFull) {
        QVERIFY(sim->writeFile(kPreparedName + QStringLiteral("/taken"), "x"));
        QVERIFY(!privatePrepared.isEmpty() && QDir().mkpath(privatePrepared + QStringLiteral("/taken")));
    }
    {
        std::optional<NoFileGrowth> full;
        if (diskFull)
            full.emplace();
        QVERIFY(!full || full->active);
        wizard->pressNext();
        QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    }
    if (!diskFull) {
        QVERIFY(QDir(kPreparedName).removeRecursively());
        QVERIFY(QDir(privatePrepared).removeRecursively());
    }
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    const QString why = wizard->logLines().filter(logged).value(0);
    QVERIFY2(why.startsWith(logged) && wizard->loggedInOrder({ why, QStringLiteral("Updating - file error") }),
             wizard->logForFailure());
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
    QVERIFY(sim->device->files().empty());
    expectPreparedFileGone();
    QVERIFY(!QFileInfo::exists(copyPathFor(CopyPurpose::WirelessFile)));
}

void TestDamagedFiles::preparedFileInAReadOnlyDirectory()
{
    if (runningAsRoot())
        QSKIP("root writes into a read-only directory; a read-only mount needs rights a test does not have");
    QVERIFY(startWith({ { kWirelessConfigDir + QStringLiteral("wifi.cfg"),
                          ConfigFiles::protectedWirelessFile(kWirelessHeader, kWirelessBody) } }));
    QVERIFY(reachWirelessStretch());
    QVERIFY(QFile::setPermissions(sim->workDir.path(), QFile::ReadOwner | QFile::ExeOwner));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QVERIFY(wizard->logged(QStringLiteral("Wireless configuration file cannot be prepared: wifi.cfg")));
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
    expectPreparedFileGone();
}

void TestDamagedFiles::somethingStandsWherePreparedFileGoes_data()
{
    QTest::addColumn<QString>("what");

    QTest::newRow("a prepared file left by a run that was cut off") << "file";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a link to a file elsewhere") << "link";
    QTest::newRow("a FIFO") << "fifo";
}

// Whatever stands at the prepared file's name is replaced, never written
// through: the module gets the body, and a file a link points to stays as it was.
void TestDamagedFiles::somethingStandsWherePreparedFileGoes()
{
    QFETCH(QString, what);
    QVERIFY(startWith({ { kWirelessConfigDir + QStringLiteral("wifi.cfg"),
                          ConfigFiles::protectedWirelessFile(kWirelessHeader, kWirelessBody) } }));
    QVERIFY(reachWirelessStretch());
    const QByteArray elsewhereContents = "not a configuration\n";
    QVERIFY(sim->writeFile(QStringLiteral("elsewhere/target"), elsewhereContents));
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("elsewhere/target"));
    if (what == QLatin1String("file"))
        QVERIFY(sim->writeFile(kPreparedName, "stale=1\r\n"));
    else if (what == QLatin1String("dangling"))
        QVERIFY(QFile::link(target + QStringLiteral(".missing"), kPreparedName));
    else if (what == QLatin1String("link"))
        QVERIFY(QFile::link(target, kPreparedName));
    else
        QVERIFY(mkfifo(QFile::encodeName(kPreparedName).constData(), 0600) == 0);

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Configuration transfer complete")),
             wizard->logForFailure());
    std::string stored;
    QVERIFY(sim->device->file("/cfg/wifi.cfg", stored));
    QCOMPARE(QByteArray::fromStdString(stored), QByteArray("ssid=harbour\r\nchannel=6\r\n"));
    const QByteArray file = ConfigFiles::protectedWirelessFile(kWirelessHeader, kWirelessBody);
    QVERIFY2(wizard->logged(QStringLiteral("File to send: UpdateFiles/wireless_cfg/wifi.cfg as /cfg/wifi.cfg, "
                                           "%1 bytes, SHA-256 %2, sent prepared as wcdf.tmp")
                                .arg(file.size())
                                .arg(sha256Of(file))),
             wizard->logForFailure());
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), elsewhereContents);
    expectPreparedFileGone();
}

AIS_TEST_CLASS(TestDamagedFiles)
#include "test_damagedfiles.moc"
