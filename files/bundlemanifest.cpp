/*
 * Checks a bundle folder against its manifest of SHA-256 digests, and writes such a manifest.
 * checkManifest reads the manifest up to a size limit and parses each line into a digest and a
 * normalised relative path. It then hashes each listed file in pieces, calling betweenPieces after
 * each piece, and walks the folder to report files not listed and links to folders.
 * writeManifestText walks the same folder in UTF-8 byte order and emits one "<hex>  <path>" line
 * per file, yielding bytes only when nothing went wrong. Every fault carries a kind, the file, a
 * manifest line number (0 when it is not about a line) and a reason.
 */
#include "bundlemanifest.h"
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// A SHA-256 digest is 32 bytes, written as 64 hex digits.
constexpr int kDigestHexLength = 64;

const QString kManifest = QLatin1String(ManifestName);
const QString kSignature = QLatin1String(ManifestSignatureName);

ManifestFault lineFault(ManifestFaultKind kind, int line, const QString &reason)
{
    return { kind, kManifest, line, QStringLiteral("line %1: ").arg(line) + reason };
}

// Either case of hex digit passes; QByteArray::fromHex decodes both alike.
bool isHexDigest(const QByteArray &text)
{
    if (text.size() != kDigestHexLength)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// "C:" at the start names a drive on Windows, whatever follows.
bool namesDrive(const QString &path)
{
    // Only the first two characters are looked at, so "C:foo" is refused even with no slash after
    // the colon.
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
}

// The path with its "." components dropped; empty when it cannot be listed.
QString normalisedPath(const QString &path, QString *why)
{
    // The first rule that fails sets why and returns empty; why must come in empty, since the loop
    // below stops as soon as it is non-empty.
    if (path.contains(QLatin1Char('\\'))) {
        *why = QStringLiteral("holds a backslash, which names another folder on Windows");
        return QString();
    }
    if (holdsControlCharacter(path)) {
        *why = QStringLiteral("holds a control character");
        return QString();
    }
    if (path.startsWith(QLatin1Char('/')) || namesDrive(path)) {
        *why = QStringLiteral("is absolute, not relative to UpdateFiles/");
        return QString();
    }
    QStringList kept;
    // Example: "./a/./b.bin" keeps "a" and "b.bin" and gives "a/b.bin"; "a//b" stops at its empty
    // component; "." alone keeps nothing.
    for (const QString &component : path.split(QLatin1Char('/'))) {
        if (component == QLatin1String(".."))
            *why = QStringLiteral("leads out of UpdateFiles/ (\"..\")");
        else if (component.isEmpty())
            *why = QStringLiteral("has an empty folder name (\"//\" or a \"/\" at the end)");
        else if (component != QLatin1String("."))
            kept.append(component);
        if (!why->isEmpty())
            return QString();
    }
    // With nothing kept the join below is empty too, so callers that test for an empty result see
    // the failure.
    if (kept.isEmpty())
        *why = QStringLiteral("names no file");
    return kept.join(QLatin1Char('/'));
}

bool isManifestOrSignature(const QString &path)
{
    return path == kManifest || path == kSignature;
}

// One line, its CR already dropped. Adds the entry or a fault.
void parseLine(const QByteArray &text, int line, ManifestParse &parse, QHash<QString, int> &seen)
{
    const QString form = QStringLiteral("is not \"<SHA-256 in hex>  <path>\" nor \"<SHA-256 in hex> *<path>\"");
    // A leading backslash is how sha256sum marks a line whose name it has escaped.
    if (text.startsWith('\\')) {
        parse.faults.append(lineFault(ManifestFaultKind::MalformedLine, line,
                                      QStringLiteral("holds an escaped name, which the updater does not take")));
        return;
    }
    // Shortest valid line: 64 digits, a space, a mode character and one path character, 67 bytes.
    // A second space (text mode) and '*' (binary mode) are taken alike.
    if (text.size() < kDigestHexLength + 3 || !isHexDigest(text.left(kDigestHexLength))
        || text.at(kDigestHexLength) != ' '
        || (text.at(kDigestHexLength + 1) != ' ' && text.at(kDigestHexLength + 1) != '*')) {
        parse.faults.append(lineFault(ManifestFaultKind::MalformedLine, line, form));
        return;
    }
    const QByteArray rawPath = text.mid(kDigestHexLength + 2);
    const QString listed = QString::fromUtf8(rawPath);
    // Bytes that are not UTF-8 decode to replacement characters and do not encode back to the same
    // bytes, so the round trip tells them apart.
    if (listed.toUtf8() != rawPath) {
        parse.faults.append(lineFault(ManifestFaultKind::MalformedLine, line, QStringLiteral("the path is not UTF-8")));
        return;
    }
    QString why;
    const QString path = normalisedPath(listed, &why);
    if (path.isEmpty()) {
        parse.faults.append(
            lineFault(ManifestFaultKind::UnsafePath, line, QStringLiteral("the path \"%1\" ").arg(listed) + why));
        return;
    }
    // Compared after normalising, so the manifest's own name behind a leading "./" is caught as
    // well.
    if (isManifestOrSignature(path)) {
        parse.faults.append(
            lineFault(ManifestFaultKind::MalformedLine, line, QStringLiteral("the manifest cannot list %1").arg(path)));
        return;
    }
    // Duplicates are found after normalising, so "a/./b" and "a/b" clash; the first line stays and
    // its number goes into the message.
    if (seen.contains(path)) {
        parse.faults.append(
            lineFault(ManifestFaultKind::MalformedLine, line,
                      QStringLiteral("lists %1 a second time (first on line %2)").arg(path).arg(seen.value(path))));
        return;
    }
    seen.insert(path, line);
    // The digest is kept as the raw 32 bytes, the form QCryptographicHash::result returns.
    parse.entries.append({ QByteArray::fromHex(text.left(kDigestHexLength)), path, line });
}

QString hex(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

// Within the folder after every link is followed: a listed file behind a link
// that leads elsewhere is not the bundle's.
bool staysInside(const QString &root, const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist, and an empty root lets nothing
    // pass. The added '/' keeps a sibling such as "UpdateFiles2" from counting as inside
    // "UpdateFiles".
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonicalRoot.isEmpty() && canonical.startsWith(canonicalRoot + QLatin1Char('/'));
}

void checkEntry(const QString &dir, const ManifestEntry &entry, const BetweenPieces &betweenPieces,
                ManifestCheck &check)
{
    const QString path = QDir(dir).filePath(entry.path);
    // Only an existing plain file is tested here; a missing or non-plain target goes on to
    // fileDigest, which reports it under its own kind.
    if (QFileInfo(path).isFile() && !staysInside(dir, path)) {
        check.faults.append({ ManifestFaultKind::UnsafePath, entry.path, 0,
                              QStringLiteral("leads out of UpdateFiles/ through a link") });
        return;
    }
    const FileDigest found = fileDigest(path, betweenPieces);
    // An empty digest means failure: a successful hash is 32 bytes, even for an empty file.
    if (found.digest.isEmpty()) {
        check.faults.append({ found.problem, entry.path, 0, found.reason });
        return;
    }
    if (found.digest != entry.digest) {
        check.faults.append(
            { ManifestFaultKind::DigestDiffers, entry.path, 0, digestDifferenceText(found.digest, entry.digest) });
        return;
    }
    ++check.filesMatching;
}

void addUnlisted(const QString &dir, const QSet<QString> &listed, ManifestCheck &check)
{
    // walk builds paths with '/' and no "." components, the same form normalisedPath gives the
    // listed ones, so a plain set lookup matches them.
    const FoundFiles found = filesToList(dir);
    for (const QString &file : found.files) {
        if (!listed.contains(file))
            check.faults.append(
                { ManifestFaultKind::NotListed, file, 0, QStringLiteral("is not listed in the manifest") });
    }
    for (const QString &link : found.folderLinks)
        check.faults.append({ ManifestFaultKind::FolderLink, link, 0,
                              QStringLiteral("is a link to a folder: the files behind it escape the manifest") });
}

struct ManifestRead
{
    bool present = false;
    QByteArray bytes;
    QString problem;
};

ManifestRead readManifest(const QString &dir)
{
    const QString path = QDir(dir).filePath(kManifest);
    const QFileInfo info(path);
    ManifestRead read;
    // isSymLink makes a dangling link count as present, so it is reported as not a plain file
    // instead of as no manifest.
    read.present = info.exists() || info.isSymLink();
    if (!read.present)
        return read;
    if (!info.isFile()) {
        read.problem = QStringLiteral("is not a plain file");
        return read;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.problem = QStringLiteral("cannot be read: ") + file.errorString();
        return read;
    }
    // Asking for one byte past the limit tells a manifest of exactly the limit from a larger one.
    read.bytes = file.read(kMaxManifestSize + 1);
    if (file.error() != QFileDevice::NoError)
        read.problem = QStringLiteral("cannot be read: ") + file.errorString();
    else if (read.bytes.size() > kMaxManifestSize)
        read.problem = QStringLiteral("is larger than 1 MiB, more than a bundle's manifest");
    return read;
}

// Hidden and system entries are walked too. The manifest and signature are skipped only at the
// top, so a file of the same name in a subfolder is listed. isDir and isFile follow links, so a
// link to a file counts as a file.
void walk(const QDir &dir, const QString &prefix, bool top, FoundFiles &found)
{
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString relative = prefix + entry.fileName();
        if (top && isManifestOrSignature(relative))
            continue;
        if (entry.isDir() && entry.isSymLink())
            found.folderLinks.append(relative);
        else if (entry.isDir())
            walk(QDir(entry.filePath()), relative + QLatin1Char('/'), false, found);
        else if (entry.isFile())
            found.files.append(relative);
    }
}

void sortByUtf8(QStringList &paths)
{
    // Orders by the UTF-8 bytes, not by QString's UTF-16 comparison; the two differ for characters
    // above U+FFFF.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
}

} // namespace

QString manifestFaultText(const ManifestFault &fault)
{
    return fault.file + QStringLiteral(": ") + fault.reason;
}

QString digestDifferenceText(const QByteArray &found, const QByteArray &listed)
{
    return QStringLiteral("differs from the manifest: its SHA-256 is %1, the manifest lists %2")
        .arg(hex(found), hex(listed));
}

QString manifestFaultCode(ManifestFaultKind kind)
{
    switch (kind) {
    case ManifestFaultKind::ManifestUnreadable:
        return QStringLiteral("manifestUnreadable");
    case ManifestFaultKind::MalformedLine:
        return QStringLiteral("manifestLineMalformed");
    case ManifestFaultKind::UnsafePath:
        return QStringLiteral("manifestPathUnsafe");
    case ManifestFaultKind::Missing:
        return QStringLiteral("listedFileMissing");
    case ManifestFaultKind::NotPlainFile:
        return QStringLiteral("listedFileNotPlain");
    case ManifestFaultKind::Unreadable:
        return QStringLiteral("listedFileUnreadable");
    case ManifestFaultKind::DigestDiffers:
        return QStringLiteral("digestDiffers");
    case ManifestFaultKind::NotListed:
        return QStringLiteral("fileNotListed");
    case ManifestFaultKind::FolderLink:
        return QStringLiteral("folderLink");
    case ManifestFaultKind::Signature:
        return QStringLiteral("signature");
    }
    // Reached only for a value outside the enumerators handled above.
    return QString();
}

ManifestParse parseManifest(const QByteArray &bytes)
{
    ManifestParse parse;
    QHash<QString, int> seen;
    // Example: "a\nb\n" splits into "a", "b" and "", and that last empty piece is dropped; "a\nb"
    // keeps both. Numbers start at 1 and count the blank lines, which are skipped.
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the LF that ends the last line
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray text = lines.at(i);
        // A CRLF line end is taken the same as LF.
        if (text.endsWith('\r'))
            text.chop(1);
        if (!text.isEmpty())
            parseLine(text, i + 1, parse, seen);
    }
    return parse;
}

QString unlistablePathReason(const QString &path)
{
    QString why;
    const QString normalised = normalisedPath(path, &why);
    // An empty result means the path can be listed as it stands.
    return normalised.isEmpty() ? why : QString();
}

FileDigest fileDigest(const QString &path, const BetweenPieces &betweenPieces)
{
    const QFileInfo info(path);
    // exists follows links, so a dangling link is reported as missing.
    if (!info.exists())
        return { {}, ManifestFaultKind::Missing, QStringLiteral("is listed in the manifest but missing") };
    // A FIFO would hold the open, a device the read, without bound.
    if (!info.isFile())
        return { {}, ManifestFaultKind::NotPlainFile, QStringLiteral("is not a plain file") };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { {}, ManifestFaultKind::Unreadable, QStringLiteral("cannot be read: ") + file.errorString() };
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    for (;;) {
        // Hashing in pieces lets betweenPieces run its caller's work during a large file.
        const QByteArray piece = file.read(kManifestPieceSize);
        if (piece.isEmpty())
            break;
        sha256.addData(piece);
        if (betweenPieces)
            betweenPieces();
    }
    // A read error also ends the loop with an empty piece, so the error is checked only after the
    // loop.
    if (file.error() != QFileDevice::NoError)
        return { {}, ManifestFaultKind::Unreadable, QStringLiteral("cannot be read: ") + file.errorString() };
    // The kind is read by callers only when the digest is empty.
    return { sha256.result(), ManifestFaultKind::Missing, QString() };
}

FoundFiles filesToList(const QString &updateFilesDir)
{
    FoundFiles found;
    walk(QDir(updateFilesDir), QString(), true, found);
    sortByUtf8(found.files);
    sortByUtf8(found.folderLinks);
    return found;
}

ManifestCheck checkManifest(const QString &updateFilesDir, const BetweenPieces &betweenPieces)
{
    ManifestCheck check;
    const ManifestRead read = readManifest(updateFilesDir);
    check.present = read.present;
    if (!read.present)
        return check;
    if (!read.problem.isEmpty()) {
        check.faults.append({ ManifestFaultKind::ManifestUnreadable, kManifest, 0, read.problem });
        return check;
    }
    check.manifestBytes = read.bytes;
    const ManifestParse parse = parseManifest(read.bytes);
    check.faults = parse.faults;
    check.entries = parse.entries;
    // Counts entries parsed without fault, not manifest lines.
    check.filesListed = parse.entries.size();
    QSet<QString> listed;
    for (const ManifestEntry &entry : parse.entries) {
        listed.insert(entry.path);
        // Entries are checked even when some lines had faults, so one check reports every fault at
        // once.
        checkEntry(updateFilesDir, entry, betweenPieces, check);
    }
    // Runs after the entries, so the faults for unlisted files follow those for listed ones.
    addUnlisted(updateFilesDir, listed, check);
    return check;
}

ManifestWriting writeManifestText(const QString &updateFilesDir, const BetweenPieces &betweenPieces)
{
    ManifestWriting writing;
    const FoundFiles found = filesToList(updateFilesDir);
    for (const QString &link : found.folderLinks)
        writing.faults.append({ ManifestFaultKind::FolderLink, link, 0,
                                QStringLiteral("is a link to a folder: the files behind it cannot be listed") });
    QByteArray text;
    for (const QString &file : found.files) {
        // Walked names pass the same rule the parser applies, so a written manifest parses back; a
        // name with a backslash is refused here rather than written.
        const QString why = unlistablePathReason(file);
        if (!why.isEmpty()) {
            writing.faults.append(
                { ManifestFaultKind::UnsafePath, file, 0, QStringLiteral("cannot be listed: ") + why });
            continue;
        }
        const FileDigest digest = fileDigest(QDir(updateFilesDir).filePath(file), betweenPieces);
        if (digest.digest.isEmpty()) {
            writing.faults.append({ digest.problem, file, 0, digest.reason });
            continue;
        }
        // Lower-case hex and two spaces, the text-mode form that parseLine accepts.
        text += digest.digest.toHex() + "  " + file.toUtf8() + '\n';
    }
    // Counts every file found, including those that faulted.
    writing.fileCount = found.files.size();
    // Any fault withholds the whole text, so a manifest that leaves a file out is not produced.
    if (writing.faults.isEmpty())
        writing.bytes = text;
    return writing;
}
