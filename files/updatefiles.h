#pragma once

// The update files delivered beside the program: where each kind lives, which
// names it takes, how many may be present, the version carried in a firmware
// file's name, and whether the device needs that version. All paths start
// from the bundle's root, the folder start-up chose (setBundleRoot): a run
// reads its files from that folder alone, by absolute path.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Directory constants end with "/" so that a path is the directory followed
// directly by the file name.
inline constexpr char ModemFirmwareDir[] = "UpdateFiles/modem_firmware/";
inline constexpr char ModemConfigDir[] = "UpdateFiles/modem_cfg/";
inline constexpr char WirelessFirmwareDir[] = "UpdateFiles/wireless_firmware/";
inline constexpr char WirelessConfigDir[] = "UpdateFiles/wireless_cfg/";
inline constexpr char WirelessImageTarget[] = "/upd/180300";
inline constexpr char WirelessConfigTargetDir[] = "/cfg/";
inline constexpr char NetworkConfigName[] = "net.cfg";
inline const QString ModemConfigCfgSuffix = QStringLiteral(".cfg");
inline constexpr char PreparedConfigName[] = "wcdf.tmp";

// Where a bundle was looked for. Suppliers ship the program and its bundle
// side by side, but a desktop menu starts the program in the home folder: the
// working folder is looked in first, then the program's own folder.
struct BundleLocation
{
    QString root; // the first folder holding an UpdateFiles folder; empty when none does
    QStringList searched; // every folder looked in, in order, each once
};

// The first of folders (absolute paths) holding an UpdateFiles folder.
[[nodiscard]] BundleLocation locateBundle(const QStringList &folders);

// The folder the update files are read from for the rest of the run, made
// absolute; empty (the default) when no folder holds them, and nothing is
// listed then: an UpdateFiles folder that turns up in the working folder later
// was never chosen. Files the updater writes itself (the prepared wireless
// configuration) stay in the working directory either way.
void setBundleRoot(const QString &folder);
[[nodiscard]] QString bundleRoot();

// How the log names a file of the bundle: "UpdateFiles/..." while the bundle
// is the working folder's, as suppliers know the names, else the path as it
// stands.
[[nodiscard]] QString loggedBundlePath(const QString &path);

enum class UpdateKind {
    ModemFirmware1402,
    ModemFirmware1502,
    ModemFirmwareNoApp, // a modem in its bootloader takes either family
    WirelessImage,
    ModemConfig,
    WirelessConfig, // every file is sent, not just one
};

[[nodiscard]] const char *updateDirectory(UpdateKind kind);
[[nodiscard]] QStringList updatePatterns(UpdateKind kind); // in list order
[[nodiscard]] bool listedByNameReversed(UpdateKind kind); // otherwise unsorted

// Names (no directory) of the plain, visible files of the kind's directory that
// match one of its patterns, case-insensitively; a link counts when a plain
// file is at its end (never a dangling link, nor one to a FIFO or a device).
// A name holding a control character (a byte below 0x20, or 0x7f) is left out:
// it could pass for other lines wherever it is printed, and no manifest can
// list it. A missing or unreadable directory gives an empty list, and so does
// no root at all. baseDir stands in for the bundle's root.
[[nodiscard]] QStringList listUpdateFiles(UpdateKind kind, const QString &baseDir = QString());

// The names that would be listed but for a control character in them.
[[nodiscard]] QStringList updateFilesLeftOutForTheirName(UpdateKind kind, const QString &baseDir = QString());

// Whether a name holds a byte below 0x20 or 0x7f.
[[nodiscard]] bool holdsControlCharacter(const QString &name);

struct FileSelection
{
    enum Outcome { None, One, Many };
    Outcome outcome = None;
    QString name; // set only for One
};

// Several matching files are never resolved by picking one: the update of that
// kind stops and the user is told.
[[nodiscard]] FileSelection selectOneFile(UpdateKind kind, const QString &baseDir = QString());

// The kind's directory followed by the name, under the bundle's root
// (relative, without a root).
[[nodiscard]] QString updateFilePath(UpdateKind kind, const QString &name);

// The file's path below UpdateFiles/, as the bundle's manifest lists it:
// "modem_firmware/140201_01_02_04.img".
[[nodiscard]] QString pathBelowUpdateFiles(UpdateKind kind, const QString &name);

// The name the wireless module stores a file under (UTF-8); empty for the kinds
// that are not sent to it.
[[nodiscard]] QByteArray deviceSideName(UpdateKind kind, const QString &name);

// Why a file chosen to be sent cannot be: "is not a plain file" (a directory,
// FIFO or device, also behind a link), "cannot be opened: <reason>" or "is
// empty"; empty when it can be read and holds at least one byte. Checked before
// the device is touched, so that a bad bundle never leaves a modem waiting in
// its bootloader for an image that cannot come.
[[nodiscard]] QString unusableFileReason(const QString &path);

// What the log says of a file about to be sent: "<size> bytes, SHA-256 <hex>",
// read at that moment, so that the supplier can tell exactly which bytes went.
// "cannot be read: <reason>" when it cannot be. The file is read a piece at a
// time, with betweenPieces called after each: a large file does not hold a
// window still while it is read.
[[nodiscard]] QString fileFingerprint(const QString &path, const std::function<void()> &betweenPieces = {});

// "FFFFxx_aa_bb_cc.ext" gives "FFFFxx.aa.bb.cc". The characters are taken as they
// stand; a name too short for a field gives that field empty or cut.
[[nodiscard]] QString versionOfFileName(const QString &name);

// Whether a device reporting version `device` should be given a file of version
// `file`. The updater never downgrades; a device whose version cannot be read,
// or that reports 99.99.99, always gets the file.
[[nodiscard]] bool needsUpdate(const QString &device, const QString &file);

struct ModemFamily
{
    bool identified = false; // false: the answer is not the transceiver's
    UpdateKind kind = UpdateKind::ModemFirmwareNoApp;
    QString description; // for the screen
    bool noApplication = false;
};

// The modem firmware kind chosen from the modem's answer to "appver".
[[nodiscard]] ModemFamily modemFamilyOf(const QString &answer);

// A modem configuration file ending in ".cfg" (any case) is in the scrambled
// format; any other is console command lines.
[[nodiscard]] bool isCfgFormat(const QString &name);

// Only "net.cfg" exactly changes the network module's settings.
[[nodiscard]] bool isNetworkConfig(const QString &name);
