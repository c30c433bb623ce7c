// The modem image and a wireless file sent along the road while the
// simulated line damages the transfer: NAK storms, bytes changed or lost at
// several rates, ACKs lost or garbled, a receiver that gives up, EOTs that
// never arrive. Each transfer either ends on its "complete" page with the
// device holding the image byte for byte, or on the road's failure page with
// the device holding no image. A page that says complete for an image the
// device does not hold whole is the fault these cases are here to catch.

#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

const QString kModemFirmwareDir = QStringLiteral("UpdateFiles/modem_firmware/");
const QString kWirelessFirmwareDir = QStringLiteral("UpdateFiles/wireless_firmware/");

// Each read of an answer byte waits this long: well above the receiver's own
// waits below, so that a late answer is never taken for the next one's.
constexpr int kReadTimeoutMs = 1500;
constexpr int kBlockTimeoutMs = 300;
// Twenty blocks, the last one padded.
constexpr int kImageBlocks = 20;
constexpr int kImageSize = kImageBlocks * 1024 - 300;
// A receiver busy erasing flash answers a block after the sender has sent it
// again, but before its second wait ends.
constexpr int kBusyMs = kReadTimeoutMs + 700;

struct LineFaults
{
    int nakFirst = 0;
    double corruptRate = 0;
    double dropRate = 0;
    double ackLostRate = 0;
    double ackGarbledRate = 0;
    int cancelAfter = 0;
    int eotLost = 0;
    int nakOnlyBlock = 0; // nakFirst applies to this block of the image only; 0: every block
    int busyBlock = 0; // the receiver is busy for busyMs after this block; 0: never
    int busyMs = 0;
    unsigned seed = 1;

    void applyTo(sim::Options &options) const
    {
        options.nakFirstTries = nakFirst;
        options.corruptRate = corruptRate;
        options.dropRate = dropRate;
        options.ackLostRate = ackLostRate;
        options.ackGarbledRate = ackGarbledRate;
        options.cancelAfterBlocks = cancelAfter;
        options.eotLost = eotLost;
        options.nakOnlyBlock = nakOnlyBlock;
        options.busyBlock = busyBlock;
        options.busyMs = busyMs;
        options.faultSeed = seed;
    }
};

enum class Target { ModemImage, WirelessImage };

struct TargetPages
{
    QString complete; // title of the page that reports the transfer complete
    QString completeLog;
    QStringList results; // every page the transfer may end on
};

TargetPages pagesOf(Target target)
{
    if (target == Target::ModemImage)
        return { QStringLiteral("Modem update complete"),
                 QStringLiteral("Updating - complete"),
                 { QStringLiteral("Modem update complete"), QStringLiteral("Update failed"),
                   QStringLiteral("Update incomplete"), QStringLiteral("Failed to connect for update") } };
    return { QStringLiteral("Transfer complete"),
             QStringLiteral("Application module firmware transfer - complete"),
             { QStringLiteral("Transfer complete"), QStringLiteral("Update failed"),
               QStringLiteral("Update incomplete"),
               QStringLiteral("Application module no response, update incomplete") } };
}

QByteArray imageFor(Target target)
{
    return SimFixture::unpaddedImage(target == Target::ModemImage ? "140201.01.02.04" : "180300.01.00.01", kImageSize);
}

// The page the wizard has come to rest on, once it is one of `titles`.
bool waitForRestOn(RoadDriver &wizard, const QStringList &titles)
{
    return QTest::qWaitFor(
        [&] { return wizard.access.nextVisible() && !wizard.access.busy() && titles.contains(wizard.access.title()); },
        wizardroad::kStretchBoundMs);
}

} // namespace

Q_DECLARE_METATYPE(LineFaults)
Q_DECLARE_METATYPE(Target)

class TestXmodemFaults : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transferUnderLineFaults_data();
    void transferUnderLineFaults();

private:
    bool start(const sim::Options &options, Target target, const QByteArray &image);
    // Walks the road to the page whose Next starts the transfer.
    bool reachTransferPage(Target target);
    QByteArray heldByDevice(Target target) const;
};

void TestXmodemFaults::initTestCase()
{
    // The sender traces every block; the transcript tells what the line did.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestXmodemFaults::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
    limits.transfers.readTimeoutMs = kReadTimeoutMs;
}

void TestXmodemFaults::cleanup()
{
    tearDown();
}

bool TestXmodemFaults::start(const sim::Options &options, Target target, const QByteArray &image)
{
    const QString file = target == Target::ModemImage ? kModemFirmwareDir + QStringLiteral("140201_01_02_04.img")
                                                      : kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img");
    return startRoad(options, { { file, image } });
}

bool TestXmodemFaults::reachTransferPage(Target target)
{
    const QString title = target == Target::ModemImage ? QStringLiteral("AIS Class B CS Transceiver found")
                                                       : QStringLiteral("Wireless module firmware update file found");
    const QStringList pages = wizardroad::pressNextUntil(*wizard, { title });
    return !pages.isEmpty() && pages.last() == title;
}

QByteArray TestXmodemFaults::heldByDevice(Target target) const
{
    if (target == Target::ModemImage)
        return QByteArray::fromStdString(sim->device->modemImageWithoutPadding());
    std::string stored;
    return sim->device->file("/upd/180300", stored) ? QByteArray::fromStdString(stored) : QByteArray();
}

void TestXmodemFaults::transferUnderLineFaults_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<LineFaults>("faults");
    QTest::addColumn<int>("retries"); // tries the wizard has left when the transfer starts
    QTest::addColumn<QString>("page"); // "complete": the target's complete page
    QTest::addColumn<QString>("faultEvent"); // the transcript shows that the fault struck

    const QString complete = QStringLiteral("complete");
    const QString failed = QStringLiteral("Update failed");
    const auto both
        = [](const char *name, const LineFaults &faults, int retries, const QString &page, const char *event) {
              for (Target target : { Target::ModemImage, Target::WirelessImage }) {
                  const char *prefix = target == Target::ModemImage ? "modem image: " : "wireless image: ";
                  QTest::newRow(qPrintable(QLatin1String(prefix) + QLatin1String(name)))
                      << target << faults << retries << page << QString::fromLatin1(event);
              }
          };

    LineFaults nakStorm;
    nakStorm.nakFirst = 3;
    both("first three copies of every block refused", nakStorm, 6, complete, "NAK (scripted, copy 3)");
    LineFaults endlessNaks;
    endlessNaks.nakFirst = 10;
    both("every copy of every block refused", endlessNaks, 2, failed, "NAK (scripted, copy 10)");
    LineFaults fewChanged;
    fewChanged.corruptRate = 0.05;
    fewChanged.seed = 4;
    both("a byte changed in 5% of blocks", fewChanged, 6, complete, "damaged at byte");
    LineFaults manyChanged;
    manyChanged.corruptRate = 0.3;
    both("a byte changed in 30% of blocks", manyChanged, 6, complete, "damaged at byte");
    LineFaults fewDropped;
    fewDropped.dropRate = 0.05;
    fewDropped.seed = 4;
    both("bytes lost from 5% of blocks", fewDropped, 6, complete, "loses 16 bytes");
    LineFaults manyDropped;
    manyDropped.dropRate = 0.3;
    both("bytes lost from 30% of blocks", manyDropped, 6, complete, "loses 16 bytes");
    LineFaults acksLost;
    acksLost.ackLostRate = 0.15;
    both("15% of ACKs lost", acksLost, 6, complete, "ACK lost");
    LineFaults acksGarbled;
    acksGarbled.ackGarbledRate = 0.2;
    both("20% of ACKs garbled", acksGarbled, 6, complete, "ACK garbled");
    LineFaults allAtOnce;
    allAtOnce.corruptRate = 0.1;
    allAtOnce.dropRate = 0.1;
    allAtOnce.ackLostRate = 0.1;
    allAtOnce.ackGarbledRate = 0.1;
    allAtOnce.seed = 7;
    both("every fault at 10%", allAtOnce, 6, complete, "ACK");
    LineFaults cancels;
    cancels.cancelAfter = 2;
    both("receiver gives up after two blocks", cancels, 2, failed, "refused after 2 blocks");
    LineFaults firstEotLost;
    firstEotLost.eotLost = 1;
    both("first EOT lost", firstEotLost, 6, complete, "EOT lost on the line");
    // The late ACK must not be taken for the copy's answer: then the copy's ACK
    // would pass for the next block's, and the last block's NAK for the EOT's.
    LineFaults firstBlockLate;
    firstBlockLate.busyBlock = 1;
    firstBlockLate.busyMs = kBusyMs;
    firstBlockLate.nakFirst = 1;
    firstBlockLate.nakOnlyBlock = kImageBlocks;
    both("block 1 answered late, last block NAKed once", firstBlockLate, 6, complete, "busy spell over");
    LineFaults middleBlockLate = firstBlockLate;
    middleBlockLate.busyBlock = kImageBlocks / 2;
    both("a middle block answered late, last block NAKed once", middleBlockLate, 6, complete, "busy spell over");
    LineFaults everyEotLost;
    everyEotLost.eotLost = 1000;
    both("every EOT lost", everyEotLost, 1, failed, "EOT lost on the line");
}

void TestXmodemFaults::transferUnderLineFaults()
{
    QFETCH(Target, target);
    QFETCH(LineFaults, faults);
    QFETCH(int, retries);
    QFETCH(QString, page);
    QFETCH(QString, faultEvent);
    sim::Options options = SimFixture::fastOptions();
    faults.applyTo(options);
    options.blockIdleNakMs = kBlockTimeoutMs;
    const QByteArray image = imageFor(target);
    // The tries the image's transfer has, whichever image it is.
    limits.attempts.modemTries = retries;
    limits.attempts.transferTries = retries;
    QVERIFY(start(options, target, image));
    QVERIFY2(reachTransferPage(target), wizard->logForFailure());
    const RoadReader &access = wizard->access;
    const TargetPages pages = pagesOf(target);
    const QString expectedPage = page == QStringLiteral("complete") ? pages.complete : page;

    wizard->pressNext();
    QVERIFY2(waitForRestOn(*wizard, pages.results), wizard->logForFailure());
    const sim::Transcript &transcript = sim->device->transcript();
    const bool reportedComplete = access.title() == pages.complete || wizard->logged(pages.completeLog);
    const bool held = heldByDevice(target) == image;
    // Whatever the faults did: never "complete" for an image the device does not hold whole.
    QVERIFY2(!reportedComplete || held, transcript.text().c_str());
    QCOMPARE(access.title(), expectedPage);
    QCOMPARE(held, reportedComplete);
    QVERIFY2(transcript.hasEvent(faultEvent.toStdString()), transcript.text().c_str());
    if (reportedComplete) {
        QVERIFY(wizard->logged(pages.completeLog));
        QVERIFY(!wizard->logged(QStringLiteral("Updating - failed")));
        return;
    }
    QVERIFY(heldByDevice(target).isEmpty());
    QVERIFY2(wizard->logged(QStringLiteral("Updating - failed")), wizard->logForFailure());
    QCOMPARE(wizard->countLogged(QStringLiteral("Updating - retry")), retries - 1);
    QVERIFY(access.retryVisible());
}

AIS_TEST_CLASS(TestXmodemFaults)
#include "test_xmodemfaults.moc"
