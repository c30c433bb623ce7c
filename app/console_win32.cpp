#include "console.h"

#include <windows.h>

#include <cstdio>

namespace {

bool isUsable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void attachToParentConsole()
{
    // Handles given by the parent (a pipe, a file, the launcher's console) are
    // kept as they are; only what had nowhere to go goes to the console.
    const bool outputGiven = isUsable(STD_OUTPUT_HANDLE);
    const bool errorsGiven = isUsable(STD_ERROR_HANDLE);
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!outputGiven && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!errorsGiven && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}
