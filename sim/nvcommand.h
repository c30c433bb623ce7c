// The modem's console commands for non-volatile settings, as they arrive in the
// command field once "^2c" has been turned back into commas:
//   nvseti "NAME",VALUE,A1,A2,A3     nvsets "NAME","TEXT",A1,A2,A3
//   nvgeti "NAME"                    nvgets "NAME"
// Configuration files may put text of their own before the command word; the
// console skips it. The text of nvsets may itself hold commas and quotes.
#pragma once

#include <string>

namespace sim {

struct NvCommand
{
    enum class Kind { SetInt, SetText, GetInt, GetText };
    Kind kind = Kind::GetInt;
    std::string name;
    std::string value; // integers as decimal text, so "0x1F" is stored as "31"
};

enum class NvParse {
    NotNv, // no NV command word in the text
    Ok,
    Malformed, // the word is there but its arguments are not
};

[[nodiscard]] NvParse parseNvCommand(const std::string &text, NvCommand &out);

// Whole 32-bit signed number, decimal or "0x" hexadecimal, optional sign.
[[nodiscard]] bool parseNvInteger(const std::string &text, long long &value);

} // namespace sim
