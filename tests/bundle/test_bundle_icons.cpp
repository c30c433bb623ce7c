// The desktop icons are PNG copies of the program's .ico, one per size it
// holds; redrawn artwork needs them converted again.

#include <QImage>
#include <QImageReader>
#include <QtTest>

class TestBundleIcons : public QObject
{
    Q_OBJECT

private slots:
    void pngMatchesTheIco_data();
    void pngMatchesTheIco();
};

void TestBundleIcons::pngMatchesTheIco_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("48") << 48;
    QTest::newRow("32") << 32;
    QTest::newRow("16") << 16;
}

void TestBundleIcons::pngMatchesTheIco()
{
    QFETCH(int, size);

    const QString resources = QStringLiteral(AIS_SOURCE_DIR "/resources/");
    QImageReader ico(resources + QStringLiteral("reseticon.ico"));
    QImage fromIco;
    for (int i = 0; i < ico.imageCount() && fromIco.width() != size; ++i) {
        QVERIFY(ico.jumpToImage(i));
        fromIco = ico.read();
    }
    QCOMPARE(fromIco.size(), QSize(size, size));

    const QImage png(resources + QStringLiteral("icons/ais-updater-%1.png").arg(size));
    QCOMPARE(png.size(), QSize(size, size));
    QVERIFY2(png.convertToFormat(QImage::Format_ARGB32) == fromIco.convertToFormat(QImage::Format_ARGB32),
             "the PNG differs from the .ico: convert the .ico's images again");
}

QTEST_GUILESS_MAIN(TestBundleIcons)
#include "test_bundle_icons.moc"
