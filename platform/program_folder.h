// Where the running program was installed, so that it finds its data files wherever
// its prefix is: the data folder stands at a fixed place relative to the folder of the
// executable (by default <prefix>/bin and <prefix>/share/lumvane).
#pragma once

#include <string>

// The folder that holds the running executable, from /proc/self/exe; empty when the
// kernel does not tell.
std::string ExecutableFolder();

// The data folder of an installed program: the executable's folder joined with
// relative (LUMVANE_RELATIVE_DATA_DIR, from the bin folder to the data folder, when
// none is given), with the links and ".." resolved. Empty when no such folder exists,
// as for a program run from its build folder.
std::string InstalledDataFolder(const char* relative = nullptr);
