#pragma once

#include "transceiver.h"

#include <QString>

#include <string>

// The wireless module's file being sent (wizard/wireless.cpp).
struct WirelessStage
{
    QString configFile; // the configuration file's name in the bundle
    // The last file announcement: on success the sender runs.
    ExchangeResult transferResult;
    // Where the configuration file is prepared: in the working folder, or in
    // a folder of this user's when that cannot take it.
    std::string preparedConfigPath;
    // The bundle's file that preparedConfigPath was prepared from, while the
    // prepared file exists.
    QString preparedConfigSource;
};
