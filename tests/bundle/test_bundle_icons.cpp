// The desktop icons are PNG copies of the program's .ico, one per size it
// holds; redrawn artwork needs them converted again. The larger icons, the
// scalable one and the decoration for a screen at 200 % are drawn at their own
// sizes (scripts/draw-artwork.py): a desktop takes a PNG for the size of the
// folder it lies in, and Qt shows setup@2x.bmp in the place of setup.bmp.

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QtTest>

class TestBundleIcons : public QObject
{
    Q_OBJECT

private slots:
    void pngMatchesTheIco_data();
    void pngMatchesTheIco();
    void drawnAtItsSize_data();
    void drawnAtItsSize();
    void scalableIcon();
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

void TestBundleIcons::drawnAtItsSize_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");

    QTest::newRow("128") << QStringLiteral("icons/ais-updater-128.png") << QSize(128, 128);
    QTest::newRow("256") << QStringLiteral("icons/ais-updater-256.png") << QSize(256, 256);
    // Twice the decoration frame's 164 x 314.
    QTest::newRow("decoration at 200 %") << QStringLiteral("setup@2x.bmp") << QSize(328, 628);
}

void TestBundleIcons::drawnAtItsSize()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);

    const QImage image(QStringLiteral(AIS_SOURCE_DIR "/resources/") + file);
    QCOMPARE(image.size(), size);
}

// A square picture the desktop can scale to any size.
void TestBundleIcons::scalableIcon()
{
    QFile file(QStringLiteral(AIS_SOURCE_DIR "/resources/icons/ais-updater.svg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    QVERIFY(svg.readNextStartElement());
    QCOMPARE(svg.name().toString(), QStringLiteral("svg"));
    QCOMPARE(svg.attributes().value(QStringLiteral("viewBox")).toString(), QStringLiteral("0 0 256 256"));
    while (!svg.atEnd())
        svg.readNext();
    QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
}

QTEST_GUILESS_MAIN(TestBundleIcons)
#include "test_bundle_icons.moc"
