#pragma once

// What the updater would do with a bundle, decided by the very functions the
// wizard calls (listing, one-file rule, versions, the configuration readers,
// the wireless preparation and the announceable-name rule), without a device:
// which file each kind would use, why a kind would stop or fail, and the exact
// console commands a modem configuration would send.
//
// A bundle fault is anything in the bundle that would stop the update or make
// one of its steps fail (several files of a kind, an empty image, a refused
// configuration, a name the module cannot take, a file that is not as the
// manifest lists it, a signature that does not verify), and what would make
// the bundle do other than its maker meant: a file left out for a control
// character in its name, a secret signing key shipped inside it. A kind with
// no file at all is not a fault: the wizard says so and goes on.

#include "bundletrust.h"
#include "configkey.h"
#include "modemconfiguration.h"
#include "updatefiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

struct CheckOptions
{
    // The modem's answer to "appver" and the wireless module's version: with
    // them only that device's road counts, and each image says whether it
    // would be sent. Without them every device the bundle may meet counts.
    std::optional<QString> deviceVersion;
    std::optional<QString> wirelessVersion;
    ConfigFileKey key = configFileKey();
    std::vector<std::string> acceptedPartNumbers = acceptedModemPartNumbers();
    // The public keys whose signature of the manifest is trusted (32 bytes
    // each), and whether an unsigned or untrusted bundle is a fault.
    QList<QByteArray> trustedKeys;
    bool requireSignature = false;
};

struct BundleFault
{
    QString area; // "bundle", "modemFirmware", "modemConfig", "wirelessFirmware", "wirelessConfig"
    QString code; // stable, for machines: "severalModemImages", "unusableModemImage", ...
    QString file; // the file it is about, if one
    QString reason; // for people
};

struct ImageReport
{
    QString name;
    QString version; // from the name
    QString problem; // "is empty", "cannot be opened: ..."; empty when usable
};

// The road of one modem family: the modem's answer that selects it and the
// one-file rule's outcome.
struct FamilyReport
{
    QString answer; // "1402", "1502" or "NOAPP"
    QString description;
    QStringList files; // the family's listing
    FileSelection::Outcome outcome = FileSelection::None;
    QString file; // for One
};

struct DeviceReport
{
    QString version;
    bool identified = false; // false: the updater would not take such a port as the device
    QString answer; // the family's answer ("1402", "1502", "NOAPP") when identified
    bool wouldBeSent = false; // its family's one image is newer (never a downgrade)
};

struct ModemFirmwareReport
{
    QList<ImageReport> images; // every file a modem of some family could be given
    QList<FamilyReport> families;
    std::optional<DeviceReport> device;
};

struct CfgSettingReport
{
    ModemSetting setting;
    std::optional<QString> command; // the write command text; none for a kind that is not sent
};

struct TextLineReport
{
    QString line;
    QString command; // the write command text
    bool verifiable = true; // false: too short to name its value, never counted as verified
};

struct ModemConfigReport
{
    QStringList files;
    FileSelection::Outcome outcome = FileSelection::None;
    QString file;
    bool cfgFormat = false;
    bool readable = true; // ".txt": the file could be read
    ConfigRejection rejection = ConfigRejection::None; // ".cfg": why it gives no settings
    QString partNumber; // ".cfg": as the file states it
    bool partNumberAccepted = false;
    QStringList acceptedPartNumbers;
    QList<CfgSettingReport> settings; // ".cfg"
    QList<TextLineReport> lines; // ".txt"
};

struct WirelessFirmwareReport
{
    QStringList files;
    FileSelection::Outcome outcome = FileSelection::None;
    ImageReport image; // for One
    std::optional<QString> moduleVersion;
    bool wouldBeSent = false; // with a module version
};

struct WirelessConfigReport
{
    QString name;
    QByteArray deviceName; // what the announcement carries
    bool announceable = false;
    bool prepared = false; // protected and valid: its body is sent, not the file
    qint64 sentSize = -1; // bytes the module would be sent; -1 when unknown
    bool networkConfig = false; // the network module is reset after the series
    QString problem; // why it cannot be sent as it should; empty when it can
    bool looksScrambled = false; // sent as it is, yet not text
};

struct BundleReport
{
    QString directory; // absolute
    bool updateFilesFound = false;
    ModemFirmwareReport modemFirmware;
    ModemConfigReport modemConfig;
    WirelessFirmwareReport wirelessFirmware;
    QList<WirelessConfigReport> wirelessConfigs;
    BundleTrust trust; // the manifest and its signature
    QList<BundleFault> faults;
    QStringList warnings; // worth a look, but nothing stops or fails
    // What the updater passes over in UpdateFiles/ and its four folders, as
    // "UpdateFiles/modem_firmware/NAME" (each is also a warning).
    QStringList unrecognisedFiles;
    bool ok() const { return faults.isEmpty(); }
};

// The bundle whose UpdateFiles/ lies in dir, read as the updater reads it when
// started in dir. Writes nothing into the bundle.
[[nodiscard]] BundleReport checkBundle(const QString &dir, const CheckOptions &options = CheckOptions());

// What to say of a file under UpdateFiles/ (path below it) that reads as a
// secret signing key: it is a fault wherever it lies, and what to do about it.
[[nodiscard]] QString secretKeyFaultText(const QString &file);

// The modem answers that select each family, in the order the report lists them.
[[nodiscard]] QStringList modemFamilyAnswers();

// The part number a ".cfg" file states, accepted or not; empty when the file
// does not load.
[[nodiscard]] QString statedPartNumber(const QString &path, const ConfigFileKey &key);
