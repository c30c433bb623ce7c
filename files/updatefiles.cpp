#include "updatefiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Set once at start-up, before any file is looked for.
struct ChosenRoot
{
    QString folder; // absolute, clean; empty when none
    bool isWorkingFolder = false; // when it was chosen
};

ChosenRoot &chosenBundleRoot()
{
    static ChosenRoot root;
    return root;
}

const QString kUpdateFilesPrefix = QStringLiteral("UpdateFiles/");

struct KindEntry
{
    UpdateKind kind;
    const char *directory;
    const char *patterns[2];
    bool byNameReversed;
};

// One row per kind, in the order of UpdateKind.
const KindEntry kKinds[] = {
    { UpdateKind::ModemFirmware1402, ModemFirmwareDir, { "1402??_??_??_??.img", "1402??_??_??_??.hex" }, true },
    { UpdateKind::ModemFirmware1502, ModemFirmwareDir, { "1502??_??_??_??.img", "1502??_??_??_??.hex" }, true },
    { UpdateKind::ModemFirmwareNoApp, ModemFirmwareDir, { "1?02??_??_??_??.img", "1?02??_??_??_??.hex" }, true },
    { UpdateKind::WirelessImage, WirelessFirmwareDir, { "1803??_??_??_??.img", "1803??_??_??_??.hex" }, false },
    { UpdateKind::ModemConfig, ModemConfigDir, { "*.txt", "*.cfg" }, false },
    { UpdateKind::WirelessConfig, WirelessConfigDir, { "*.cfg", "*.CFG" }, false },
};

const KindEntry &entryOf(UpdateKind kind)
{
    for (const KindEntry &entry : kKinds) {
        if (entry.kind == kind)
            return entry;
    }
    return kKinds[0];
}

// The device's version fields are two decimal digits each; blanks or a sign mean
// the answer is not a version the updater can trust.
bool twoDigitField(const QString &version, int position, int *value)
{
    if (version.size() < position + 2)
        return false;
    const QChar high = version.at(position);
    const QChar low = version.at(position + 1);
    if (high < QLatin1Char('0') || high > QLatin1Char('9') || low < QLatin1Char('0') || low > QLatin1Char('9'))
        return false;
    *value = (high.unicode() - '0') * 10 + (low.unicode() - '0');
    return true;
}

// Something that exists but is no regular file, even behind a link: a
// directory, a FIFO, a device. A missing file is not one: opening it tells why.
bool isNotPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
}

struct Listing
{
    QStringList listed;
    QStringList leftOut; // for a control character in the name
};

Listing namesListed(UpdateKind kind, const QString &baseDir)
{
    const QString root = baseDir.isEmpty() ? bundleRoot() : baseDir;
    if (root.isEmpty())
        return {};
    const QDir dir(QDir(root).filePath(QString::fromLatin1(updateDirectory(kind))));
    // Without QDir::Hidden, QDir::Dirs and QDir::System neither hidden files,
    // directories, FIFOs nor dangling links are listed; name filters match
    // without regard to case, and each entry is tested once however many
    // patterns it matches.
    const QDir::SortFlags order = listedByNameReversed(kind) ? (QDir::Name | QDir::Reversed) : QDir::Unsorted;
    Listing listing;
    for (const QFileInfo &entry : dir.entryInfoList(updatePatterns(kind), QDir::Files, order)) {
        // QDir::Files keeps a link to anything that exists; only a regular file
        // at its end can be read to its end. A link to a FIFO would hold the
        // open, one to a device the read, without bound.
        if (!entry.isFile())
            continue;
        if (holdsControlCharacter(entry.fileName()))
            listing.leftOut.append(entry.fileName());
        else
            listing.listed.append(entry.fileName());
    }
    return listing;
}

} // namespace

const char *updateDirectory(UpdateKind kind)
{
    return entryOf(kind).directory;
}

QStringList updatePatterns(UpdateKind kind)
{
    const KindEntry &entry = entryOf(kind);
    return { QString::fromLatin1(entry.patterns[0]), QString::fromLatin1(entry.patterns[1]) };
}

bool listedByNameReversed(UpdateKind kind)
{
    return entryOf(kind).byNameReversed;
}

BundleLocation locateBundle(const QStringList &folders)
{
    BundleLocation location;
    for (const QString &folder : folders) {
        const QString clean = QDir::cleanPath(folder);
        if (clean.isEmpty() || location.searched.contains(clean))
            continue;
        location.searched.append(clean);
        if (QFileInfo(QDir(clean).filePath(QStringLiteral("UpdateFiles"))).isDir()) {
            location.root = clean;
            break;
        }
    }
    return location;
}

void setBundleRoot(const QString &folder)
{
    ChosenRoot &root = chosenBundleRoot();
    root.folder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
    root.isWorkingFolder = !root.folder.isEmpty() && root.folder == QDir::cleanPath(QDir::currentPath());
}

QString bundleRoot()
{
    return chosenBundleRoot().folder;
}

QString loggedBundlePath(const QString &path)
{
    const ChosenRoot &root = chosenBundleRoot();
    const QString inRoot = root.folder + QLatin1Char('/');
    if (root.isWorkingFolder && path.startsWith(inRoot))
        return path.mid(inRoot.size());
    return path;
}

bool holdsControlCharacter(const QString &name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QStringList listUpdateFiles(UpdateKind kind, const QString &baseDir)
{
    return namesListed(kind, baseDir).listed;
}

QStringList updateFilesLeftOutForTheirName(UpdateKind kind, const QString &baseDir)
{
    return namesListed(kind, baseDir).leftOut;
}

FileSelection selectOneFile(UpdateKind kind, const QString &baseDir)
{
    const QStringList files = listUpdateFiles(kind, baseDir);
    if (files.isEmpty())
        return { FileSelection::None, QString() };
    if (files.size() > 1)
        return { FileSelection::Many, QString() };
    return { FileSelection::One, files.first() };
}

QString updateFilePath(UpdateKind kind, const QString &name)
{
    const QString path = QString::fromLatin1(updateDirectory(kind)) + name;
    return bundleRoot().isEmpty() ? path : QDir(bundleRoot()).filePath(path);
}

QString pathBelowUpdateFiles(UpdateKind kind, const QString &name)
{
    return QString::fromLatin1(updateDirectory(kind)).mid(kUpdateFilesPrefix.size()) + name;
}

QByteArray deviceSideName(UpdateKind kind, const QString &name)
{
    if (kind == UpdateKind::WirelessImage)
        return QByteArray(WirelessImageTarget);
    if (kind == UpdateKind::WirelessConfig)
        return QByteArray(WirelessConfigTargetDir) + name.toUtf8();
    return QByteArray();
}

QString versionOfFileName(const QString &name)
{
    const QChar dot = QLatin1Char('.');
    return name.left(6) + dot + name.mid(7, 2) + dot + name.mid(10, 2) + dot + name.mid(13, 2);
}

// Only the device's fields are parsed; the file's version is compared as text,
// so the family code and everything else in the string take part too.
bool needsUpdate(const QString &device, const QString &file)
{
    int fields[3] = {};
    const int positions[3] = { 7, 10, 13 };
    for (int i = 0; i < 3; ++i) {
        if (!twoDigitField(device, positions[i], &fields[i]))
            return true;
    }
    // A device that reports 99.99.99 takes the file whatever its version.
    if (fields[0] == 99 && fields[1] == 99 && fields[2] == 99)
        return true;
    return QString::compare(device, file, Qt::CaseSensitive) < 0;
}

ModemFamily modemFamilyOf(const QString &answer)
{
    if (answer.startsWith(QLatin1String("1402")))
        return { true, UpdateKind::ModemFirmware1402,
                 QCoreApplication::translate("ModemFamily", "AIS Class B CS Transceiver"), false };
    if (answer.startsWith(QLatin1String("1502")))
        return { true, UpdateKind::ModemFirmware1502,
                 QCoreApplication::translate("ModemFamily", "AIS Class B SO Transceiver"), false };
    if (answer == QLatin1String("NOAPP"))
        return { true, UpdateKind::ModemFirmwareNoApp,
                 QCoreApplication::translate("ModemFamily", "AIS Class B Transceiver"), true };
    return {};
}

QString unusableFileReason(const QString &path)
{
    // Also checked here, not only by the listing: the entry may have been
    // replaced since, and opening a FIFO would wait for a writer.
    if (isNotPlainFile(path))
        return QStringLiteral("is not a plain file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be opened: ") + file.errorString();
    char byte = 0;
    const qint64 got = file.read(&byte, 1);
    if (got < 0)
        return QStringLiteral("cannot be read: ") + file.errorString();
    return got == 0 ? QStringLiteral("is empty") : QString();
}

QString fileFingerprint(const QString &path, const std::function<void()> &betweenPieces)
{
    constexpr qint64 kPieceSize = 1 << 20;
    if (isNotPlainFile(path))
        return QStringLiteral("cannot be read: not a plain file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: ") + file.errorString();
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    qint64 size = 0;
    for (;;) {
        const QByteArray piece = file.read(kPieceSize);
        if (piece.isEmpty())
            break;
        sha256.addData(piece);
        size += piece.size();
        if (betweenPieces)
            betweenPieces();
    }
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot be read: ") + file.errorString();
    return QStringLiteral("%1 bytes, SHA-256 %2").arg(size).arg(QLatin1String(sha256.result().toHex()));
}

bool isCfgFormat(const QString &name)
{
    return name.endsWith(ModemConfigCfgSuffix, Qt::CaseInsensitive);
}

bool isNetworkConfig(const QString &name)
{
    return name == QLatin1String(NetworkConfigName);
}
