#pragma once

#include "modemconfiguration.h"

#include <QString>

#include <cstdint>
#include <string>

// The modem's configuration from the file found to the read-back that
// validates it (wizard/modemconfig.cpp).
struct ModemConfigStage
{
    QString path; // the file's name in the bundle
    int32_t settingCount = 0; // written, and so expected back
    // The file as read. Its key also reads the wireless module's protected
    // configuration files, which the wireless stretch prepares with it.
    ModemConfiguration file;
    // Why the read-back did not validate, for the log of the state that reports it.
    std::string validationFailure;
};
