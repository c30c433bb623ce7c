#include "modemconfiguration.h"

const char ModemPartNumberA[] = "KX7730215548";
const char ModemPartNumberB[] = "KX7730215549";

ModemConfiguration::ModemConfiguration()
    : partNumber(ModemPartNumberA)
{
}

bool ModemConfiguration::setting(int32_t index, ModemSetting &out) const
{
    if (index < 0 || index >= count())
        return false;
    out = settings[static_cast<size_t>(index)];
    return true;
}
