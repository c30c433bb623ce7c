#pragma once

// The access value that opens the modem's console. It is a key: a supplier who
// re-keys its modems sets it in the settings ("modem/accessValue" of the
// "ais-updater" settings) instead of shipping a new program.

#include <QVariant>

#include <cstdint>
#include <optional>

// A hex text with or without "0x" ("0x6D31A9C4", "6d31a9c4"), or a number as the
// settings store hold it natively. Anything else, or a value beyond 32 bits,
// gives nothing.
[[nodiscard]] std::optional<uint32_t> parseModemAccessValue(const QVariant &setting);

enum class AccessValueSource {
    BuiltIn, // no setting: the factory value
    Settings, // the setting, read as a 32-bit value
    UnreadableSetting, // a setting that cannot be read: the factory value is used
};

// Where modemAccessValue() takes the value from. The log says which (never the
// value), so that a modem that never answers because of a wrong key shows why.
[[nodiscard]] AccessValueSource modemAccessValueSource();

// The configured access value; kDefaultModemAccessValue when none is set, or
// when the set one cannot be read (a warning says so, once per run).
[[nodiscard]] uint32_t modemAccessValue();
