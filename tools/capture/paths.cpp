// UTF-8 paths at the wide-character Windows calls.
#include "paths.h"

#include "folders.h"

namespace {

// One path at a time goes through the wide buffers: the host's thread and
// the writer's both open files, and a path's 64 KiB are more than the
// writer's stack should hold.
volatile LONG busy;
// The 8 spare characters come before the path, so that systempath can put a prefix in front of it
// without moving the text.
wchar_t wide[wide_path_size], full[wide_path_size + 8];

struct path_lock {
    path_lock() {
        while (InterlockedExchange(&busy, 1))
            Sleep(0);
    }
    ~path_lock() { InterlockedExchange(&busy, 0); }
};

// The path as the system takes it at any length: made whole (a relative
// path, . and ..) and, when long, in its \\?\ form, which the system
// takes as it is.  nullptr when the text is not UTF-8 or is too long.
wchar_t *system_path(const char *utf8) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, wide_path_size) <= 0)
        return nullptr;
    if (wide[0] == L'\\' && wide[1] == L'\\' && wide[2] == L'?' && wide[3] == L'\\')
        return wide;
    DWORD length = GetFullPathNameW(wide, wide_path_size, full + 8, NULL);
    if (length == 0 || length >= wide_path_size)
        return nullptr;
    wchar_t *path = full + 8;
    if (length < MAX_PATH - 12)
        return path;
    if (path[0] == L'\\' && path[1] == L'\\') {
        // \\server\share\... is \\?\UNC\server\share\...
        path += 2 - 8;
        memcpy(path, L"\\\\?\\UNC\\", 8 * sizeof(wchar_t));
    } else {
        path -= 4;
        memcpy(path, L"\\\\?\\", 4 * sizeof(wchar_t));
    }
    return path;
}

// vxcommon's to_utf8 into a buffer of size bytes, as the capture allocates
// nothing: the length written, or size when it does not fit.
DWORD to_utf8(const wchar_t *text, DWORD length, char *out, DWORD size) {
    if (length == 0)
        return 0;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, out, (int)size - 1, NULL, NULL);
    if (n <= 0)
        return size;  // does not fit
    out[n] = 0;
    return (DWORD)n;
}

}  // namespace

HANDLE createfile8(const char *path, DWORD access, DWORD share, DWORD disposition) {
    path_lock lock;
    const wchar_t *name = system_path(path);
    if (!name) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL movefile8(const char *from, const char *to) {
    static wchar_t source[wide_path_size];
    path_lock lock;
    const wchar_t *name = system_path(from);
    if (!name) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    lstrcpynW(source, name, wide_path_size);
    name = system_path(to);
    if (!name) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    return MoveFileExW(source, name, 0);
}

DWORD attributes8(const char *path) {
    path_lock lock;
    const wchar_t *name = system_path(path);
    return name ? GetFileAttributesW(name) : INVALID_FILE_ATTRIBUTES;
}

bool make_folders(const char *path) {
    if (!path[0]) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    path_lock lock;
    wchar_t *name = system_path(path);
    if (!name) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return make_folders(name);
}

HMODULE loadlibrary8(const char *path) {
    path_lock lock;
    const wchar_t *name = system_path(path);
    return name ? LoadLibraryW(name) : NULL;
}

DWORD modulefile8(HMODULE module, char *out, DWORD size) {
    path_lock lock;
    DWORD length = GetModuleFileNameW(module, wide, wide_path_size);
    if (length == 0 || length >= wide_path_size)
        return 0;
    const wchar_t *text = wide;
    // The folder of a module loaded by its \\?\ form is named without it.
    if (length > 4 && wide[0] == L'\\' && wide[1] == L'\\' && wide[2] == L'?' && wide[3] == L'\\') {
        text += 4;
        length -= 4;
    }
    DWORD n = to_utf8(text, length, out, size);
    return n < size ? n : 0;
}

DWORD environment8(const char *name, char *out, DWORD size) {
    path_lock lock;
    wchar_t widename[64];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, widename, 64) <= 0)
        return 0;
    DWORD length = GetEnvironmentVariableW(widename, wide, wide_path_size);
    if (length >= wide_path_size)
        return size;
    return to_utf8(wide, length, out, size);
}

// ------------------------------------------------------------ the ini file

namespace {

// The ini file, read whole, and the same as UTF-8.
constexpr unsigned ini_size = 256 * 1024;
char ini_bytes[ini_size], ini_text[3 * ini_size];

bool valid_utf8(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n;) {
        unsigned c = p[i], extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2
                                                  : (c >> 3) == 30 ? 3 : 9;
        if (extra == 9 || i + extra >= n + (extra ? 0 : 1))
            return false;
        for (unsigned k = 1; k <= extra; k++)
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
        i += 1 + extra;
    }
    return true;
}

// The file as UTF-8 text in ini_text; its length, or -1 when it cannot be
// read.
int read_ini(const char *path) {
    HANDLE file = createfile8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD got = 0;
    BOOL ok = ReadFile(file, ini_bytes, ini_size, &got, NULL);
    CloseHandle(file);
    if (!ok)
        return -1;
    const unsigned char *bytes = (const unsigned char *)ini_bytes;
    if (got >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf) {
        memcpy(ini_text, ini_bytes + 3, got - 3);
        return (int)got - 3;
    }
    path_lock lock;
    int units;
    if (got >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe) {
        units = (int)(got - 2) / 2;
        if (units > (int)wide_path_size)
            units = (int)wide_path_size;
        memcpy(wide, ini_bytes + 2, (size_t)units * 2);
    } else if (valid_utf8(bytes, got)) {
        memcpy(ini_text, ini_bytes, got);
        return (int)got;
    } else {
        units = got ? MultiByteToWideChar(CP_ACP, 0, ini_bytes, (int)got, wide, wide_path_size) : 0;
    }
    if (units <= 0)
        return 0;
    int n =
        WideCharToMultiByte(CP_UTF8, 0, wide, units, ini_text, (int)sizeof ini_text, NULL, NULL);
    return n > 0 ? n : -1;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool same_word(const char *a, size_t length, const char *b) {
    size_t i = 0;
    for (; i < length && b[i]; i++)
        if ((a[i] | 0x20) != (b[i] | 0x20) || ((a[i] | 0x20) < 'a' && a[i] != b[i]))
            return false;
    return i == length && !b[i];
}

// The line [begin, end) without the spaces around it.
void trim(const char *&begin, const char *&end) {
    while (begin < end && space(*begin))
        begin++;
    while (end > begin && space(end[-1]))
        end--;
}

}  // namespace

DWORD profilestring8(const char *section, const char *key, const char *inipath, char *out,
                     DWORD size) {
    int length = read_ini(inipath);
    if (length <= 0)
        return 0;
    bool inside = false;
    for (const char *line = ini_text, *end = ini_text + length; line < end;) {
        const char *stop = line;
        while (stop < end && *stop != '\n')
            stop++;
        const char *a = line, *b = stop;
        line = stop + 1;
        trim(a, b);
        if (a == b || *a == ';' || *a == '#')
            continue;
        if (*a == '[') {
            const char *close = a;
            while (close < b && *close != ']')
                close++;
            const char *name = a + 1;
            trim(name, close);
            inside = same_word(name, (size_t)(close - name), section);
            continue;
        }
        const char *equals = a;
        while (equals < b && *equals != '=')
            equals++;
        const char *name = a, *name_end = equals;
        trim(name, name_end);
        if (!inside || equals == b || !same_word(name, (size_t)(name_end - name), key))
            continue;
        const char *value = equals + 1;
        trim(value, b);
        if (b - value >= 2 && (*value == '"' || *value == '\'') && b[-1] == *value) {
            value++;
            b--;
        }
        DWORD n = (DWORD)(b - value);
        if (n >= size)
            return n;
        memcpy(out, value, n);
        out[n] = 0;
        return n;
    }
    return 0;
}
