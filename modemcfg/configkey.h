#pragma once

// The key that scrambles ".cfg" modem configuration files and protected
// wireless configuration files, and the modem part numbers a ".cfg" file may be
// made for. Both are settings beside the modem access value ("modem/..." of the
// "ais-updater" settings), so that a supplier with re-keyed files or a new modem
// variant needs no new program. The key is a secret: it never reaches the log.

#include <QVariant>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using ConfigFileKey = std::array<uint8_t, 8>;

inline constexpr ConfigFileKey kDefaultConfigFileKey = { 0x5E, 0xB1, 0x07, 0xC8, 0x93, 0x2A, 0xF4, 0x6D };

// Sixteen hex digits, blanks between bytes allowed ("5E B1 07 C8 93 2A F4 6D",
// "5eb107c8932af46d"). Anything else gives nothing.
[[nodiscard]] std::optional<ConfigFileKey> parseConfigFileKey(const QVariant &setting);

enum class ConfigFileKeySource {
    BuiltIn, // no setting: the factory key
    Settings, // the setting, read as eight bytes
    UnreadableSetting, // a setting that cannot be read: the factory key is used
};

// Where configFileKey() takes the key from. The log says which (never the key),
// so that files rejected for their checksum because of a mistyped key show why.
[[nodiscard]] ConfigFileKeySource configFileKeySource();

// The setting "modem/configFileKey"; kDefaultConfigFileKey when none is set, or
// when the set one cannot be read (a warning that does not echo it, once per run).
[[nodiscard]] ConfigFileKey configFileKey();

// The setting "modem/partNumbers" (a list, or one text with the numbers
// separated by commas or blanks); the two factory part numbers when none is set
// or it holds none.
[[nodiscard]] std::vector<std::string> acceptedModemPartNumbers();

// Which of the settings above differ from their defaults, by name only (for the
// log: the key's value never goes there).
[[nodiscard]] bool configFileKeyConfigured();
[[nodiscard]] bool partNumbersConfigured();
