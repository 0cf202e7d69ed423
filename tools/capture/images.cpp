// A host uploads the same image many times (every mip chain of a reloaded
// level, the same font page each session), so each distinct image is kept
// once, by its size and a hash of its texels, in the folder's image store
// (vxcformat.h).  The writer thread stores every image the host uploads, at
// the pace the host streams them: an entry is appended to the one file as
// the texels came, which costs a write, where a compressed file of its own
// cost some hundred times as long (and a file more in a folder of
// thousands, whose look-ups grow with it).  The converter makes the PNG
// files that a script names.
#include "images.h"

#include <string.h>
#include <windows.h>

#include "paths.h"
#include "vx_limits.h"
#include "image_hash.h"
#include "store_reader.h"
#include "vxcformat.h"
#include "writer.h"

namespace {

char folderpath[pathsize];

// The images stored this session, by content, so that an image seen again
// costs the hash alone.  Past three quarters full, new images are still
// stored, and found again by their files.
struct seenimage {
    uint64_t hash[2];
    uint32_t width, height;
};
constexpr unsigned seencount = 1u << 16;
seenimage seen[seencount];
unsigned seenused;

seenimage *findseen(const uint64_t hash[2], uint32_t width, uint32_t height, bool &found) {
    for (unsigned i = (unsigned)hash[0] & (seencount - 1);; i = (i + 1) & (seencount - 1)) {
        seenimage &s = seen[i];
        if (!s.width) {
            found = false;
            return &s;
        }
        if (s.hash[0] == hash[0] && s.hash[1] == hash[1] && s.width == width &&
            s.height == height) {
            found = true;
            return &s;
        }
    }
}

// ------------------------------------------------------------ the store

HANDLE store = INVALID_HANDLE_VALUE;
bool storebroken;  // damaged and not set aside: left alone, and no image is stored
uint64_t storeend;  // bytes of whole entries
unsigned char storehead[vxc::file_header_length];

bool readall(HANDLE file, void *data, DWORD length) {
    DWORD done = 0;
    return ReadFile(file, data, length, &done, NULL) && done == length;
}

bool writeall(HANDLE file, const void *data, DWORD length) {
    DWORD done = 0;
    return WriteFile(file, data, length, &done, NULL) && done == length;
}

bool seekto(HANDLE file, uint64_t at) {
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)at;
    return SetFilePointerEx(file, to, NULL, FILE_BEGIN) != 0;
}

void remember(const uint64_t hash[2], uint32_t width, uint32_t height) {
    bool found;
    seenimage *entry = findseen(hash, width, height, found);
    if (found || seenused >= seencount / 4 * 3)
        return;
    memcpy(entry->hash, hash, sizeof entry->hash);
    entry->height = height;
    entry->width = width;
    seenused++;
}

// The store's file for its reader (store_reader.h).
struct handle_source {
    HANDLE file;
    bool read(void *data, size_t length) { return readall(file, data, (DWORD)length); }
    bool seek(uint64_t at) { return seekto(file, at); }
};

enum store_found { store_usable, store_set_aside, store_failed };

// A store of an earlier session in the folder is kept and added to: its
// images are known from their entries, and an entry cut short (a host that
// was killed) is cut off.  One that is damaged (not a store, a newer
// build's, an entry that no capture writes) is the reader's to look into:
// store_set_aside, and it is left as it is.
store_found readstore(uint64_t size) {
    handle_source source = {store};
    vxc::store_reader<handle_source> reader(source, size);
    vxc::header_state header = reader.begin();
    if (header == vxc::header_short) {
        // Cut inside its header: it holds no image.
        storeend = vxc::write_file_header(vxc::store_signature, storehead);
        return seekto(store, 0) && SetEndOfFile(store) && writeall(store, storehead, storeend)
                   ? store_usable
                   : store_failed;
    }
    if (header != vxc::header_ok)
        return store_set_aside;
    vxc::store_entry entry;
    vxc::store_step step;
    while ((step = reader.next(entry)) == vxc::store_next)
        remember(entry.hash, entry.width, entry.height);
    if (step == vxc::store_damaged)
        return store_set_aside;
    if (step == vxc::store_unreadable)
        return store_failed;
    storeend = reader.whole_end();
    return seekto(store, storeend) && SetEndOfFile(store) ? store_usable : store_failed;
}

// A damaged store is renamed images-damaged-N.vxi, for the first N free, and
// a new one is begun: the recordings that named its images keep them there,
// and no new recording is lost to it.
bool set_store_aside(const char *path, size_t folderlength) {
    static char aside[pathsize];  // the writer's alone
    if (folderlength + 32 > sizeof aside)
        return false;
    memcpy(aside, path, folderlength);
    for (uint32_t n = 1; n < 1000; n++) {
        unsigned at = (unsigned)folderlength;
        memcpy(aside + at, "\\images-damaged-", 16);
        at += 16;
        append_decimal(aside, at, n);
        memcpy(aside + at, ".vxi", 5);
        if (movefile8(path, aside)) {
            logline("the image store ", path,
                    " is damaged: set aside, and a new one begun");
            logline("the damaged store is now ", aside, "");
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

bool openstore(uint32_t *error) {
    static char path[pathsize];  // the writer's alone
    size_t length = strlen(folderpath);
    if (length + 12 > sizeof path) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    memcpy(path, folderpath, length);
    memcpy(path + length, "\\images.vxi", 12);
    for (int attempt = 0; attempt < 2; attempt++) {
        store = createfile8(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
        if (store == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return false;
        }
        LARGE_INTEGER size;
        store_found found = store_failed;
        if (!GetFileSizeEx(store, &size)) {
            found = store_failed;
        } else if (size.QuadPart == 0) {
            storeend = vxc::write_file_header(vxc::store_signature, storehead);
            found = writeall(store, storehead, storeend) ? store_usable : store_failed;
        } else {
            found = readstore((uint64_t)size.QuadPart);
        }
        if (found == store_usable)
            return true;
        *error = GetLastError();
        CloseHandle(store);
        store = INVALID_HANDLE_VALUE;
        if (found == store_failed)
            return false;
        if (attempt == 0 && !set_store_aside(path, length)) {
            storebroken = true;
            *error = ERROR_INVALID_DATA;
            return false;
        }
    }
    storebroken = true;
    *error = ERROR_INVALID_DATA;
    return false;
}

}  // namespace

void append_decimal(char *out, unsigned &at, uint32_t value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out[at++] = digits[--n];
}

void set_image_folder(const char *folder) {
    size_t length = strlen(folder);
    if (length < sizeof folderpath)
        memcpy(folderpath, folder, length + 1);
}

void hashimage(const void *texels, int width, int height, uint64_t hash[2]) {
    vxc::hash_texels((const unsigned char *)texels, (size_t)width * (size_t)height, hash);
}

int storeimage(const void *texels, int width, int height, const uint64_t hash[2],
               uint64_t *bytes, uint32_t *error) {
    *bytes = 0;
    bool found;
    findseen(hash, (uint32_t)width, (uint32_t)height, found);
    if (found)
        return 1;
    if (store == INVALID_HANDLE_VALUE && (storebroken || !openstore(error))) {
        if (storebroken)
            *error = ERROR_INVALID_DATA;
        return 0;
    }
    unsigned char header[vxc::store_header];
    uint32_t size[2] = {(uint32_t)width, (uint32_t)height};
    memcpy(header, size, 8);
    memcpy(header + 8, hash, 16);
    DWORD texelbytes = (DWORD)width * (DWORD)height * 4;
    if (!writeall(store, header, sizeof header) || !writeall(store, texels, texelbytes)) {
        *error = GetLastError();
        if (!*error)
            *error = ERROR_DISK_FULL;
        // Only whole entries stay.
        seekto(store, storeend);
        SetEndOfFile(store);
        return 0;
    }
    storeend += sizeof header + texelbytes;
    *bytes = sizeof header + texelbytes;
    remember(hash, (uint32_t)width, (uint32_t)height);
    return 1;
}

void close_image_store() {
    if (store != INVALID_HANDLE_VALUE)
        CloseHandle(store);
    store = INVALID_HANDLE_VALUE;
}
