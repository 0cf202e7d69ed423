// Paths inside the capture are UTF-8; they become UTF-16 only at the
// wide-character Windows calls, so a folder or plug-in path with any
// characters in it works, and the log shows it as the person wrote it.
// A path may be as long as Windows allows (32767 UTF-16 characters): a
// long one goes to the system in its \\?\ form, which has no MAX_PATH
// limit.
#pragma once

#include <windows.h>

#include "pathsize.h"

HANDLE createfile8(const char *path, DWORD access, DWORD share, DWORD disposition);
DWORD attributes8(const char *path);
// The folder with its missing parents (folders.h), as a person expects of a
// folder setting such as C:\captures\today; false for an empty path.
bool make_folders(const char *path);
HMODULE loadlibrary8(const char *path);
// These give 0 when there is nothing, or when it does not fit size.
DWORD modulefile8(HMODULE module, char *out, DWORD size);
DWORD environment8(const char *name, char *out, DWORD size);

// The value of key in [section] of an ini file, as UTF-8.  The file is
// read as UTF-8 when it starts with the UTF-8 byte order mark or is valid
// UTF-8 throughout, as UTF-16 after a UTF-16 byte order mark, and in the
// system's code page otherwise.  Keys and section names match without
// regard to case; spaces around them and around the value are dropped, and
// so are quotes around the value; lines starting with ; or # are comments.
// 0 when the key is not there (or the value is empty); more than size - 1
// when it does not fit.
DWORD profilestring8(const char *section, const char *key, const char *inipath, char *out,
                     DWORD size);
