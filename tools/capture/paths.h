// Paths inside the capture are UTF-8; they become UTF-16 only at the
// wide-character Windows calls, so a folder or plug-in path with any
// characters in it works, and the log shows it as the person wrote it.
#pragma once

#include <windows.h>

// UTF-8 a path at most: MAX_PATH characters of three bytes each.
constexpr unsigned pathsize = 3 * MAX_PATH;

HANDLE createfile8(const char *path, DWORD access, DWORD share, DWORD disposition);
DWORD attributes8(const char *path);
BOOL createdirectory8(const char *path);
BOOL deletefile8(const char *path);
BOOL movefile8(const char *from, const char *to);
HMODULE loadlibrary8(const char *path);
// These three give 0 when there is nothing, or when it does not fit size.
DWORD modulefile8(HMODULE module, char *out, DWORD size);
DWORD environment8(const char *name, char *out, DWORD size);
DWORD profilestring8(const char *section, const char *key, const char *inipath, char *out,
                     DWORD size);
