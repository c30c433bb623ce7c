/*
 * Retry pacing for XmodemSettings: longer reads and smaller writes after each timed-out transfer.
 */
#include "xmodem.h"

void XmodemSettings::backOff()
{
    const int timeout = readTimeoutMs + 500;
    // A 5000 ms timeout is kept, since the limit is exclusive; only the next step (5500) wraps.
    readTimeoutMs = timeout > 5000 ? 1000 : timeout;
    halveWritePieces();
}

void XmodemSettings::halveWritePieces()
{
    if (writePieceSize > 1)
        writePieceSize /= 2;
}
