#pragma once

// Whether a Windows test runs under Wine rather than Windows: Wine's own
// library exports a function Windows' does not. Some cases depend on what
// only Windows does (the access lists it keeps on files, reparse points) and
// are passed over under Wine with the reason; the registry is the test's own
// only in the Wine prefix a test run makes.

#ifdef _WIN32
#include <windows.h>

inline bool runsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif
