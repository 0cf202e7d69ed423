// UTF-8 paths at the wide-character Windows calls.
#include "paths.h"

namespace {

// false when the text is not UTF-8 or does not fit.
bool widen(const char *utf8, wchar_t *out, int size) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, size);
    return n > 0;
}

DWORD narrow(const wchar_t *wide, DWORD length, char *out, DWORD size) {
    if (length == 0)
        return 0;
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, out, (int)size - 1, NULL, NULL);
    if (n <= 0)
        return 0;
    out[n] = 0;
    return (DWORD)n;
}

}  // namespace

HANDLE createfile8(const char *path, DWORD access, DWORD share, DWORD disposition) {
    wchar_t wide[MAX_PATH];
    if (!widen(path, wide, MAX_PATH)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

DWORD attributes8(const char *path) {
    wchar_t wide[MAX_PATH];
    return widen(path, wide, MAX_PATH) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

BOOL createdirectory8(const char *path) {
    wchar_t wide[MAX_PATH];
    if (!widen(path, wide, MAX_PATH)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return CreateDirectoryW(wide, NULL);
}

BOOL deletefile8(const char *path) {
    wchar_t wide[MAX_PATH];
    return widen(path, wide, MAX_PATH) && DeleteFileW(wide);
}

BOOL movefile8(const char *from, const char *to) {
    wchar_t a[MAX_PATH], b[MAX_PATH];
    if (!widen(from, a, MAX_PATH) || !widen(to, b, MAX_PATH)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return MoveFileW(a, b);
}

HMODULE loadlibrary8(const char *path) {
    wchar_t wide[MAX_PATH];
    return widen(path, wide, MAX_PATH) ? LoadLibraryW(wide) : NULL;
}

DWORD modulefile8(HMODULE module, char *out, DWORD size) {
    wchar_t wide[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, wide, MAX_PATH);
    return length < MAX_PATH ? narrow(wide, length, out, size) : 0;
}

DWORD environment8(const char *name, char *out, DWORD size) {
    wchar_t widename[64], wide[MAX_PATH];
    if (!widen(name, widename, 64))
        return 0;
    DWORD length = GetEnvironmentVariableW(widename, wide, MAX_PATH);
    return length < MAX_PATH ? narrow(wide, length, out, size) : 0;
}

DWORD profilestring8(const char *section, const char *key, const char *inipath, char *out,
                     DWORD size) {
    wchar_t widesection[32], widekey[32], widepath[MAX_PATH], wide[MAX_PATH];
    if (!widen(section, widesection, 32) || !widen(key, widekey, 32) ||
        !widen(inipath, widepath, MAX_PATH))
        return 0;
    DWORD length =
        GetPrivateProfileStringW(widesection, widekey, L"", wide, MAX_PATH, widepath);
    return length < MAX_PATH - 1 ? narrow(wide, length, out, size) : 0;
}
