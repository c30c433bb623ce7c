#pragma once

// The road, written down once: for every state, the pages it shows and where
// its Next button, its Retry button and its timers may lead. The engine checks
// every step against this table: a state that leads where its row does not
// say, or shows a page its row does not name, is noted in the road's snapshot
// (RoadSnapshot::offTheMap), which every test of the road asserts empty. A
// test walks the engine's state table against it as well.
//
// A page that offers Retry, or whose Next ends the program, carries the run's
// result (page.h); the engine checks that too.

#include "wizardstate.h"

#include <QString>

#include <cstdint>

namespace roadmap {

// A set of states, one bit each.
using States = uint32_t;

constexpr States nowhere = 0;

template<typename... Targets> constexpr States to(Targets... targets)
{
    return (States(0) | ... | (States(1) << static_cast<int>(targets)));
}

struct Row
{
    WizardState state;
    const char *name; // as wizardstate.h spells it
    // The titles of its pages, " | " between them; "*" stands for any text
    // (a device's name, a count). A busy page that only waits has its title too.
    const char *shows;
    States next; // what its Next button may run
    States retry; // what its Retry button may run
    States timers; // what its timers may run
};

// clang-format off
// The state's number and its name, then its row.
#define AIS_ROAD_ROW(state, ...) Row { state, #state, __VA_ARGS__ }

inline constexpr Row kRoad[] = {
    //           state; what it shows;
    //           where its Next, its Retry and its timers lead
    // Without the bundle's folder, a busy page until the summary says so.
    AIS_ROAD_ROW(StateConnect,
                 "Connect your AIS device | Update incomplete | ",
                 to(StateDetect, StateComplete), nowhere, to(StateSummary)),
    AIS_ROAD_ROW(StateDetect,
                 "Detecting your AIS device | * found | Modem firmware update aborted | Update incomplete | "
                 "No AIS device found | AIS device port cannot be opened",
                 to(StateBoot, StateBootConnect, StateModemReset, StateComplete, StateConnectFailed),
                 to(StateConnect),
                 to(StateDetect)),
    AIS_ROAD_ROW(StateNone,
                 "",
                 nowhere, nowhere, nowhere),
    // The image is copied and checked before the device is touched.
    AIS_ROAD_ROW(StateBoot,
                 "Updating AIS device | Update incomplete",
                 to(StateComplete), nowhere, to(StateBootConnect)),
    AIS_ROAD_ROW(StateBootConnect,
                 "Updating AIS device | Failed to connect for update | Connection failed | Update incomplete",
                 to(StateComplete, StateFailedExit),
                 to(StateBoot, StateBootConnect),
                 to(StateBoot, StateBootConnect, StateModemUpdate)),
    AIS_ROAD_ROW(StateModemUpdate,
                 "Updating AIS device | Update failed | Modem update complete | Update incomplete",
                 to(StateComplete, StateModemReset),
                 to(StateBoot, StateBootConnect),
                 to(StateBoot, StateBootConnect, StateModemUpdate)),
    // Ends the program with result 0.
    AIS_ROAD_ROW(StateComplete,
                 "",
                 nowhere, nowhere, nowhere),
    AIS_ROAD_ROW(StateConnectFailed,
                 "Connection failed",
                 to(StateFailedExit), nowhere, nowhere),
    AIS_ROAD_ROW(StateUpdateFailed,
                 "Firmware update failed",
                 to(StateFailedExit), nowhere, nowhere),
    AIS_ROAD_ROW(StateWirelessAppTransfer,
                 "Transferring wireless application | Update incomplete",
                 to(StateComplete),
                 nowhere,
                 to(StateWirelessAppTransfer, StateWirelessAppResult, StateModemReset)),
    AIS_ROAD_ROW(StateWirelessAppResult,
                 "Updating AIS device | Update failed | Transfer complete | Update incomplete | "
                 "Application module no response, update incomplete",
                 to(StateComplete, StateAppModuleUpdate, StateNoResponse),
                 to(StateWirelessAppTransfer),
                 to(StateWirelessAppTransfer, StateWirelessAppResult)),
    AIS_ROAD_ROW(StateWirelessConfigTransfer,
                 "Updating Wireless Configuration | Wireless configuration update aborted | Update incomplete",
                 to(StateComplete, StateSummary),
                 nowhere,
                 to(StateWirelessConfigTransfer, StateWirelessConfigResult, StateModemReset,
                    StateWirelessConfigFailure)),
    AIS_ROAD_ROW(StateWirelessConfigResult,
                 "Updating configuration | Update failed | Update incomplete | Configuration transfer complete | "
                 "Transfer configuration file * of * ",
                 to(StateComplete, StateNetworkModuleReset),
                 to(StateWirelessConfigTransfer),
                 to(StateWirelessConfigTransfer, StateWirelessConfigResult, StateComplete)),
    AIS_ROAD_ROW(StateAppModuleUpdate,
                 "Updating wireless application",
                 nowhere, nowhere, to(StateWirelessConfigTransfer)),
    // Without a new network configuration the last page stays, and its Next goes on.
    AIS_ROAD_ROW(StateNetworkModuleReset,
                 "Updating network module configuration",
                 to(StateAppModuleReset), nowhere, to(StateAppModuleReset)),
    AIS_ROAD_ROW(StateAppModuleReset,
                 "Updating wireless application module configuration",
                 nowhere, nowhere, to(StateSummary)),
    AIS_ROAD_ROW(StateNoResponse,
                 "No response",
                 to(StateFailedExit), nowhere, nowhere),
    AIS_ROAD_ROW(StateSummary,
                 "Update complete | Update incomplete | No update files found",
                 to(StateComplete), nowhere, nowhere),
    AIS_ROAD_ROW(StateModemReset,
                 "Resetting modem",
                 nowhere, nowhere, to(StateModemResetCommand)),
    // A module that does not answer leaves an empty busy page until the timer.
    AIS_ROAD_ROW(StateDetectWireless,
                 " | Wireless firmware not updated | Wireless module firmware update file found | "
                 "Wireless firmware update aborted",
                 to(StateWirelessAppTransfer, StateWirelessConfigTransfer, StateComplete),
                 nowhere,
                 to(StateSummary, StateConnectFailed)),
    AIS_ROAD_ROW(StateModemConfigSearch,
                 "Modem configuration file found | Modem configuration  | Modem configuration aborted | "
                 "Update incomplete",
                 to(StateModemConfigure, StateModemResetAfterValidate, StateComplete), nowhere, nowhere),
    AIS_ROAD_ROW(StateModemConfigure,
                 "Modem configuration",
                 nowhere, nowhere, to(StateModemResetAfterConfig)),
    AIS_ROAD_ROW(StateModemConfigValidate,
                 "Validating modem configuration",
                 nowhere, nowhere, to(StateConfigPassed, StateConfigFailed)),
    AIS_ROAD_ROW(StateModemResetAfterConfig,
                 "Resetting modem",
                 nowhere, nowhere, to(StateModemResetCommand)),
    AIS_ROAD_ROW(StateModemResetAfterValidate,
                 "Resetting modem",
                 nowhere, nowhere, to(StateModemResetCommand)),
    AIS_ROAD_ROW(StateConfigPassed,
                 "Modem configuration",
                 to(StateModemResetAfterValidate), nowhere, nowhere),
    AIS_ROAD_ROW(StateConfigFailed,
                 "Modem configuration",
                 to(StateModemResetAfterValidate), nowhere, nowhere),
    // Ends the program with result 27.
    AIS_ROAD_ROW(StateFailedExit,
                 "",
                 nowhere, nowhere, nowhere),
    // The reset's timer goes where the "Resetting modem" state before it chose.
    AIS_ROAD_ROW(StateModemResetCommand,
                 "",
                 nowhere,
                 nowhere,
                 to(StateModemConfigSearch, StateModemConfigValidate, StateDetectWireless, StateConnectFailed)),
    AIS_ROAD_ROW(StateWirelessConfigFailure,
                 "Wireless module configuration failure",
                 to(StateFailedExit), nowhere, nowhere),
};
// clang-format on

#undef AIS_ROAD_ROW

constexpr int kRows = int(sizeof(kRoad) / sizeof(kRoad[0]));

// One row per state, in the order of the states' numbers.
constexpr bool rowsInStateOrder()
{
    for (int i = 0; i < kRows; ++i) {
        if (kRoad[i].state != i)
            return false;
    }
    return kRows == kLastWizardState + 1;
}
static_assert(rowsInStateOrder(), "the road's table has one row per state, in the order of their numbers");

constexpr bool leadsTo(States targets, WizardState state)
{
    return state >= 0 && state <= kLastWizardState && (targets & (States(1) << static_cast<int>(state))) != 0;
}

// The row of a state; null outside the states' range.
const Row *rowOf(WizardState state);

// Whether a page with this title is one the row names.
bool showsTitle(const Row &row, const QString &title);

// The state's name as wizardstate.h spells it ("StateDetect"), for the notes
// of a step off the map and the tests.
QString stateName(WizardState state);

} // namespace roadmap
