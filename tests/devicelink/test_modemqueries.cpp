#include "tests/support/simfixture.h"
#include "tests/support/wizardtestaccess.h"

#include <QtTest>

class TestModemQueries : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void appverIsAnswered();

private:
    SimFixture sim;
    std::unique_ptr<Marvane> dialog;
};

void TestModemQueries::init()
{
    QVERIFY(sim.start());
    dialog = std::make_unique<Marvane>();
}

void TestModemQueries::cleanup()
{
    dialog.reset();
    sim.stop();
}

void TestModemQueries::appverIsAnswered()
{
    WizardTestAccess access(*dialog);
    access.port().setQueryMode(Polling);
    access.port().setFlowControl(FLOW_OFF);
    access.setAppPortName(sim.path());
    QCOMPARE(access.modemQueryText("appver"), std::string("140201.01.02.03"));
    QVERIFY(sim.device->transcript().received("appver"));
}

QTEST_MAIN(TestModemQueries)
#include "test_modemqueries.moc"
