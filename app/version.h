#pragma once

// The program version, shown in the window title and the about box. Its one
// home is the project's CMakeLists.txt, which also versions the package.
extern const char ProgramVersion[];
