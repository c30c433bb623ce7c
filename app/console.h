#pragma once

// The updater is a windowed program: started from a console window or a script
// on Windows it has no console of its own, so --help, --version, --list-ports
// and an unattended run would print nowhere, and Ctrl-C would not reach it.
// At start it joins its parent's console, when the parent has one: output that
// was not redirected then goes there, and the console's control events come
// (app/stopsignals_win32.cpp). A double-click gives no console, and none is
// made. The console launcher beside it (ais-updater.com, app/consolelauncher_win32.cpp)
// is what a console starts for "ais-updater": it waits for the run and hands
// back its exit status, which a console does not do for a windowed program.
//
// POSIX programs have their terminal already: nothing to do.

#ifdef _WIN32
void attachToParentConsole();
#else
inline void attachToParentConsole()
{
}
#endif
