#include "xmodem.h"

std::atomic<int> xmodemReadTimeoutMs { kXmodemReadTimeoutMs };
std::atomic<int> xmodemWritePieceSize { kXmodemWritePieceSize };
std::atomic<bool> xmodemFirstAck { true };
std::atomic<int> xmodemStartTimeoutMs { kXmodemStartTimeoutMs };

void xmodemBackOff()
{
    const int timeout = xmodemReadTimeoutMs + 500;
    xmodemReadTimeoutMs = timeout > 5000 ? 1000 : timeout;
    const int piece = xmodemWritePieceSize;
    if (piece > 1)
        xmodemWritePieceSize = piece / 2;
}

void xmodemRestoreDefaults()
{
    xmodemReadTimeoutMs = kXmodemReadTimeoutMs;
    xmodemWritePieceSize = kXmodemWritePieceSize;
    xmodemFirstAck = true;
    xmodemStartTimeoutMs = kXmodemStartTimeoutMs;
}
