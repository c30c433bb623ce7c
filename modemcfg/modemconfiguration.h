#pragma once

// The modem configuration file in its scrambled, checksummed ".cfg" form, and
// the preparation of protected wireless configuration files, which share its
// key. Files come from the supplier's bundle: every reader here must survive
// any bytes (truncated, flipped, huge fields) without crashing.

#include "configkey.h"

#include <cstdint>
#include <string>
#include <vector>

// The two modem part numbers a ".cfg" modem configuration file is made for,
// unless the settings name others (configkey.h).
extern const char ModemPartNumberA[];
extern const char ModemPartNumberB[];

// One setting of a ".cfg" modem configuration file.
struct ModemSetting
{
    std::string name;
    int32_t kind = 0; // 1 = string setting, 0 = integer setting; others are carried, not applied
    int32_t param1 = 0;
    int32_t param2 = 0;
    bool flag = false;
    int32_t intValue = 0;
    std::string textValue;
};

// Why the last load gave no settings.
enum class ConfigRejection {
    None, // loaded
    Unreadable, // the file could not be opened or read
    Empty,
    NoChecksumMark, // no "#"
    Checksum, // no number after "#", or not the XOR of the bytes before it
};

[[nodiscard]] const char *rejectionText(ConfigRejection rejection); // "unreadable", "empty", "no checksum", "checksum"

// What became of a wireless configuration file on its way to the module.
enum class PreparedConfig {
    Prepared, // a valid protected file: its body is in the output file, which is sent in its place
    NotProtected, // not a valid protected file: nothing written, the file is sent as it is
    WriteFailed, // a valid protected file whose body could not be written: send neither
    Unreadable, // not read whole (too large, not a plain file, a read error): whether it is protected
                // cannot be told, so it is sent in neither form
};

// A protected wireless configuration file taken apart.
struct ProtectedWirelessText
{
    ConfigRejection rejection = ConfigRejection::None; // None: a valid protected file
    std::string header; // before the first LF, or before the "#" when no LF comes first
    std::string body; // as it was protected: its line ends untouched
};

// The parsed ".cfg" modem configuration file. The dialog holds one for its
// whole life; each load replaces its content.
class ModemConfiguration
{
public:
    explicit ModemConfiguration(const ConfigFileKey &key = configFileKey(),
                                std::vector<std::string> acceptedPartNumbers = acceptedModemPartNumbers());

    // Reads a ".cfg" file (path in UTF-8). True when its checksum holds; settings
    // then holds its settings in file order, and partNumber is empty when the
    // file's part number is an accepted one, else the file's part number.
    // False (no settings, rejection() says why) otherwise.
    bool load(const std::string &path);

    // Copies setting number index into out. False (out untouched) when index is
    // outside the list.
    bool setting(int32_t index, ModemSetting &out) const;
    int32_t count() const { return static_cast<int32_t>(settings.size()); }

    [[nodiscard]] ConfigRejection rejection() const { return lastRejection; }
    // Meaningful after a successful load.
    [[nodiscard]] bool partNumberAccepted() const { return partNumber.empty(); }

    // Unscrambles a protected wireless configuration file (path in UTF-8) and,
    // when its checksum holds, writes its body with every LF as CR LF to
    // outputPath, replacing what was there but never writing through a link.
    // For an Unreadable file, whyUnreadable (when given) says why in words for
    // the log ("it is larger than 67108864 bytes").
    [[nodiscard]] PreparedConfig prepareWirelessConfig(const std::string &inputPath, const std::string &outputPath,
                                                       std::string *whyUnreadable = nullptr) const;

    // The header and body of a protected wireless configuration file exactly as
    // they were protected; prepareWirelessConfig sends the same body with every
    // LF made CR LF.
    [[nodiscard]] ProtectedWirelessText readProtectedWirelessConfig(const std::string &inputPath) const;

    bool valid = true;
    std::vector<ModemSetting> settings;
    std::string partNumber;

private:
    ConfigFileKey key;
    std::vector<std::string> acceptedPartNumbers;
    ConfigRejection lastRejection = ConfigRejection::None;
};
