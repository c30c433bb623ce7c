/*
 * Checks how ModemConfiguration::prepareWirelessConfig turns a protected wireless file into the
 * prepared file for the module, and what it returns when it cannot. Each case writes in.cfg, and
 * sometimes an earlier wcdf.tmp, into a temporary folder of its own. It then calls prepare() and
 * compares the returned PreparedConfig and the bytes left on disk. The rows expect the prepared
 * form to be the body between the header's line feed and the # mark, with a CR put before each LF.
 * An input that is unprotected or cannot be read whole leaves an earlier output as it was, and a
 * failed write leaves no file at the output's place.
 */
#include "modemcfg/modemconfiguration.h"
#include "tests/support/configfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

Q_DECLARE_METATYPE(PreparedConfig)

namespace {

// A file that cannot be opened gives the marker "<unreadable>" rather than an empty array, so a
// missing output never passes for an expected empty one.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// True only if the file could be opened for writing, which creates or truncates it, and every byte
// went in.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// Each case has a folder of its own with the protected file "in.cfg" and the
// prepared file's place "wcdf.tmp".
class TestModemCfgWireless : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void prepared_data();
    void prepared();
    void notProtected_data();
    void notProtected();
    void replacesAnEarlierFile();
    void preparedFileIsItsOwnersAlone();
    void outputIsALink_data();
    void outputIsALink();
    void notReadWhole_data();
    void notReadWhole();
    void writeFailed_data();
    void writeFailed();
    void partlyWrittenFileRemoved();

private:
    QString input() const { return dir->filePath(QStringLiteral("in.cfg")); }
    QString output() const { return dir->filePath(QStringLiteral("wcdf.tmp")); }
    // The output path is a parameter so that writeFailed can aim at places other than output();
    // the input is always in.cfg of the current folder.
    PreparedConfig prepare(const QString &outputPath) const
    {
        const ModemConfiguration config(kDefaultConfigFileKey, {});
        return config.prepareWirelessConfig(input().toStdString(), outputPath.toStdString());
    }

    // init() replaces this for each case, and destroying the old QTemporaryDir removes the
    // previous case's folder.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestModemCfgWireless::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestModemCfgWireless::prepared_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("prepared");

    using ConfigFiles::protectedWirelessFile;
    // The header line and its LF are dropped, and every LF of the body gets a CR before it:
    // "a=1\nb=2\n" becomes "a=1\r\nb=2\r\n".
    QTest::newRow("body lines get CR LF")
        << protectedWirelessFile("header", "a=1\nb=2\n") << QByteArray("a=1\r\nb=2\r\n");
    // An LF that already follows a CR still gets one more, so "\r\n" becomes "\r\r\n": the byte
    // before an LF is not looked at.
    QTest::newRow("CR LF becomes CR CR LF")
        << protectedWirelessFile("header", "a=1\r\nb=2\r\n") << QByteArray("a=1\r\r\nb=2\r\r\n");
    QTest::newRow("last line without LF") << protectedWirelessFile("h", "a=1\nb=2") << QByteArray("a=1\r\nb=2");
    QTest::newRow("empty header") << protectedWirelessFile("", "a=1\n") << QByteArray("a=1\r\n");
    QTest::newRow("header with CR") << protectedWirelessFile("header\r", "a=1\n") << QByteArray("a=1\r\n");
    // The size 8 takes the seven written bytes and the literal's terminating NUL, so the body
    // begins and ends with a zero byte; none of these bytes, the lone CR included, is changed.
    QTest::newRow("other bytes unchanged")
        << protectedWirelessFile("h", QByteArray("\x00\x7F\xFF\r\t |", 8)) << QByteArray("\x00\x7F\xFF\r\t |", 8);
    // Blanks and a CR LF between the # and the checksum's digits are accepted.
    QTest::newRow("white space before the checksum") << ConfigFiles::protectedFile(
        "h\na=1\n#", " \r\n" + QByteArray::number(ConfigFiles::checksumThroughHash("h\na=1\n#")))
                                                     << QByteArray("a=1\r\n");
    // Once the checksum's digits are read, a further line and even another # are not part of the
    // body.
    QTest::newRow("anything after the checksum ignored") << ConfigFiles::protectedFile(
        "h\na=1\n#", QByteArray::number(ConfigFiles::checksumThroughHash("h\na=1\n#")) + "\nz=9\n#1")
                                                         << QByteArray("a=1\r\n");
    // With no LF ahead of the # there is no body, yet the result is still Prepared, with an empty
    // output file.
    QTest::newRow("no LF before the #: empty") << ConfigFiles::protectedFile("header a=1#") << QByteArray();
    // The first LF lies past the mark, so nothing stands between header and # and the output is
    // empty.
    QTest::newRow("first LF after the #: empty") << ConfigFiles::protectedFile(
        "header#", QByteArray::number(ConfigFiles::checksumThroughHash("header#")) + "\na=1\n")
                                                 << QByteArray();
    QTest::newRow("# right after the header: empty") << protectedWirelessFile("header", "") << QByteArray();
    // Beyond the modem configuration's bound, well within the wireless file's.
    const QByteArray longLine(1024 * 1024 + 100, 'k');
    QTest::newRow("over 1 MiB") << protectedWirelessFile("header", "psk=" + longLine + "\n")
                                << QByteArray("psk=" + longLine + "\r\n");
}

void TestModemCfgWireless::prepared()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, prepared);

    QVERIFY(writeFile(input(), file));
    QCOMPARE(prepare(output()), PreparedConfig::Prepared);
    QCOMPARE(contentsOf(output()), prepared);
    // The input must be left exactly as written.
    QCOMPARE(contentsOf(input()), file);
}

// The prepared file holds the configuration in the clear (a network's key, say):
// others may not read it, whatever the process's umask lets through.
void TestModemCfgWireless::preparedFileIsItsOwnersAlone()
{
#ifndef Q_OS_UNIX
    QSKIP("modes and the umask are POSIX's; the private-file rules have Windows tests of their own");
#else
    QVERIFY(writeFile(input(), ConfigFiles::protectedWirelessFile("header", "psk=harbour-secret\n")));
    // With umask 022 a file made with mode 0666 would end up 0644, readable by others; the old
    // mask is restored right after the call.
    const mode_t previousMask = ::umask(022);
    const PreparedConfig result = prepare(output());
    ::umask(previousMask);

    QCOMPARE(result, PreparedConfig::Prepared);
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(output()).constData(), &status), 0);
    // Only the permission bits are compared.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
#endif
}

void TestModemCfgWireless::notProtected_data()
{
    QTest::addColumn<QByteArray>("file"); // "<missing>": no input file at all

    const QByteArray plain = "header\na=1\n#";
    const int sum = ConfigFiles::checksumThroughHash(plain);
    // Guards the rows below, which build checksums from this value.
    QVERIFY(sum > 0);
    QTest::newRow("checksum one more") << ConfigFiles::protectedFile(plain, QByteArray::number(sum + 1));
    // Only a decimal number counts: the same value as 0x and hexadecimal digits is refused.
    QTest::newRow("checksum in hexadecimal") << ConfigFiles::protectedFile(plain, "0x" + QByteArray::number(sum, 16));
    QTest::newRow("no checksum number") << ConfigFiles::protectedFile(plain, " \n");
    QTest::newRow("no #") << ConfigFiles::scrambled("header\na=1\n");
    QTest::newRow("plain text file") << QByteArray("a=1\nb=2\n");
    QTest::newRow("empty file") << QByteArray();
    // The "<missing>" marker tells notProtected not to write in.cfg at all.
    QTest::newRow("missing file") << QByteArray("<missing>");
}

// The file is sent as it is, and an earlier prepared file is left alone.
void TestModemCfgWireless::notProtected()
{
    QFETCH(QByteArray, file);

    if (file != "<missing>")
        QVERIFY(writeFile(input(), file));
    // Written first, so the test can see the call neither removes nor rewrites it.
    QVERIFY(writeFile(output(), "earlier"));
    QCOMPARE(prepare(output()), PreparedConfig::NotProtected);
    QCOMPARE(contentsOf(output()), QByteArray("earlier"));
}

void TestModemCfgWireless::replacesAnEarlierFile()
{
    // 4096 bytes, far longer than the 5 new ones: unless the old file is truncated or replaced,
    // 'o's would remain after "a=1\r\n".
    QVERIFY(writeFile(output(), QByteArray(4096, 'o')));
    QVERIFY(writeFile(input(), ConfigFiles::protectedWirelessFile("header", "a=1\n")));
    QCOMPARE(prepare(output()), PreparedConfig::Prepared);
    QCOMPARE(contentsOf(output()), QByteArray("a=1\r\n"));
}

// A link at the output's place is replaced by a new file; whatever it pointed
// to is not written.
void TestModemCfgWireless::outputIsALink_data()
{
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("link to a file") << true;
    QTest::newRow("dangling link") << false;
}

void TestModemCfgWireless::outputIsALink()
{
    QFETCH(bool, targetExists);

    const QString target = dir->filePath(QStringLiteral("elsewhere.txt"));
    if (targetExists)
        QVERIFY(writeFile(target, "keep me"));
    // wcdf.tmp becomes a link to elsewhere.txt, which exists only in the first row.
    QVERIFY(QFile::link(target, output()));
    QVERIFY(writeFile(input(), ConfigFiles::protectedWirelessFile("header", "a=1\n")));

    QCOMPARE(prepare(output()), PreparedConfig::Prepared);
    QVERIFY(!QFileInfo(output()).isSymLink());
    QCOMPARE(contentsOf(output()), QByteArray("a=1\r\n"));
    // The dangling row checks that the link's target was not created by the write.
    QCOMPARE(QFileInfo::exists(target), targetExists);
    if (targetExists)
        QCOMPARE(contentsOf(target), QByteArray("keep me"));
}

void TestModemCfgWireless::notReadWhole_data()
{
    QTest::addColumn<QString>("input"); // "over the bound" or "a folder"
    QTest::addColumn<QString>("why");

    // 64 * 1024 * 1024 + 1 = 67108865 bytes, one over the 67108864 named in the reason.
    QTest::newRow("a byte over 64 MiB") << QStringLiteral("over the bound")
                                        << QStringLiteral("it is larger than 67108864 bytes");
    QTest::newRow("a folder") << QStringLiteral("a folder") << QStringLiteral("it is not a plain file");
}

// Whether a file is protected is told from the whole of it: one that cannot be
// read whole is sent in neither form, and an earlier prepared file is left alone.
void TestModemCfgWireless::notReadWhole()
{
    QFETCH(QString, input);
    QFETCH(QString, why);

    if (input == QLatin1String("a folder")) {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("in.cfg")));
    } else {
        // A protected beginning, then zeros to one byte over the bound (a sparse file).
        QFile file(this->input());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(ConfigFiles::protectedWirelessFile("header", "a=1\n")) > 0);
        // Growing the file past its written bytes fills the rest with zeros.
        QVERIFY(file.resize(64 * 1024 * 1024 + 1));
    }
    QVERIFY(writeFile(output(), "earlier"));
    const ModemConfiguration config(kDefaultConfigFileKey, {});
    std::string whyUnreadable;
    // The third argument receives the reason, which must match the row's text.
    QCOMPARE(config.prepareWirelessConfig(this->input().toStdString(), output().toStdString(), &whyUnreadable),
             PreparedConfig::Unreadable);
    QCOMPARE(QString::fromStdString(whyUnreadable), why);
    QCOMPARE(contentsOf(output()), QByteArray("earlier"));
}

void TestModemCfgWireless::writeFailed_data()
{
    QTest::addColumn<QString>("outputName"); // relative to the case's folder

    QTest::newRow("folder missing") << QStringLiteral("missing/wcdf.tmp");
    // A folder named "taken" with "taken/inside" in it stands where the file should go.
    QTest::newRow("a folder stands at the place") << QStringLiteral("taken");
    // in.cfg is a file, so nothing can be made beneath it.
    QTest::newRow("a file stands where the folder should be") << QStringLiteral("in.cfg/wcdf.tmp");
}

void TestModemCfgWireless::writeFailed()
{
    QFETCH(QString, outputName);

    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("taken/inside")));
    QVERIFY(writeFile(input(), ConfigFiles::protectedWirelessFile("header", "a=1\n")));
    const QString outputPath = dir->filePath(outputName);
    QCOMPARE(prepare(outputPath), PreparedConfig::WriteFailed);
    // isFile, not exists, since "taken" and in.cfg remain in their places.
    QVERIFY(!QFileInfo(outputPath).isFile());
}

// The file size limit cuts the write short after a few bytes, as a full disk
// would: half a configuration must not stay behind to be sent.
void TestModemCfgWireless::partlyWrittenFileRemoved()
{
#ifdef Q_OS_UNIX
    QVERIFY(writeFile(input(), ConfigFiles::protectedWirelessFile("header", QByteArray(8192, 'a'))));
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 1024 bytes, far below the 8192-byte body, so the write stops part way.
    small.rlim_cur = 1024;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process; the old handler is put back after the limit.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const PreparedConfig result = prepare(output());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    QCOMPARE(result, PreparedConfig::WriteFailed);
    // The partly written file must be gone, not merely short.
    QVERIFY(!QFileInfo::exists(output()));
#else
    QSKIP("needs a file size limit");
#endif
}

QTEST_GUILESS_MAIN(TestModemCfgWireless)
#include "test_modemcfg_wireless.moc"
