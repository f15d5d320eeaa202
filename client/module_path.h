// Where the binding loads modules from: always by full path, from one folder, so that
// no search of other folders (the current one, PATH, the library path) can bring in
// another file of a module's name.
#pragma once

#include <string>

// The module folder: the one given here (a null or empty folder goes back to the
// default), else the default, which is the program's folder on Win32 and the
// platform library's folder natively (where the build and an installed tree keep
// the driver beside VIVPLAT.so). Set it before the first module is loaded.
void SetModuleFolder(const char* folder);

// The full path of the module named module ("VIVERE", "tevramn") in the module
// folder, with the platform's file suffix; empty when no folder is known.
std::string ModulePath(const char* module);

// Implemented once per platform (module_folder_win32.cpp, module_folder_posix.cpp):
// the default folder without a closing separator, false when it cannot be found; and
// the suffix of a module's file.
bool DefaultModuleFolder(std::string* folder);
extern const char MODULE_FILE_SUFFIX[];
