#pragma once

// The program version, shown in the window title, the log's first lines and
// --version. Its one home is the project's CMakeLists.txt (AIS_PROGRAM_VERSION),
// which also versions the package.
extern const char ProgramVersion[];
