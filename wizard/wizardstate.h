#pragma once

#include <cstdint>

// The wizard's states. The numbers are fixed: the state table, the timers and
// the retry targets refer to them, and the log of a failed update is read
// against them.
enum WizardState : int32_t {
    StateConnect = 0x00,
    StateDetect = 0x01,
    StateNone = 0x02,
    StateBoot = 0x03,
    StateBootConnect = 0x04,
    StateModemUpdate = 0x05,
    StateComplete = 0x06,
    StateConnectFailed = 0x07,
    StateUpdateFailed = 0x08,
    StateWirelessAppTransfer = 0x09,
    StateWirelessAppResult = 0x0A,
    StateWirelessConfigTransfer = 0x0B,
    StateWirelessConfigResult = 0x0C,
    StateAppModuleUpdate = 0x0D,
    StateNetworkModuleReset = 0x0E,
    StateAppModuleReset = 0x0F,
    StateNoResponse = 0x10,
    StateSummary = 0x11,
    StateModemReset = 0x12,
    StateDetectWireless = 0x13,
    StateModemConfigSearch = 0x14,
    StateModemConfigure = 0x15,
    StateModemConfigValidate = 0x16,
    StateModemResetAfterConfig = 0x17,
    StateModemResetAfterValidate = 0x18,
    StateConfigPassed = 0x19,
    StateConfigFailed = 0x1A,
    StateFailedExit = 0x1B,
    StateModemResetCommand = 0x1C,
    StateWirelessConfigFailure = 0x1D,
};

constexpr int32_t kLastWizardState = StateWirelessConfigFailure;
