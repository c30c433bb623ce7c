/*
 * Tests the UpdateFiles manifest code: parsing sha256sum-style lines, checking a folder against
 * its manifest, hashing one file in pieces, and writing manifest text that sha256sum would accept.
 * init gives each test function, and each row of a data-driven one, a fresh temporary folder, and
 * every file it writes is built under UpdateFiles/ inside it. The check cases start from
 * layOutGoodBundle's two files and matching manifest, apply the one change their row names, then
 * call checkManifest. Faults are compared as short code strings built by faultsOf, so a row states
 * both the kind and where it struck. The progress callbacks passed to checkManifest and fileDigest
 * count the pieces read.
 */
#include "files/bundlemanifest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The SHA-256 of the fixture's contents, as sha256sum gives them.
const QByteArray kImageDigest = "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d"; // "image"
const QByteArray kNetDigest = "fe3209d6d4f51935b391288a43df48d9ddece1a992597ae53387ca16611a9179"; // "a=1\n"
// Expected for the empty file in fileDigests and for the empty wireless_cfg/B.cfg in
// writesWhatSha256sumWrites.
const QByteArray kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// 200 KiB of the bytes 0, 1, ... 250, 0, 1, ...
const QByteArray kPatternDigest = "3a419cbb0accd5c93926e84d6b4f6106f9daa60f6ffae48ee3151b1d3809b4a7";

// Relative to UpdateFiles/, as the manifest lists it; the good bundle's two files sit in different
// subfolders.
const QString kImage = QStringLiteral("modem_firmware/140201_01_02_03.img");
const QString kNet = QStringLiteral("wireless_cfg/net.cfg");

// Byte i is i % 251, so the contents never repeat at a power-of-two stride; 200 KiB of this gives
// kPatternDigest.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// Creates any missing parent folders first, and fails on a short write as well as on an open
// failure, so a false return means the file is not as asked.
bool writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// "code@line" for a fault of a line, "code:file" for a fault of a file.
QStringList faultsOf(const QList<ManifestFault> &faults)
{
    QStringList names;
    // A positive line number picks the "code@line" form; a fault with no line, such as a file
    // missing from disk, takes the "code:file" form.
    for (const ManifestFault &fault : faults)
        names.append(fault.line > 0 ? manifestFaultCode(fault.kind) + QLatin1Char('@') + QString::number(fault.line)
                                    : manifestFaultCode(fault.kind) + QLatin1Char(':') + fault.file);
    return names;
}

QString reasonsOf(const QList<ManifestFault> &faults)
{
    QStringList texts;
    for (const ManifestFault &fault : faults)
        texts.append(manifestFaultText(fault));
    // One reason per line, so a test can search for its expected text anywhere in the joined
    // block.
    return texts.join(QLatin1Char('\n'));
}

} // namespace

class TestBundleManifest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void parse_data();
    void parse();
    void check_data();
    void check();
    void noManifestIsNoCheck();
    void fileDigests_data();
    void fileDigests();
    void writesWhatSha256sumWrites();
    void refusesToListWhatItCannotCover_data();
    void refusesToListWhatItCannotCover();

private:
    // The folder the manifest code is pointed at; the temporary root above it stays free for files
    // meant to lie outside.
    QString updateFiles() const { return dir->filePath(QStringLiteral("UpdateFiles")); }
    QString inside(const QString &path) const { return QDir(updateFiles()).filePath(path); }
    bool layOutGoodBundle() const;

    // Replaced in init, so the previous test's folder is removed with the old QTemporaryDir.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestBundleManifest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

bool TestBundleManifest::layOutGoodBundle() const
{
    // Each manifest line is the digest, two blanks and the path, ending in LF; the listed digests
    // match the written contents, so the bundle checks clean.
    return writeFile(inside(kImage), "image") && writeFile(inside(kNet), "a=1\n")
        && writeFile(inside(QLatin1String(ManifestName)),
                     kImageDigest + "  " + kImage.toUtf8() + '\n' + kNetDigest + "  " + kNet.toUtf8() + '\n');
}

void TestBundleManifest::parse_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("faults");

    const QByteArray d = kImageDigest;
    // Two blanks and " *" are both accepted before the path, and both must yield the same entry.
    QTest::newRow("text mark") << QByteArray(d + "  a.img\n") << QStringList { QStringLiteral("a.img") }
                               << QStringList();
    QTest::newRow("binary mark") << QByteArray(d + " *a.img\n") << QStringList { QStringLiteral("a.img") }
                                 << QStringList();
    QTest::newRow("upper-case digits") << QByteArray(d.toUpper() + "  a.img\n")
                                       << QStringList { QStringLiteral("a.img") } << QStringList();
    QTest::newRow("no LF after the last line")
        << QByteArray(d + "  a.img") << QStringList { QStringLiteral("a.img") } << QStringList();
    QTest::newRow("CR LF line ends") << QByteArray(d + "  a.img\r\n" + d + "  b.img\r\n")
                                     << QStringList { QStringLiteral("a.img"), QStringLiteral("b.img") }
                                     << QStringList();
    // Blank lines, including a bare CR LF, produce neither an entry nor a fault.
    QTest::newRow("empty lines passed over")
        << QByteArray("\n" + d + "  a.img\n\n\r\n" + d + "  b.img\n")
        << QStringList { QStringLiteral("a.img"), QStringLiteral("b.img") } << QStringList();
    // Leading and inner "./" parts are dropped, so "./modem_cfg/./m.txt" is stored as
    // "modem_cfg/m.txt".
    QTest::newRow("./ as find writes it") << QByteArray(d + "  ./modem_cfg/./m.txt\n")
                                          << QStringList { QStringLiteral("modem_cfg/m.txt") } << QStringList();
    QTest::newRow("a name with spaces") << QByteArray(d + "  wireless_cfg/my net.cfg\n")
                                        << QStringList { QStringLiteral("wireless_cfg/my net.cfg") } << QStringList();
    QTest::newRow("a line of blanks") << QByteArray("   \n") << QStringList()
                                      << QStringList { QStringLiteral("manifestLineMalformed@1") };
    QTest::newRow("63 hex digits") << QByteArray(d.left(63) + "  a.img\n") << QStringList()
                                   << QStringList { QStringLiteral("manifestLineMalformed@1") };
    QTest::newRow("a digit that is not hex") << QByteArray("g" + d.mid(1) + "  a.img\n") << QStringList()
                                             << QStringList { QStringLiteral("manifestLineMalformed@1") };
    // A single blank with no "*" after it is not a valid separator, so the whole line is
    // malformed.
    QTest::newRow("one blank only") << QByteArray(d + " a.img\n") << QStringList()
                                    << QStringList { QStringLiteral("manifestLineMalformed@1") };
    QTest::newRow("no path") << QByteArray(d + "  \n") << QStringList()
                             << QStringList { QStringLiteral("manifestLineMalformed@1") };
    QTest::newRow("BSD form") << QByteArray("SHA256 (a.img) = " + d + "\n") << QStringList()
                              << QStringList { QStringLiteral("manifestLineMalformed@1") };
    QTest::newRow("escaped name") << QByteArray("\\" + d + "  a\\nb.img\n") << QStringList()
                                  << QStringList { QStringLiteral("manifestLineMalformed@1") };
    QTest::newRow("not UTF-8") << QByteArray(d + "  a\xff.img\n") << QStringList()
                               << QStringList { QStringLiteral("manifestLineMalformed@1") };
    QTest::newRow("listed twice") << QByteArray(d + "  a.img\n" + d + "  ./a.img\n")
                                  << QStringList { QStringLiteral("a.img") }
                                  << QStringList { QStringLiteral("manifestLineMalformed@2") };
    // Neither the manifest nor its signature may be listed, so both lines are faults and no entry
    // remains.
    QTest::newRow("lists itself") << QByteArray(d + "  MANIFEST.sha256\n" + d + "  MANIFEST.sha256.sig\n")
                                  << QStringList()
                                  << QStringList { QStringLiteral("manifestLineMalformed@1"),
                                                   QStringLiteral("manifestLineMalformed@2") };
    QTest::newRow("a bad line among good ones") << QByteArray(d + "  a.img\nrubbish\n" + d + "  b.img\n")
                                                << QStringList { QStringLiteral("a.img"), QStringLiteral("b.img") }
                                                << QStringList { QStringLiteral("manifestLineMalformed@2") };
    // Absolute paths, "..", backslashes, drive letters, empty parts, a trailing slash and a tab
    // all give manifestPathUnsafe rather than manifestLineMalformed.
    for (const char *path :
         { "/etc/passwd", "../outside.img", "modem_firmware/../../outside.img", "a/..", "modem_firmware\\..\\..\\x.img",
           "C:x.img", "c:/x.img", "modem_firmware//a.img", "modem_firmware/", "./", "a\tb.img" })
        QTest::addRow("path %s", path) << QByteArray(d + "  " + path + "\n") << QStringList()
                                       << QStringList { QStringLiteral("manifestPathUnsafe@1") };
}

void TestBundleManifest::parse()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, faults);

    const ManifestParse parse = parseManifest(manifest);
    QStringList paths;
    for (const ManifestEntry &entry : parse.entries) {
        paths.append(entry.path);
        // Every row lists d, so each parsed digest, turned back into lower-case hex, must equal
        // kImageDigest; the upper-case row therefore shows that hex case is not kept.
        QCOMPARE(entry.digest.toHex(), kImageDigest);
    }
    QCOMPARE(paths, entries);
    QCOMPARE(faultsOf(parse.faults), faults);
}

void TestBundleManifest::check_data()
{
    QTest::addColumn<QString>("change"); // done to the good bundle
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("filesMatching");

    // Both listed files match, so filesMatching is 2 and no fault is reported.
    QTest::newRow("every file as listed") << QString() << QStringList() << QString() << 2;
    // Only the net file can still match, giving 1; the fault carries the file's path, not a line
    // number.
    QTest::newRow("a listed file missing")
        << QStringLiteral("remove image") << QStringList { QStringLiteral("listedFileMissing:") + kImage }
        << kImage + QStringLiteral(": is listed in the manifest but missing") << 1;
    QTest::newRow("a file not listed") << QStringLiteral("add wireless_cfg/extra.cfg")
                                       << QStringList { QStringLiteral("fileNotListed:wireless_cfg/extra.cfg") }
                                       << QStringLiteral("wireless_cfg/extra.cfg: is not listed in the manifest") << 2;
    // Hidden files and files at the top of UpdateFiles/ must be listed too.
    QTest::newRow("a hidden file not listed")
        << QStringLiteral("add modem_cfg/.hidden") << QStringList { QStringLiteral("fileNotListed:modem_cfg/.hidden") }
        << QString() << 2;
    QTest::newRow("a file at the top not listed")
        << QStringLiteral("add README.txt") << QStringList { QStringLiteral("fileNotListed:README.txt") } << QString()
        << 2;
    // The file now holds "other"; the same digest appears for modem_cfg/.hidden, which also holds
    // "other", in writesWhatSha256sumWrites.
    QTest::newRow("a changed file") << QStringLiteral("change image")
                                    << QStringList { QStringLiteral("digestDiffers:") + kImage }
                                    << kImage
            + QStringLiteral(": differs from the manifest: its SHA-256 is "
                             "d9298a10d1b0735837dc4bd85dac641b0f3cef27a47e5d53a54f2f3f5b2fcffa, the manifest lists ")
            + QLatin1String(kImageDigest)
                                    << 1;
    QTest::newRow("a folder where a listed file was")
        << QStringLiteral("folder image") << QStringList { QStringLiteral("listedFileNotPlain:") + kImage }
        << QStringLiteral("is not a plain file") << 1;
    // The good manifest has two lines, so the appended line is number 3.
    QTest::newRow("a malformed line") << QStringLiteral("append line rubbish")
                                      << QStringList { QStringLiteral("manifestLineMalformed@3") }
                                      << QStringLiteral("MANIFEST.sha256: line 3: is not") << 2;
    QTest::newRow("a path escaping the folder")
        << QStringLiteral("append path ../outside.img") << QStringList { QStringLiteral("manifestPathUnsafe@3") }
        << QStringLiteral("MANIFEST.sha256: line 3: the path \"../outside.img\" leads out of UpdateFiles/") << 2;
#ifdef Q_OS_UNIX
    // The link's target holds "image" just like the listed file, so the fault comes from the path
    // leaving UpdateFiles/, not from its digest.
    QTest::newRow("a listed link leading out of the folder")
        << QStringLiteral("link image out") << QStringList { QStringLiteral("manifestPathUnsafe:") + kImage }
        << QStringLiteral("leads out of UpdateFiles/ through a link") << 1;
    // The manifest is rewritten to list real.img as well, so the link and its target both match
    // and the count reaches 3.
    QTest::newRow("a listed link to a file inside")
        << QStringLiteral("link image inside") << QStringList() << QString() << 3;
    QTest::newRow("a link to a folder") << QStringLiteral("link a folder")
                                        << QStringList { QStringLiteral("folderLink:modem_cfg") }
                                        << QStringLiteral("modem_cfg: is a link to a folder") << 2;
    // The FIFO is neither listed nor reported, and the two listed files still match.
    QTest::newRow("a FIFO is not a file to list") << QStringLiteral("fifo") << QStringList() << QString() << 2;
#endif
    // Without a readable manifest no listed file is checked, so filesMatching is 0, yet present
    // stays true.
    QTest::newRow("the manifest a folder")
        << QStringLiteral("manifest folder") << QStringList { QStringLiteral("manifestUnreadable:MANIFEST.sha256") }
        << QStringLiteral("MANIFEST.sha256: is not a plain file") << 0;
    QTest::newRow("the manifest beyond 1 MiB")
        << QStringLiteral("manifest huge") << QStringList { QStringLiteral("manifestUnreadable:MANIFEST.sha256") }
        << QStringLiteral("MANIFEST.sha256: is larger than 1 MiB") << 0;
}

// The good bundle is changed one way; the faults come file by file, in the
// manifest's order and then the files it does not list.
void TestBundleManifest::check()
{
    QFETCH(QString, change);
    QFETCH(QStringList, faults);
    QFETCH(QString, said);
    QFETCH(int, filesMatching);

    QVERIFY(layOutGoodBundle());
    const QString manifest = inside(QLatin1String(ManifestName));
    if (change == QLatin1String("remove image")) {
        QVERIFY(QFile::remove(inside(kImage)));
    } else if (change.startsWith(QLatin1String("add "))) {
        // The text after "add " is the relative path of a new one-byte file the manifest does not
        // list.
        QVERIFY(writeFile(inside(change.mid(4)), "x"));
    } else if (change == QLatin1String("change image")) {
        QVERIFY(writeFile(inside(kImage), "other"));
    } else if (change == QLatin1String("folder image")) {
        // A folder now stands at the listed file's path.
        QVERIFY(QFile::remove(inside(kImage)));
        QVERIFY(QDir().mkpath(inside(kImage)));
    } else if (change.startsWith(QLatin1String("append line "))) {
        QFile file(manifest);
        QVERIFY(file.open(QIODevice::Append));
        file.write(change.mid(12).toUtf8() + '\n');
    } else if (change.startsWith(QLatin1String("append path "))) {
        QFile file(manifest);
        QVERIFY(file.open(QIODevice::Append));
        // Reuses kNetDigest so that only the path can make the line a fault.
        file.write(kNetDigest + "  " + change.mid(12).toUtf8() + '\n');
    } else if (change == QLatin1String("link image out")) {
        QVERIFY(writeFile(dir->filePath(QStringLiteral("outside.img")), "image"));
        QVERIFY(QFile::remove(inside(kImage)));
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("outside.img")), inside(kImage)));
    } else if (change == QLatin1String("link image inside")) {
        QVERIFY(QFile::rename(inside(kImage), inside(QStringLiteral("modem_firmware/real.img"))));
        // A relative target, resolved next to the link inside modem_firmware/.
        QVERIFY(QFile::link(QStringLiteral("real.img"), inside(kImage)));
        QVERIFY(writeFile(manifest,
                          kImageDigest + "  " + kImage.toUtf8() + '\n' + kNetDigest + "  " + kNet.toUtf8() + '\n'
                              + kImageDigest + "  modem_firmware/real.img\n"));
    } else if (change == QLatin1String("link a folder")) {
        QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("elsewhere"))));
        // modem_cfg becomes a link to an empty folder beside UpdateFiles/.
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("elsewhere")), inside(QStringLiteral("modem_cfg"))));
#ifdef Q_OS_UNIX
    } else if (change == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(inside(QStringLiteral("modem_cfg.fifo"))).constData(), 0600), 0);
#endif
    } else if (change == QLatin1String("manifest folder")) {
        QVERIFY(QFile::remove(manifest));
        QVERIFY(QDir().mkpath(manifest));
    } else if (change == QLatin1String("manifest huge")) {
        // One byte over kMaxManifestSize, all line feeds, so only the size can be at fault.
        QVERIFY(writeFile(manifest, QByteArray(int(kMaxManifestSize) + 1, '\n')));
    }

    int pieces = 0;
    // The callback runs once per piece read; every matching file here is non-empty, hence at least
    // one piece each.
    const ManifestCheck check = checkManifest(updateFiles(), [&pieces] { ++pieces; });
    QVERIFY(check.present);
    QCOMPARE(faultsOf(check.faults), faults);
    // A substring check, so rows give only the distinctive part of the reason text.
    QVERIFY2(reasonsOf(check.faults).contains(said), qPrintable(reasonsOf(check.faults)));
    // ok() must be true exactly when no fault is reported.
    QCOMPARE(check.ok(), faults.isEmpty());
    QCOMPARE(check.filesMatching, filesMatching);
    QVERIFY(pieces >= filesMatching);
}

void TestBundleManifest::noManifestIsNoCheck()
{
    QVERIFY(writeFile(inside(kImage), "image"));
    // The image is left unlisted, yet with no manifest file at all nothing is checked and nothing
    // fails.
    const ManifestCheck check = checkManifest(updateFiles());
    QVERIFY(!check.present);
    QVERIFY(check.ok());
}

void TestBundleManifest::fileDigests_data()
{
    QTest::addColumn<QString>("file"); // under the test's folder, or an absolute path
    QTest::addColumn<QByteArray>("contents"); // written first unless null
    QTest::addColumn<QByteArray>("digest"); // empty: a problem
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("pieces");

    // QByteArray("") is empty but not null, so this row still writes its file; reading nothing
    // takes no piece.
    QTest::newRow("empty file") << QStringLiteral("empty") << QByteArray("") << kEmptyDigest << QString() << 0;
    QTest::newRow("one piece") << QStringLiteral("image") << QByteArray("image") << kImageDigest << QString() << 1;
    // 204800 bytes are three full 65536-byte pieces plus 8192 bytes, giving 4 callbacks.
    QTest::newRow("200 KiB in 64 KiB pieces")
        << QStringLiteral("large") << pattern(200 * 1024) << kPatternDigest << QString() << 4;
    // The null contents mean nothing is written, so the path does not exist.
    QTest::newRow("missing") << QStringLiteral("missing") << QByteArray() << QByteArray()
                             << QStringLiteral("listedFileMissing") << 0;
    // The temporary folder itself, which is not a plain file.
    QTest::newRow("a folder") << QStringLiteral(".") << QByteArray() << QByteArray()
                              << QStringLiteral("listedFileNotPlain") << 0;
#ifdef Q_OS_LINUX
    // A regular file whose read fails: even root cannot read the start of its
    // own address space.
    QTest::newRow("a read that fails") << QStringLiteral("/proc/self/mem") << QByteArray() << QByteArray()
                                       << QStringLiteral("listedFileUnreadable") << 0;
#endif
}

void TestBundleManifest::fileDigests()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, digest);
    QFETCH(QString, problem);
    QFETCH(int, pieces);

    // An absolute path such as /proc/self/mem is used as given; anything else lands in the
    // temporary folder.
    const QString path = QDir::isAbsolutePath(file) ? file : dir->filePath(file);
    if (!contents.isNull())
        QVERIFY(writeFile(path, contents));
    int calls = 0;
    const FileDigest found = fileDigest(path, [&calls] { ++calls; });
    QCOMPARE(found.digest.toHex(), digest);
    // The problem code is compared only when a row expects one.
    if (!problem.isEmpty())
        QCOMPARE(manifestFaultCode(found.problem), problem);
    // Failing rows expect 0 pieces, so no progress is reported for a file that could not be read.
    QCOMPARE(calls, pieces);
}

// Checked with sha256sum's own reading of the lines: sorted by the bytes of
// the path (upper case first), every subfolder and hidden file, never the
// manifest or its signature, LF line ends.
void TestBundleManifest::writesWhatSha256sumWrites()
{
    QVERIFY(writeFile(inside(kImage), "image"));
    QVERIFY(writeFile(inside(kNet), "a=1\n"));
    QVERIFY(writeFile(inside(QStringLiteral("wireless_cfg/B.cfg")), ""));
    QVERIFY(writeFile(inside(QStringLiteral("modem_cfg/.hidden")), "other"));
    // The earlier manifest and signature must be passed over, not listed, which is why fileCount
    // is 4 and not 6.
    QVERIFY(writeFile(inside(QLatin1String(ManifestName)), "earlier"));
    QVERIFY(writeFile(inside(QLatin1String(ManifestSignatureName)), "earlier"));
    const ManifestWriting writing = writeManifestText(updateFiles());
    QCOMPARE(reasonsOf(writing.faults), QString());
    QCOMPARE(writing.fileCount, 4);
    // modem_cfg/.hidden sorts before modem_firmware/, and B.cfg before net.cfg because upper case
    // comes first in byte order.
    QCOMPARE(writing.bytes,
             QByteArray("d9298a10d1b0735837dc4bd85dac641b0f3cef27a47e5d53a54f2f3f5b2fcffa  modem_cfg/.hidden\n"
                        "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d  "
                        "modem_firmware/140201_01_02_03.img\n"
                        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  wireless_cfg/B.cfg\n"
                        "fe3209d6d4f51935b391288a43df48d9ddece1a992597ae53387ca16611a9179  wireless_cfg/net.cfg\n"));
}

void TestBundleManifest::refusesToListWhatItCannotCover_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("fault");

#ifdef Q_OS_UNIX
    // Names that could not be written safely on one manifest line are refused rather than listed.
    QTest::newRow("a name with a backslash")
        << QStringLiteral("backslash") << QStringLiteral("manifestPathUnsafe:wireless_cfg/a\\b.cfg");
    QTest::newRow("a name with a line feed")
        << QStringLiteral("newline") << QStringLiteral("manifestPathUnsafe:wireless_cfg/a\nb.cfg");
    // The link points at the temporary root, which itself holds UpdateFiles/.
    QTest::newRow("a link to a folder") << QStringLiteral("folder link") << QStringLiteral("folderLink:modem_cfg");
#endif
    // Only the image is written, so the text must be produced with no fault.
    QTest::newRow("no fault") << QString() << QString();
}

void TestBundleManifest::refusesToListWhatItCannotCover()
{
    QFETCH(QString, what);
    QFETCH(QString, fault);

    QVERIFY(writeFile(inside(kImage), "image"));
    if (what == QLatin1String("backslash"))
        QVERIFY(writeFile(inside(QStringLiteral("wireless_cfg/a\\b.cfg")), "x"));
    else if (what == QLatin1String("newline"))
        QVERIFY(writeFile(inside(QStringLiteral("wireless_cfg/a\nb.cfg")), "x"));
    else if (what == QLatin1String("folder link"))
        QVERIFY(QFile::link(dir->path(), inside(QStringLiteral("modem_cfg"))));
    const ManifestWriting writing = writeManifestText(updateFiles());
    QCOMPARE(faultsOf(writing.faults), fault.isEmpty() ? QStringList() : QStringList { fault });
    // Any fault leaves the text empty, so a manifest is never written that leaves out a file it
    // could not cover.
    QCOMPARE(writing.bytes.isEmpty(), !fault.isEmpty());
}

QTEST_GUILESS_MAIN(TestBundleManifest)
#include "test_bundlemanifest.moc"
