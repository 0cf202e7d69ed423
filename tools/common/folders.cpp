/*
 * Creates a folder path one prefix at a time by ending the caller's string at each separator in
 * turn, then judges success by what exists at the end.
 */
#include "folders.h"

bool make_folders(wchar_t *path) {
    DWORD failure = 0;
    size_t length = wcslen(path);
    for (size_t i = 1; i <= length; i++) {
        wchar_t kept = path[i];
        if (kept != L'\\' && kept != L'/' && kept != 0)
            continue;
        // A drive, a root, a \\?\ prefix or a doubled separator: nothing to make.
        wchar_t before = path[i - 1];
        if (before == L':' || before == L'\\' || before == L'/' || before == L'?')
            continue;
        path[i] = 0;
        if (!CreateDirectoryW(path, NULL) && !failure && GetLastError() != ERROR_ALREADY_EXISTS)
            failure = GetLastError();
        path[i] = kept;
    }
    // A refused CreateDirectoryW isn't final, since a parent may deny creation and still exist;
    // the whole path's attributes decide.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    SetLastError(failure ? failure : ERROR_PATH_NOT_FOUND);
    return false;
}
