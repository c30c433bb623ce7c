// A protected wireless configuration file on its way to the module: sent as
// its prepared clear text from the working folder, or from a folder of this
// user's when the working folder cannot take it (a write-protected stick, a
// folder the user may not write); never sent at all when it cannot be read
// whole to tell whether it is protected. The log names and fingerprints the
// bundle's file, never the clear text.

#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QCryptographicHash>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kWifiConfig = QStringLiteral("UpdateFiles/wireless_cfg/wifi.cfg");
const QString kPreparedName = QStringLiteral("wcdf.tmp");

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What stands in the way of the working folder.
enum class WorkingFolder {
    Writable,
    NameTakenByAFolder, // a folder named "wcdf.tmp": no file can be made there, even by root
    ReadOnly,
};

} // namespace

Q_DECLARE_METATYPE(WorkingFolder)

class TestWirelessPrepared : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sentPrepared_data();
    void sentPrepared();
    void notReadWholeIsAFileError();

private:
    QString privatePlace() const
    {
        return QDir(dataDir->filePath(QStringLiteral("ais-updater"))).filePath(kPreparedName);
    }

    std::unique_ptr<QTemporaryDir> dataDir;
    QByteArray dataHomeBefore;
    QString readOnlyFolder;
};

void TestWirelessPrepared::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
    dataHomeBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir->path()));
}

void TestWirelessPrepared::cleanup()
{
    if (!readOnlyFolder.isEmpty())
        ::chmod(QFile::encodeName(readOnlyFolder).constData(), 0700);
    readOnlyFolder.clear();
    tearDown();
    qputenv("XDG_DATA_HOME", dataHomeBefore);
}

void TestWirelessPrepared::sentPrepared_data()
{
    QTest::addColumn<WorkingFolder>("workingFolder");
    QTest::addColumn<QByteArray>("body");

    const QByteArray body = "ssid=harbour\nchannel=6\n";
    QTest::newRow("in the working folder") << WorkingFolder::Writable << body;
    QTest::newRow("a folder has the prepared file's name") << WorkingFolder::NameTakenByAFolder << body;
    QTest::newRow("read-only working folder") << WorkingFolder::ReadOnly << body;
    // A modem configuration may not be that large; a wireless one may.
    QTest::newRow("over 1 MiB") << WorkingFolder::Writable
                                << QByteArray("psk=" + QByteArray(1024 * 1024 + 100, 'k') + "\n");
}

void TestWirelessPrepared::sentPrepared()
{
    QFETCH(WorkingFolder, workingFolder);
    QFETCH(QByteArray, body);
    if (workingFolder == WorkingFolder::ReadOnly && ::geteuid() == 0)
        QSKIP("root writes into a read-only folder; the row with a folder in the way stands for it");

    const QByteArray file = ConfigFiles::protectedWirelessFile("wireless settings v3", body);
    QVERIFY(startAtWirelessStretch(SimFixture::fastOptions(), { { kWifiConfig, file } }));
    if (workingFolder == WorkingFolder::NameTakenByAFolder)
        QVERIFY(QDir().mkdir(kPreparedName));
    if (workingFolder == WorkingFolder::ReadOnly) {
        readOnlyFolder = QDir::currentPath();
        QCOMPARE(::chmod(QFile::encodeName(readOnlyFolder).constData(), 0555), 0);
    }
    const bool inPrivateFolder = workingFolder != WorkingFolder::Writable;
    const QString place = inPrivateFolder ? privatePlace() : kPreparedName;

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Configuration transfer complete")),
             wizard->logForFailure());
    std::string stored;
    QVERIFY(sim->device->file("/cfg/wifi.cfg", stored));
    QByteArray expected = body;
    QCOMPARE(QByteArray::fromStdString(stored), expected.replace("\n", "\r\n"));
    QVERIFY2(wizard->logged(QStringLiteral("File to send: UpdateFiles/wireless_cfg/wifi.cfg as /cfg/wifi.cfg, "
                                           "%1 bytes, SHA-256 %2, sent prepared as %3")
                                .arg(file.size())
                                .arg(sha256Of(file))
                                .arg(place)),
             wizard->logForFailure());
    QCOMPARE(wizard->logged(QStringLiteral("The working folder cannot take the prepared configuration, prepared "
                                           "in: ")
                            + privatePlace()),
             inPrivateFolder);
    QVERIFY2(!QFileInfo::exists(privatePlace()), "the prepared configuration outlived its transfer");
    QVERIFY(!QFileInfo(kPreparedName).isFile());
}

// A file whose protection cannot be told is sent in neither form: the scrambled
// bytes would become the module's configuration.
void TestWirelessPrepared::notReadWholeIsAFileError()
{
    QVERIFY(startAtWirelessStretch(SimFixture::fastOptions(),
                                   { { kWifiConfig, ConfigFiles::protectedWirelessFile("header", "psk=x\n") } }));
    QFile file(kWifiConfig);
    QVERIFY(file.resize(64 * 1024 * 1024 + 1)); // a sparse file, one byte over the bound

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("Wireless configuration file cannot be prepared: wifi.cfg"),
                                     QStringLiteral("Reason: whether it is protected cannot be told: it is larger "
                                                    "than 67108864 bytes"),
                                     QStringLiteral("Updating - file error") }),
             wizard->logForFailure());
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
    QVERIFY(!QFileInfo::exists(kPreparedName));
}

AIS_TEST_CLASS(TestWirelessPrepared)
#include "test_wireless_prepared.moc"
