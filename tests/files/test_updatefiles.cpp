/*
 * Tests how update files are found and judged on disk and by name. Most tests build a small tree
 * in a QTemporaryDir with createTree and then pass that folder as the root, or set it as the
 * bundle root, before calling listUpdateFiles, selectOneFile, locateBundle, the path builders and
 * the fingerprint and usability checks. Tests that call setBundleRoot clear it again, and tests
 * that change the working directory restore it, before their comparisons; a failed QCOMPARE
 * returns at once, so this order keeps later tests on the default root and directory. The other
 * tests are pure functions of a name or version string: version fields, the update decision, the
 * modem family and configuration names.
 */
#include "files/updatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Both registrations let these types serve as QTest columns and be read back with QFETCH.
Q_DECLARE_METATYPE(UpdateKind)
Q_DECLARE_METATYPE(FileSelection::Outcome)

namespace {

// Prefixes relative to a test root. Each ends in "/", so one passed alone to createTree makes an
// empty directory, as in the "empty directory" row and whatStandsUnderAnImageName.
const QString MF = QStringLiteral("UpdateFiles/modem_firmware/");
const QString MC = QStringLiteral("UpdateFiles/modem_cfg/");
const QString WF = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString WC = QStringLiteral("UpdateFiles/wireless_cfg/");

// Creates each entry under root: a path ending in "/" is a directory, any other
// a small file.
bool createTree(const QString &root, const QStringList &entries)
{
    const QDir dir(root);
    for (const QString &entry : entries) {
        // A trailing "/" marks a directory entry, as in MF, so no file is written for it.
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!dir.mkpath(entry))
                return false;
            continue;
        }
        // Parent folders are made first, so one entry such as MF + img can stand for a whole path.
        if (!dir.mkpath(QFileInfo(entry).path()))
            return false;
        QFile file(dir.filePath(entry));
        // Every file holds the single byte "x". whatStandsUnderAnImageName relies on this when it
        // expects "1 bytes" as the start of the fingerprint.
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
    }
    return true;
}

// Takes its list by value and sorts the copy. It is used where a kind's listing has no order of
// its own, so both sides are compared as sets.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestUpdateFiles : public QObject
{
    Q_OBJECT

private slots:
    void catalogue_data();
    void catalogue();
    void listsNothingWithoutARoot();
    void loggedPaths_data();
    void loggedPaths();
    void locateBundle_data();
    void locateBundle();
    void readsFromTheChosenRoot();
    void paths();
    void versionOfFileName_data();
    void versionOfFileName();
    void needsUpdate_data();
    void needsUpdate();
    void modemFamily_data();
    void modemFamily();
    void configurationNames_data();
    void configurationNames();
    void whatStandsUnderAnImageName_data();
    void whatStandsUnderAnImageName();
    void largeFileIsFingerprintedPieceByPiece();
};

// Each row builds a tree and states, for one kind, what is listed, whether the list is in reverse
// name order and what selectOneFile concludes from it.
void TestUpdateFiles::catalogue_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<UpdateKind>("kind");
    QTest::addColumn<QStringList>("listed"); // in listing order where the kind has one
    QTest::addColumn<bool>("byNameReversed"); // the modem images are; the other kinds are unsorted
    QTest::addColumn<FileSelection::Outcome>("outcome");

    const QString img = QStringLiteral("140201_01_02_03.img");
    const QString hex = QStringLiteral("140201_01_02_03.hex");
    const QString so = QStringLiteral("150201_01_02_03.img");
    const auto k1402 = UpdateKind::ModemFirmware1402;
    const auto noApp = UpdateKind::ModemFirmwareNoApp;

    // A single matching image gives the outcome One, and that image's name is the one selected.
    QTest::newRow("one family 1402 image")
        << QStringList { MF + img } << k1402 << QStringList { img } << true << FileSelection::One;
    // The same version with two suffixes counts as two candidates, so selectOneFile cannot pick
    // one and reports Many.
    QTest::newRow("img and hex of one version are two files")
        << QStringList { MF + img, MF + hex } << k1402 << QStringList { img, hex } << true << FileSelection::Many;
    // Reverse name order puts 140202_00_00_01 before 140201_01_02_03, and 140201_01_02_03 before
    // 140200_09_09_09.
    QTest::newRow("listed by name, reversed")
        << QStringList { MF + QStringLiteral("140200_09_09_09.img"), MF + img,
                         MF + QStringLiteral("140202_00_00_01.img") }
        << k1402 << QStringList { QStringLiteral("140202_00_00_01.img"), img, QStringLiteral("140200_09_09_09.img") }
        << true << FileSelection::Many;
    // The family prefix must match the kind: a 150201 image is not listed for ModemFirmware1402.
    QTest::newRow("1502 image is not a 1402 image")
        << QStringList { MF + so } << k1402 << QStringList() << true << FileSelection::None;
    QTest::newRow("1502 image for a 1502 device") << QStringList { MF + so, MF + img } << UpdateKind::ModemFirmware1502
                                                  << QStringList { so } << true << FileSelection::One;
    // ModemFirmwareNoApp takes both families, and reverse name order lists the 1502 image before
    // the 1402 one.
    QTest::newRow("device without application, both families")
        << QStringList { MF + img, MF + so } << noApp << QStringList { so, img } << true << FileSelection::Many;
    QTest::newRow("device without application, only a 1502 image")
        << QStringList { MF + so } << noApp << QStringList { so } << true << FileSelection::One;
    // Letters in the version fields are accepted; only the name's shape and family prefix decide.
    QTest::newRow("letters in the version fields")
        << QStringList { MF + QStringLiteral("1402ab_cd_ef_gh.img") } << k1402
        << QStringList { QStringLiteral("1402ab_cd_ef_gh.img") } << true << FileSelection::One;
    // The suffix is matched regardless of case, and the name is listed as it is spelled on disk.
    QTest::newRow("upper-case name") << QStringList { MF + QStringLiteral("140201_01_02_03.IMG") } << k1402
                                     << QStringList { QStringLiteral("140201_01_02_03.IMG") } << true
                                     << FileSelection::One;
    // A first field one character longer than the others is not an image name.
    QTest::newRow("one character too many") << QStringList { MF + QStringLiteral("1402011_01_02_03.img") } << k1402
                                            << QStringList() << true << FileSelection::None;
    QTest::newRow("other suffix") << QStringList { MF + QStringLiteral("140201_01_02_03.bin") } << k1402
                                  << QStringList() << true << FileSelection::None;
    // An empty tree means UpdateFiles/ does not exist at all. This is still just None, not an
    // error.
    QTest::newRow("missing directory") << QStringList() << k1402 << QStringList() << true << FileSelection::None;
    QTest::newRow("empty directory") << QStringList { MF } << k1402 << QStringList() << true << FileSelection::None;
    // A directory with an image's name is not listed. The hex file beside it is then the only
    // candidate.
    QTest::newRow("directory named like an image") << QStringList { MF + img + QLatin1Char('/'), MF + hex } << k1402
                                                   << QStringList { hex } << true << FileSelection::One;
#ifdef Q_OS_WIN
    // Windows' file systems fold case: there the lower-case tree is the folder.
    QTest::newRow("tree spelled in lower case") << QStringList { QStringLiteral("updatefiles/modem_firmware/") + img }
                                                << k1402 << QStringList { img } << true << FileSelection::One;
#else
    // On case-sensitive file systems the folder names must match exactly, so a lower-case tree is
    // not found.
    QTest::newRow("tree spelled in lower case") << QStringList { QStringLiteral("updatefiles/modem_firmware/") + img }
                                                << k1402 << QStringList() << true << FileSelection::None;
#endif
    // Images count only under modem_firmware. The same name under wireless_firmware is not seen
    // for a modem kind.
    QTest::newRow("image in the wrong directory")
        << QStringList { WF + img } << k1402 << QStringList() << true << FileSelection::None;
    // The wireless kind reads only wireless_firmware, so the modem image in the tree is ignored.
    // This kind's listing has no order.
    QTest::newRow("wireless image") << QStringList { WF + QStringLiteral("180301_01_02_03.hex"), MF + img }
                                    << UpdateKind::WirelessImage
                                    << QStringList { QStringLiteral("180301_01_02_03.hex") } << false
                                    << FileSelection::One;
    QTest::newRow("modem configuration, txt and cfg are two files")
        << QStringList { MC + QStringLiteral("a.txt"), MC + QStringLiteral("b.cfg") } << UpdateKind::ModemConfig
        << QStringList { QStringLiteral("a.txt"), QStringLiteral("b.cfg") } << false << FileSelection::Many;
    // Only .txt and .cfg count for modem configuration, with the suffix matched regardless of
    // case; readme.md is skipped.
    QTest::newRow("modem configuration, other files ignored")
        << QStringList { MC + QStringLiteral("readme.md"), MC + QStringLiteral("settings.TXT") }
        << UpdateKind::ModemConfig << QStringList { QStringLiteral("settings.TXT") } << false << FileSelection::One;
    // A name starting with a dot is left out even though it ends in .cfg.
    QTest::newRow("hidden file not listed")
        << QStringList { WC + QStringLiteral(".net.cfg"), WC + QStringLiteral("net.cfg") } << UpdateKind::WirelessConfig
        << QStringList { QStringLiteral("net.cfg") } << false << FileSelection::One;
    // Printed, such a name would pass for lines of the program's own.
#ifndef Q_OS_WIN // Windows' file systems refuse such names outright
    QTest::newRow("names with a control character left out")
        << QStringList { WC + QStringLiteral("x\nresult: ok status 0\ny.cfg"), WC + QStringLiteral("tab\t.cfg"),
                         WC + QStringLiteral("del\x7f.cfg"), WC + QStringLiteral("net.cfg") }
        << UpdateKind::WirelessConfig << QStringList { QStringLiteral("net.cfg") } << false << FileSelection::One;
    // A control character left out of an image name turns a lone candidate into None.
    QTest::newRow("an image name with a control character left out")
        << QStringList { MF + QStringLiteral("140201_01_02_0\r.img") } << k1402 << QStringList() << true
        << FileSelection::None;
#endif
    // NET.CFG, which the row's name says matches both patterns, appears once, and b.txt is not a
    // wireless configuration name.
    QTest::newRow("name matching both patterns listed once")
        << QStringList { WC + QStringLiteral("a.cfg"), WC + QStringLiteral("NET.CFG"), WC + QStringLiteral("b.txt") }
        << UpdateKind::WirelessConfig << QStringList { QStringLiteral("NET.CFG"), QStringLiteral("a.cfg") } << false
        << FileSelection::Many;
}

void TestUpdateFiles::catalogue()
{
    QFETCH(QStringList, tree);
    QFETCH(UpdateKind, kind);
    QFETCH(QStringList, listed);
    QFETCH(bool, byNameReversed);
    QFETCH(FileSelection::Outcome, outcome);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(createTree(root.path(), tree));

    // The kind must agree with the column on whether its listing is in reverse name order before
    // that order is checked.
    QCOMPARE(listedByNameReversed(kind), byNameReversed);
    const QStringList files = listUpdateFiles(kind, root.path());
    // Order is compared only for kinds that have one; for the others both sides are sorted first.
    if (byNameReversed)
        QCOMPARE(files, listed);
    else
        QCOMPARE(sorted(files), sorted(listed));

    const FileSelection selection = selectOneFile(kind, root.path());
    QCOMPARE(selection.outcome, outcome);
    // listed.first() is read only when the outcome is One, so the list is never empty there. Any
    // other outcome must leave the name empty.
    QCOMPARE(selection.name, outcome == FileSelection::One ? listed.first() : QString());
    // Every name left out for its name must hold a control character and be absent from the
    // listing. In rows without such names this loop checks nothing.
    for (const QString &name : updateFilesLeftOutForTheirName(kind, root.path()))
        QVERIFY2(holdsControlCharacter(name) && !files.contains(name), qPrintable(name));
}

// Without a root chosen at start-up nothing is listed: an UpdateFiles folder in
// the working folder that was not there then was never chosen, nor checked.
void TestUpdateFiles::listsNothingWithoutARoot()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(createTree(root.path(), { MC + QStringLiteral("modem.cfg") }));

    // The working directory holds a valid tree, so an empty result can only come from the empty
    // bundle root.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.path()));
    setBundleRoot(QString());
    const FileSelection selection = selectOneFile(UpdateKind::ModemConfig);
    const QStringList listed = listUpdateFiles(UpdateKind::ModemConfig);
    // The directory is restored before the comparisons, since a failed QCOMPARE returns at once
    // and would leave later tests in the temporary folder.
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(selection.outcome, FileSelection::None);
    QCOMPARE(listed, QStringList());
}

// The log names a file of the working folder's bundle as suppliers know it,
// and any other by its whole path; the path read is absolute either way.
void TestUpdateFiles::loggedPaths_data()
{
    QTest::addColumn<bool>("rootIsWorkingFolder");

    QTest::newRow("bundle in the working folder") << true;
    QTest::newRow("bundle elsewhere") << false;
}

void TestUpdateFiles::loggedPaths()
{
    QFETCH(bool, rootIsWorkingFolder);
    QTemporaryDir working;
    QTemporaryDir elsewhere;
    QVERIFY(working.isValid() && elsewhere.isValid());
    // The bundle root is either the working folder itself or an unrelated temporary folder, while
    // the working folder is always set to working.
    const QString root = rootIsWorkingFolder ? working.path() : elsewhere.path();
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(working.path()));
    setBundleRoot(root);
    const QString path = updateFilePath(UpdateKind::WirelessConfig, QStringLiteral("net.cfg"));
    const QString logged = loggedBundlePath(path);
    // The root is cleared before comparing, so a failed check cannot carry this root into later
    // tests.
    setBundleRoot(QString());
    QVERIFY(QDir::setCurrent(previous));

    // The path read is absolute in both rows: the root followed by
    // UpdateFiles/wireless_cfg/net.cfg.
    QCOMPARE(path, root + QStringLiteral("/UpdateFiles/wireless_cfg/net.cfg"));
    // Only a root equal to the working folder is shortened in the log, to the path from
    // UpdateFiles/ on.
    QCOMPARE(logged, rootIsWorkingFolder ? QStringLiteral("UpdateFiles/wireless_cfg/net.cfg") : path);
    // pathBelowUpdateFiles ignores the root and gives just the kind's folder and the file name.
    QCOMPARE(pathBelowUpdateFiles(UpdateKind::WirelessConfig, QStringLiteral("net.cfg")),
             QStringLiteral("wireless_cfg/net.cfg"));
}

// Folders are named "working" and "program" under one temporary root.
void TestUpdateFiles::locateBundle_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("folders"); // looked in, in this order
    QTest::addColumn<QString>("root"); // empty: none holds UpdateFiles/
    // The folders actually looked in, in order. The search stops at the first folder holding
    // UpdateFiles/.
    QTest::addColumn<QStringList>("searched");

    const QStringList both = { QStringLiteral("working"), QStringLiteral("program") };
    // A hit in the first folder means the second is never looked in.
    QTest::newRow("in the working folder") << QStringList { QStringLiteral("working/UpdateFiles/") } << both
                                           << QStringLiteral("working") << QStringList { QStringLiteral("working") };
    QTest::newRow("in the program folder only")
        << QStringList { QStringLiteral("working/"), QStringLiteral("program/UpdateFiles/") } << both
        << QStringLiteral("program") << both;
    QTest::newRow("in both: the working folder first")
        << QStringList { QStringLiteral("working/UpdateFiles/"), QStringLiteral("program/UpdateFiles/") } << both
        << QStringLiteral("working") << QStringList { QStringLiteral("working") };
    // With no hit, every folder is listed as searched and the root stays empty.
    QTest::newRow("in neither") << QStringList { QStringLiteral("working/"), QStringLiteral("program/") } << both
                                << QString() << both;
    // Without a trailing "/", createTree writes "working/UpdateFiles" as a plain file. It is
    // passed over, and the program folder's directory wins.
    QTest::newRow("a file named UpdateFiles is no bundle")
        << QStringList { QStringLiteral("working/UpdateFiles"), QStringLiteral("program/UpdateFiles/") } << both
        << QStringLiteral("program") << both;
    // "program" and "program/" name one folder, and it is searched only once.
    QTest::newRow("started in its own folder: looked in once")
        << QStringList { QStringLiteral("program/") }
        << QStringList { QStringLiteral("program"), QStringLiteral("program/") } << QString()
        << QStringList { QStringLiteral("program") };
}

void TestUpdateFiles::locateBundle()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, folders);
    QFETCH(QString, root);
    QFETCH(QStringList, searched);
    QTemporaryDir top;
    QVERIFY(top.isValid());
    QVERIFY(createTree(top.path(), tree));
    const QDir dir(top.path());
    // Folder names become absolute paths under top, for both the input and the expected searched
    // list.
    QStringList paths;
    for (const QString &folder : qAsConst(folders))
        paths << dir.filePath(folder);

    // The global function is named with :: because it shares its name with this slot.
    const BundleLocation location = ::locateBundle(paths);

    QCOMPARE(location.root, root.isEmpty() ? QString() : dir.filePath(root));
    QStringList searchedPaths;
    for (const QString &folder : qAsConst(searched))
        searchedPaths << dir.filePath(folder);
    QCOMPARE(location.searched, searchedPaths);
}

// A root chosen at start-up is where files are listed and their paths start,
// whatever the working directory.
void TestUpdateFiles::readsFromTheChosenRoot()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(createTree(root.path(), { MC + QStringLiteral("modem.cfg") }));

    // No working directory is set, so only the chosen root can make the file visible.
    setBundleRoot(root.path());
    const FileSelection selection = selectOneFile(UpdateKind::ModemConfig);
    const QString path = updateFilePath(UpdateKind::ModemConfig, QStringLiteral("modem.cfg"));
    // The root is cleared before comparing, so a failed check cannot leave it set for later tests.
    setBundleRoot(QString());

    QCOMPARE(selection.outcome, FileSelection::One);
    QCOMPARE(selection.name, QStringLiteral("modem.cfg"));
    QCOMPARE(path, QDir(root.path()).filePath(MC + QStringLiteral("modem.cfg")));
    // Once the root is cleared, updateFilePath falls back to a path relative to the working
    // folder.
    QCOMPARE(updateFilePath(UpdateKind::ModemConfig, QStringLiteral("modem.cfg")), MC + QStringLiteral("modem.cfg"));
}

void TestUpdateFiles::paths()
{
    QCOMPARE(updateFilePath(UpdateKind::ModemFirmware1502, QStringLiteral("150201_01_02_03.img")),
             QStringLiteral("UpdateFiles/modem_firmware/150201_01_02_03.img"));
    QCOMPARE(updateFilePath(UpdateKind::WirelessConfig, QStringLiteral("net.cfg")),
             QStringLiteral("UpdateFiles/wireless_cfg/net.cfg"));
    // The device-side name of a wireless image is not the file name: 180301_01_02_03.img is
    // expected as /upd/180300.
    QCOMPARE(deviceSideName(UpdateKind::WirelessImage, QStringLiteral("180301_01_02_03.img")),
             QByteArray("/upd/180300"));
    // A non-ASCII configuration name reaches the device as UTF-8, so é becomes the two bytes C3
    // A9.
    QCOMPARE(deviceSideName(UpdateKind::WirelessConfig, QStringLiteral("r\u00e9seau.cfg")),
             QByteArray("/cfg/r\xc3\xa9seau.cfg"));
    // Modem configuration has no device-side name, so the result is empty.
    QCOMPARE(deviceSideName(UpdateKind::ModemConfig, QStringLiteral("modem.cfg")), QByteArray());
}

void TestUpdateFiles::versionOfFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");

    // The expected versions take characters 0–5, 7–8, 10–11 and 13–14 and join them with dots:
    // 140201_01_02_03 gives 140201.01.02.03.
    QTest::newRow("image") << QStringLiteral("140201_01_02_03.img") << QStringLiteral("140201.01.02.03");
    QTest::newRow("letters in the fields")
        << QStringLiteral("1402ab_cd_ef_gh.img") << QStringLiteral("1402ab.cd.ef.gh");
    // The characters at 6, 9 and 12 are skipped whatever they are: 1803xyz01z02z03 gives
    // 1803xy.01.02.03.
    QTest::newRow("separators are not read")
        << QStringLiteral("1803xyz01z02z03.hex") << QStringLiteral("1803xy.01.02.03");
    // Fields past the end come out short or empty, so "140201_01_0" gives "140201.01.0." rather
    // than failing.
    QTest::newRow("name cut inside a field") << QStringLiteral("140201_01_0") << QStringLiteral("140201.01.0.");
    QTest::newRow("short name") << QStringLiteral("1402") << QStringLiteral("1402...");
    QTest::newRow("empty name") << QString() << QStringLiteral("...");
}

void TestUpdateFiles::versionOfFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QCOMPARE(::versionOfFileName(name), version);
}

void TestUpdateFiles::needsUpdate_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("needed");

    const QString v010203 = QStringLiteral("140201.01.02.03");
    const QString v010210 = QStringLiteral("140201.01.02.10");

    // A device reporting no application, or giving no answer, is always updated.
    QTest::newRow("no application") << QStringLiteral("NOAPP") << v010203 << true;
    QTest::newRow("empty answer") << QString() << v010203 << true;
    QTest::newRow("older device") << v010203 << v010210 << true;
    QTest::newRow("same version") << v010203 << v010203 << false;
    // A device newer than the file is not taken back to the older version.
    QTest::newRow("newer device is not downgraded") << v010210 << v010203 << false;
    // A device at 99.99.99 is updated even to an older file, but only when all three fields are
    // 99: 99.99.98 is not.
    QTest::newRow("99.99.99 always updated") << QStringLiteral("140201.99.99.99") << v010203 << true;
    QTest::newRow("two fields at 99") << QStringLiteral("140201.99.99.98") << v010203 << false;
    // The family code is part of the comparison: a device at 150201 against a 140201 file needs
    // nothing.
    QTest::newRow("family code takes part")
        << QStringLiteral("150201.01.02.03") << QStringLiteral("140201.09.09.09") << false;
    // The separators are not checked, and this answer is not taken as malformed; the row expects
    // no update.
    QTest::newRow("separators are not tested")
        << QStringLiteral("140201x01y02z03") << QStringLiteral("140201.01.02.04") << false;
    // A device version with a short, blank, signed, lettered or non-ASCII field is updated, as in
    // the rows from here down.
    QTest::newRow("device cut short") << QStringLiteral("140201.01.02.0") << v010203 << true;
    QTest::newRow("blank in a field") << QStringLiteral("140201.01. 2.03") << v010203 << true;
    QTest::newRow("sign in a field") << QStringLiteral("140201.01.+2.03") << v010203 << true;
    QTest::newRow("letters in a field") << QStringLiteral("140201.01.0a.03") << v010203 << true;
    QTest::newRow("non-ASCII digit in a field") << QStringLiteral("140201.01.0\u0662.03") << v010203 << true;
    // A device version that is a proper prefix of the file's version counts as older.
    QTest::newRow("device a prefix of the file") << v010203 << v010203 + QLatin1Char('a') << true;
    // A file version that is a prefix of the device's version counts as not newer.
    QTest::newRow("file a prefix of the device") << v010203 + QLatin1Char(' ') << v010203 << false;
    QTest::newRow("file with letters in its fields") << v010203 << QStringLiteral("140201.ab.cd.ef") << true;
}

void TestUpdateFiles::needsUpdate()
{
    QFETCH(QString, device);
    QFETCH(QString, file);
    QFETCH(bool, needed);
    QCOMPARE(::needsUpdate(device, file), needed);
}

void TestUpdateFiles::modemFamily_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("identified");
    QTest::addColumn<UpdateKind>("kind");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("noApplication");

    // Only identified rows have their kind and description checked; for the rest the kind column
    // is not read.
    QTest::newRow("family 1402") << QStringLiteral("140201.01.02.03") << true << UpdateKind::ModemFirmware1402
                                 << QStringLiteral("AIS Class B CS Transceiver") << false;
    QTest::newRow("family 1502") << QStringLiteral("150201.01.02.03") << true << UpdateKind::ModemFirmware1502
                                 << QStringLiteral("AIS Class B SO Transceiver") << false;
    // The family code alone, with no version after it, is enough to identify the family.
    QTest::newRow("just the family code") << QStringLiteral("1402") << true << UpdateKind::ModemFirmware1402
                                          << QStringLiteral("AIS Class B CS Transceiver") << false;
    QTest::newRow("no application") << QStringLiteral("NOAPP") << true << UpdateKind::ModemFirmwareNoApp
                                    << QStringLiteral("AIS Class B Transceiver") << true;
    // NOAPP is matched exactly: a lower-case answer or one with more text is not identified.
    QTest::newRow("no application, lower case")
        << QStringLiteral("noapp") << false << UpdateKind::ModemFirmwareNoApp << QString() << false;
    QTest::newRow("no application with more text")
        << QStringLiteral("NOAPP2") << false << UpdateKind::ModemFirmwareNoApp << QString() << false;
    // The family code must start the answer, so a leading blank already fails.
    QTest::newRow("family code not at the start")
        << QStringLiteral(" 140201.01.02.03") << false << UpdateKind::ModemFirmwareNoApp << QString() << false;
    QTest::newRow("other family") << QStringLiteral("180301.01.02.03") << false << UpdateKind::ModemFirmwareNoApp
                                  << QString() << false;
    QTest::newRow("empty answer") << QString() << false << UpdateKind::ModemFirmwareNoApp << QString() << false;
}

void TestUpdateFiles::modemFamily()
{
    QFETCH(QString, answer);
    QFETCH(bool, identified);
    QFETCH(UpdateKind, kind);
    QFETCH(QString, description);
    QFETCH(bool, noApplication);

    const ModemFamily family = modemFamilyOf(answer);
    QCOMPARE(family.identified, identified);
    QCOMPARE(family.noApplication, noApplication);
    if (!identified)
        return;
    QCOMPARE(family.kind, kind);
    QCOMPARE(family.description, description);
}

void TestUpdateFiles::configurationNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cfgFormat");
    QTest::addColumn<bool>("network");

    // cfgFormat follows the suffix regardless of case. network is true only for the exact
    // lower-case name net.cfg.
    QTest::newRow("cfg") << QStringLiteral("settings.cfg") << true << false;
    QTest::newRow("upper-case CFG") << QStringLiteral("SETTINGS.CFG") << true << false;
    QTest::newRow("txt") << QStringLiteral("settings.txt") << false << false;
    QTest::newRow("network configuration") << QStringLiteral("net.cfg") << true << true;
    QTest::newRow("network configuration in upper case") << QStringLiteral("NET.CFG") << true << false;
    QTest::newRow("network configuration with a prefix") << QStringLiteral("mynet.cfg") << true << false;
    // .cfg counts only as the last suffix.
    QTest::newRow("cfg not at the end") << QStringLiteral("net.cfg.txt") << false << false;
    QTest::newRow("empty name") << QString() << false << false;
}

void TestUpdateFiles::configurationNames()
{
    QFETCH(QString, name);
    QFETCH(bool, cfgFormat);
    QFETCH(bool, network);
    QCOMPARE(isCfgFormat(name), cfgFormat);
    QCOMPARE(isNetworkConfig(name), network);
}

// Only a plain file, or a link to one, is an update file: opening a FIFO waits
// for a writer and reading a device never ends, so anything else standing under
// an image's name must be neither listed nor opened.
void TestUpdateFiles::whatStandsUnderAnImageName_data()
{
    // A link target is taken relative to the root unless it is absolute, as /dev/zero is.
    QTest::addColumn<QString>("entry"); // "file", "dir", "fifo", or "link:<target>" (relative to the root)
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("fingerprint");

    // The expected fingerprint of the one-byte file createTree writes, used both for the plain
    // file and for a link to one.
    const QString readable
        = QStringLiteral("1 bytes, SHA-256 2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
    // notPlain is the reason unusableFileReason gives; notRead is how fileFingerprint reports the
    // same thing.
    const QString notPlain = QStringLiteral("is not a plain file");
    const QString notRead = QStringLiteral("cannot be read: not a plain file");
    QTest::newRow("plain file") << "file" << true << QString() << readable;
    QTest::newRow("link to a plain file") << "link:other/x.img" << true << QString() << readable;
    // A dangling link fails on opening, and the system's own words follow the fixed start of both
    // messages.
    QTest::newRow("dangling link") << "link:other/missing" << false << "cannot be opened: "
                                   << "cannot be read: ";
    QTest::newRow("directory") << "dir" << false << notPlain << notRead;
    QTest::newRow("link to a directory") << "link:other" << false << notPlain << notRead;
    QTest::newRow("FIFO") << "fifo" << false << notPlain << notRead;
    QTest::newRow("link to a FIFO") << "link:other/fifo" << false << notPlain << notRead;
    // /dev/zero never ends when read, so it must be turned down before any read begins.
    QTest::newRow("link to a device without end") << "link:/dev/zero" << false << notPlain << notRead;
}

void TestUpdateFiles::whatStandsUnderAnImageName()
{
#ifdef Q_OS_WIN
    QSKIP("the cases stand a FIFO and symbolic links under the name, which Windows has not");
#else
    QFETCH(QString, entry);
    QFETCH(bool, listed);
    QFETCH(QString, reason);
    QFETCH(QString, fingerprint);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString name = QStringLiteral("140201_01_02_03.img");
    // other/x.img and, on the next line, the FIFO other/fifo are the targets that the link rows
    // point at.
    QVERIFY(createTree(root.path(), { MF, QStringLiteral("other/x.img") }));
    QVERIFY(mkfifo(QFile::encodeName(root.filePath(QStringLiteral("other/fifo"))).constData(), 0600) == 0);
    const QString path = root.filePath(MF + name);
    if (entry == QLatin1String("file"))
        QVERIFY(createTree(root.path(), { MF + name }));
    else if (entry == QLatin1String("dir"))
        QVERIFY(QDir(root.path()).mkpath(MF + name));
    else if (entry == QLatin1String("fifo"))
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else
        QVERIFY(QFile::link(QDir(root.path()).absoluteFilePath(entry.mid(5)), path));

    // Only a plain file, or a link to one, is listed under the image's name.
    QCOMPARE(listUpdateFiles(UpdateKind::ModemFirmware1402, root.path()),
             listed ? QStringList { name } : QStringList());
    // An open reason is the system's own words after the fixed start.
    QVERIFY2(reason.isEmpty() ? unusableFileReason(path).isEmpty() : unusableFileReason(path).startsWith(reason),
             qPrintable(unusableFileReason(path)));
    // startsWith covers both cases: the full readable fingerprint, and an error start followed by
    // the system's text.
    QVERIFY2(fileFingerprint(path).startsWith(fingerprint), qPrintable(fileFingerprint(path)));
#endif
}

// A large image is read a piece at a time, and the caller (the window) gets a
// turn after each piece; the fingerprint is that of the whole file.
void TestUpdateFiles::largeFileIsFingerprintedPieceByPiece()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(QStringLiteral("big.img"));
    // 5 × 1024 × 1024 / 2 = 2621440 bytes, two and a half MiB, which is the byte count the
    // fingerprint must report.
    QByteArray contents(5 * 1024 * 1024 / 2, '\0');
    // Bytes vary with their position, so a piece read twice or skipped would change the hash.
    for (int i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 31 % 251);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    file.close();
    int turns = 0;

    // The callback counts the turns handed back to the caller, once per piece read.
    const QString fingerprint = fileFingerprint(path, [&turns] { ++turns; });

    QCOMPARE(fingerprint,
             QStringLiteral("2621440 bytes, SHA-256 ")
                 + QLatin1String(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(turns, 3); // 1 MiB, 1 MiB, half a MiB
}

// Builds main with a core application only; nothing here needs a window.
QTEST_GUILESS_MAIN(TestUpdateFiles)
#include "test_updatefiles.moc"
