// A device that goes away for a moment and comes back under the same port name
// (a USB serial port that re-enumerates as its device restarts) is reached
// again, and the road goes on as if nothing had happened.

#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QtTest>

Q_DECLARE_METATYPE(sim::Vanish)

class TestComingBack : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init()
    {
        AIS_SKIP_CASE_OF_OTHER_PART();
        setUp();
    }
    void cleanup() { tearDown(); }

    void roadGoesOnAfterTheDeviceIsBack_data();
    void roadGoesOnAfterTheDeviceIsBack();
};

void TestComingBack::roadGoesOnAfterTheDeviceIsBack_data()
{
    QTest::addColumn<sim::Vanish>("moment");
    QTest::addColumn<QString>("file");

    QTest::newRow("gone as the modem restarts")
        << sim::Vanish::OnReset << "UpdateFiles/modem_firmware/140201_01_02_03.img";
    QTest::newRow("gone as a file is announced")
        << sim::Vanish::OnAnnouncement << "UpdateFiles/wireless_firmware/180300_01_00_01.img";
}

void TestComingBack::roadGoesOnAfterTheDeviceIsBack()
{
    QFETCH(sim::Vanish, moment);
    QFETCH(QString, file);
    sim::Options options = SimFixture::fastOptions();
    options.vanishAt = moment;
    options.returnAfterMs = 1000;
    // The updater knows the device by a path that stays the same across its
    // return, as a serial port's name does.
    const QString link = sim->workDir.filePath(QStringLiteral("ttyAIS"));
    options.linkPath = link.toStdString();
    const QByteArray image = SimFixture::modemImage(
        file.contains(QLatin1String("wireless")) ? "180300.01.00.01" : "140201.01.02.03", 3000);
    QVERIFY(startRoad(options, { { file, image } }));
    qputenv("AIS_UPDATER_PORTS", QString(link + QStringLiteral("=0483")).toUtf8());

    const QStringList pages = wizardroad::pressNextToTheEnd(*wizard);
    QVERIFY2(!pages.isEmpty() && pages.last() == QStringLiteral("Update complete"), wizard->logForFailure());
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY2(transcript.hasEvent("vanished"), transcript.text().c_str());
    if (moment == sim::Vanish::OnReset)
        QVERIFY(wizard->logged(QStringLiteral("Modem port available")));
    if (moment == sim::Vanish::OnAnnouncement) {
        std::string stored;
        QVERIFY(sim->device->file("/upd/180300", stored));
        QCOMPARE(QByteArray::fromStdString(stored), image);
    }
}

AIS_TEST_CLASS(TestComingBack)
#include "test_comingback.moc"
