// The wireless module's stretch when the module takes a file and goes quiet,
// says nothing at all, or cannot be found: every wait ends, on the page the
// road defines.

#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QtTest>

namespace {

const QString kWirelessFirmwareDir = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString kWirelessConfigDir = QStringLiteral("UpdateFiles/wireless_cfg/");

} // namespace

class TestWirelessTransfers : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void moduleThatNeverAsksForTheFileEndsOnUpdateFailed_data();
    void moduleThatNeverAsksForTheFileEndsOnUpdateFailed();
    void retryGivesTheConfigurationFileItsWholeBudget();
    void silentModuleSkipsToTheSummary();
    void noUpdatePortResetsTheModemAndRunsItsStretchAgain_data();
    void noUpdatePortResetsTheModemAndRunsItsStretchAgain();
};

void TestWirelessTransfers::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
}

void TestWirelessTransfers::cleanup()
{
    tearDown();
}

void TestWirelessTransfers::moduleThatNeverAsksForTheFileEndsOnUpdateFailed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("chatterMs");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("retryState");

    // The image gets six tries, whatever the modem's own tries left behind.
    QTest::newRow("application image") << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img") << 0 << 5
                                       << int(StateWirelessAppTransfer);
    QTest::newRow("application image, module chattering meanwhile")
        << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img") << 300 << 5 << int(StateWirelessAppTransfer);
    QTest::newRow("configuration file") << kWirelessConfigDir + QStringLiteral("net.cfg") << 0 << 9
                                        << int(StateWirelessConfigTransfer);
}

// A module that takes the file and then never asks for it with "C": each try
// ends when the sender stops waiting, and the budget ends the tries.
void TestWirelessTransfers::moduleThatNeverAsksForTheFileEndsOnUpdateFailed()
{
    QFETCH(QString, file);
    QFETCH(int, chatterMs);
    QFETCH(int, retries);
    QFETCH(int, retryState);
    sim::Options options = SimFixture::fastOptions();
    options.fileStartNever = true;
    options.fileChatterMs = chatterMs;
    limits.transfers.startTimeoutMs = 1000;
    QVERIFY(startAtWirelessStretch(options, { { file, SimFixture::modemImage("180300.01.00.01", 3000) } }));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update failed")), wizard->logForFailure());
    const RoadReader &access = wizard->access;
    QCOMPARE(access.subtitle(), QStringLiteral("It has not been possible to update your AIS."));
    QCOMPARE(access.nextText(), QStringLiteral("Cancel"));
    QVERIFY(access.retryVisible());
    QCOMPARE(int(access.retryState()), retryState);
    QCOMPARE(access.state(), StateComplete);
    QCOMPARE(wizard->countLogged(QStringLiteral("Updating - retry")), retries);
    QVERIFY(wizard->loggedInOrder({ QStringLiteral("Reason: no start (\"C\") from the receiver within 1000 ms"),
                                    QStringLiteral("Updating - failed") }));
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,FTS,"), retries + 1);
    QVERIFY(!QFile::exists(QStringLiteral("wcdf.tmp")));
}

// After a Retry on "Update failed" a configuration file has its whole budget
// of transfer time-outs again, not what the failure page left (the budget of
// the other files' transfers). With a budget of one try the first time-out
// ends it, as ten would.
void TestWirelessTransfers::retryGivesTheConfigurationFileItsWholeBudget()
{
    sim::Options options = SimFixture::fastOptions();
    options.fileStartNever = true;
    limits.transfers.startTimeoutMs = 1000;
    limits.attempts.configTransferTries = 1;
    QVERIFY(startAtWirelessStretch(options, { { kWirelessConfigDir + QStringLiteral("net.cfg"), "mode=1\n" } }));
    const RoadReader &access = wizard->access;
    const QString taken = QStringLiteral("Wireless config updating");

    wizard->pressNext();
    QVERIFY2(QTest::qWaitFor([&] { return wizard->logged(taken); }, wizardroad::kStretchBoundMs),
             wizard->logForFailure());
    QCOMPARE(access.retriesLeft(), 1);
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update failed")), wizard->logForFailure());
    QCOMPARE(int(access.retryState()), int(StateWirelessConfigTransfer));
    QCOMPARE(access.retriesLeft(), limits.attempts.transferTries);

    wizard->pressRetry();
    QVERIFY2(QTest::qWaitFor([&] { return wizard->countLogged(taken) == 2; }, wizardroad::kStretchBoundMs),
             wizard->logForFailure());
    QCOMPARE(access.retriesLeft(), 1);
}

void TestWirelessTransfers::silentModuleSkipsToTheSummary()
{
    sim::Options options = SimFixture::fastOptions();
    options.wirelessSilent = true;
    QVERIFY(startRoad(options,
                      { { kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img"),
                          SimFixture::modemImage("180300.01.00.01", 3000) } }));
    const QStringList pages = wizardroad::pressNextUntil(
        *wizard, { QStringLiteral("Update complete"), QStringLiteral("Update incomplete") });
    // No page of the wireless stretch: its silence leads on to the summary by
    // itself, which does not call an update complete that never sent its files.
    QCOMPARE(pages.mid(2),
             QStringList({ QStringLiteral("Modem firmware update aborted"), QStringLiteral("Modem configuration"),
                           QStringLiteral("Update incomplete") }));
    QCOMPARE(wizard->access.pageLines().value(1), QStringLiteral("Modem version: 140201.01.02.03 not updated."));
    QCOMPARE(wizard->access.pageLines().value(2), QStringLiteral("Modem configuration not updated."));
    QCOMPARE(wizard->access.pageLines().value(3), QStringLiteral("Wireless module did not answer: not updated."));
    QCOMPARE(wizard->access.nextText(), QStringLiteral("Close"));
    QVERIFY(wizard->logged(QStringLiteral("Wireless module did not answer: not updated")));
    QVERIFY(!wizard->logged(QStringLiteral("Update successful")));
    QVERIFY(!wizard->logged(QStringLiteral("wireless firmware up to date")));
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("Reason: no answer to the wireless module's version query: its "
                                                    "files are not sent"),
                                     QStringLiteral("Detecting wireless - no answer") }),
             wizard->logForFailure());
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,EPV,Q"), 5);
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
}

void TestWirelessTransfers::noUpdatePortResetsTheModemAndRunsItsStretchAgain_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("application image") << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img");
    QTest::newRow("configuration file") << kWirelessConfigDir + QStringLiteral("net.cfg");
}

// The device's port has gone from the list (a replugged cable that has not come
// back yet): the wizard rescans while its budget lasts, then resets the modem
// through the port it still holds and runs the modem's stretch again.
void TestWirelessTransfers::noUpdatePortResetsTheModemAndRunsItsStretchAgain()
{
    QFETCH(QString, file);
    limits.waits.bootScans = 3;
    QVERIFY(startAtWirelessStretch(SimFixture::fastOptions(),
                                   { { file, SimFixture::modemImage("180300.01.00.01", 3000) } }));
    const RoadReader &access = wizard->access;
    QVERIFY(!access.bootPortFound());
    QCOMPARE(access.bootScansLeft(), 3);
    const QByteArray ports = qgetenv("AIS_UPDATER_PORTS");
    qputenv("AIS_UPDATER_PORTS", QByteArray());

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem configuration")), wizard->logForFailure());
    qputenv("AIS_UPDATER_PORTS", ports);
    QCOMPARE(access.subtitle(), QStringLiteral("No modem configuration file found."));
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("Connecting - retry"), QStringLiteral("Modem reset"),
                                     QStringLiteral("Modem port available"),
                                     QStringLiteral("no modem configuration file") }),
             wizard->logForFailure());
    // The spent search stays spent until the wireless stretch begins again.
    QCOMPARE(access.bootScansLeft(), 0);
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));

    // The stretch that runs again searches afresh, and finds the port that is back.
    QVERIFY2(reachWirelessStretch(), wizard->logForFailure());
    QCOMPARE(access.bootScansLeft(), 3);
    wizard->pressNext();
    QVERIFY2(QTest::qWaitFor([&] { return wizard->logged(QStringLiteral("Connecting - connected")); },
                             wizardroad::kStretchBoundMs),
             wizard->logForFailure());
    QVERIFY(access.bootPortFound());
}

AIS_TEST_CLASS(TestWirelessTransfers)
#include "test_wireless_transfers.moc"
