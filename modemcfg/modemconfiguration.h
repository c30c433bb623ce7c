#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The two modem part numbers a ".cfg" modem configuration file may be made for.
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

// The parsed ".cfg" modem configuration file. The dialog holds one for its
// whole life; each load replaces its content.
class ModemConfiguration
{
public:
    ModemConfiguration();

    // Copies setting number index into out. False (out untouched) when index is
    // outside the list.
    bool setting(int32_t index, ModemSetting &out) const;
    int32_t count() const { return static_cast<int32_t>(settings.size()); }

    bool valid = true;
    std::vector<ModemSetting> settings;
    std::string partNumber;
};
