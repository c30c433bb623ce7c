// ais-updater.com: what a console window or a script starts for "ais-updater"
// (Windows tries .com before .exe). The updater itself is a windowed program,
// which a console neither waits for nor takes an exit status from; this small
// console program starts ais-updater.exe beside it with the same arguments and
// the same standard handles, waits for it and exits with its status. The
// updater joins this program's console, so Ctrl-C and the closing of the
// window reach it there (app/console.h); here they only keep this program
// waiting for the updater to end on its own.
//
// Plain Win32, no Qt: it has to start even where the updater's DLLs would not.

#include <windows.h>

#include <string>

namespace {

// After a close, logoff or shutdown Windows ends this program as soon as the
// handler returns: it holds on while the updater ends, for at most this long
// (Windows ends it after 5 s anyway).
constexpr DWORD kEndingGraceMs = 10000;

HANDLE updater = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && updater)
        WaitForSingleObject(updater, kEndingGraceMs);
    return TRUE;
}

std::wstring ownPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// ais-updater.com's own name with .exe for .com.
std::wstring updaterPath()
{
    std::wstring path = ownPath();
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return std::wstring();
    return path.substr(0, dot) + L".exe";
}

// The command line after the program's name, as Windows splits it: a quoted
// name ends at its closing quote, a plain one at the first blank.
std::wstring argumentsOf(const wchar_t *line)
{
    const wchar_t *at = line;
    if (*at == L'"') {
        ++at;
        while (*at && *at != L'"')
            ++at;
        if (*at)
            ++at;
    } else {
        while (*at && *at != L' ' && *at != L'\t')
            ++at;
    }
    while (*at == L' ' || *at == L'\t')
        ++at;
    return at;
}

void say(const char *text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(lstrlenA(text)), &written, nullptr);
}

} // namespace

int main()
{
    const std::wstring program = updaterPath();
    if (program.empty()) {
        say("ais-updater: cannot find ais-updater.exe beside this program\r\n");
        return 2;
    }
    const std::wstring arguments = argumentsOf(GetCommandLineW());
    std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);

    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started {};
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
        say("ais-updater: cannot start ais-updater.exe\r\n");
        return 2;
    }
    CloseHandle(started.hThread);
    updater = started.hProcess;
    // The updater bounds every wait of its own; this one lasts as long as the
    // run does, as a console's wait for any program it starts.
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    return int(status);
}
