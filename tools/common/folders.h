// Making a folder with its missing parents, for the tools and for the
// capture DLL alike: the capture allocates nothing and imports only
// KERNEL32, USER32 and msvcrt, so this is a source of its own, plain Win32
// on a path the caller owns.
#pragma once

#include <windows.h>

// Makes path and every missing folder above it.  path is changed while it
// runs and given back as it was.  true when the folder exists afterwards;
// else false, with the last error of the first folder that could not be
// made.
bool make_folders(wchar_t *path);
