#pragma once

// Writes the two protected forms the updater reads: the ".cfg" modem
// configuration and the protected wireless configuration file. What is written
// here reads back through ModemConfiguration exactly as it was given as long as
// every text passes the checks below; the supplier's tool refuses the rest
// rather than write a file that would read back as something else.

#include "modemconfiguration.h"

#include <QByteArray>

#include <string>
#include <vector>

// The reader cuts a longer field there and stops reading the file.
inline constexpr int MaxCfgFieldLength = 255;

// Why a text cannot be a field of a ".cfg" file (the part number, a setting's
// name or its text value).
enum class CfgFieldProblem {
    None,
    TooLong, // over MaxCfgFieldLength bytes
    HoldsSeparator, // "|" would split it in two
    HoldsChecksumMark, // "#" would end the settings there
    HoldsLineBreak, // the reader drops every CR and LF
};

[[nodiscard]] CfgFieldProblem cfgFieldProblem(const std::string &field);
[[nodiscard]] const char *cfgFieldProblemText(CfgFieldProblem problem);

// The scrambled ".cfg" file: the part number and then each setting on a line of
// its own, every field followed by "|", then "#" and the checksum in decimal,
// so that the unscrambled file reads like the list it came from. A string
// setting (kind 1) carries its textValue, any other its intValue; the flag is
// written 1 or 0. Texts are written as given: check them first.
[[nodiscard]] QByteArray cfgFileBytes(const std::string &partNumber, const std::vector<ModemSetting> &settings,
                                      const ConfigFileKey &key);

// Why a header and body cannot be protected so that they read back unchanged.
enum class WirelessTextProblem {
    None,
    HeaderHoldsLineBreak, // its first LF ends the header
    HeaderHoldsChecksumMark, // the first "#" is the checksum mark
    BodyHoldsChecksumMark,
};

[[nodiscard]] WirelessTextProblem wirelessTextProblem(const std::string &header, const std::string &body);
[[nodiscard]] const char *wirelessTextProblemText(WirelessTextProblem problem);

// The scrambled protected wireless configuration file: header, LF, body, "#"
// and the checksum in decimal. The body's bytes, line ends included, are kept
// as they are; the updater's preparation makes every LF CR LF on the way out.
[[nodiscard]] QByteArray protectedWirelessFileBytes(const std::string &header, const std::string &body,
                                                    const ConfigFileKey &key);
