#pragma once

// The program version, shown in the window title and the about box.
extern const char ProgramVersion[];
