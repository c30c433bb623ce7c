#pragma once

#include <string>

// What this run did and found, as the summary reports it: each flag is set by
// the stretch that learns it and never cleared until the program ends.
struct UpdateOutcome
{
    bool modemUpdated = false;
    bool modemConfigValidated = false;
    // The run came to the modem configuration's search: before it, no
    // configuration was attempted.
    bool modemConfigReached = false;
    // The configure state rejected the file and wrote nothing; the validation
    // then fails whatever reads back.
    bool modemConfigRejected = false;
    bool wirelessAppUpdated = false;
    bool wirelessConfigUpdated = false;
    // A "net.cfg" was sent: the network module is reset before the application module.
    bool networkResetNeeded = false;

    // No file of that kind in the bundle; the summary's "nothing found" needs all four.
    bool noModemImage = false;
    bool noModemConfig = false;
    bool noWirelessImage = false;
    bool noWirelessConfig = false;

    // The wireless module answered its version query, or took its files.
    bool wirelessModuleSeen = false;
    // The wireless module never answered its version query: its files were not
    // sent, and the summary must not call the update complete.
    bool wirelessModuleSilent = false;

    // What the modules last answered to their version queries; empty until
    // they answer, and again once new firmware has replaced the one that
    // answered.
    std::string modemVersion;
    std::string wirelessVersion;

    bool nothingFound() const { return noModemImage && noModemConfig && noWirelessImage && noWirelessConfig; }
};
