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

#include "os.h"
#include "pathsize.h"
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
constexpr unsigned seen_count = 1u << 16;
texture_image seen[seen_count];
unsigned seen_used;

texture_image *find_seen(const texture_image &image, bool &found) {
    for (unsigned i = (unsigned)image.hash[0] & (seen_count - 1);; i = (i + 1) & (seen_count - 1)) {
        texture_image &s = seen[i];
        if (!s.width) {
            found = false;
            return &s;
        }
        if (s.hash[0] == image.hash[0] && s.hash[1] == image.hash[1] && s.width == image.width &&
            s.height == image.height) {
            found = true;
            return &s;
        }
    }
}

// ------------------------------------------------------------ the store

os::handle store;
bool store_broken;  // damaged and not set aside: left alone, and no image is stored
uint64_t store_end; // bytes of whole entries

void remember(const texture_image &image) {
    bool found;
    texture_image *entry = find_seen(image, found);
    if (found || seen_used >= seen_count / 4 * 3)
        return;
    *entry = image;
    seen_used++;
}

// The store's file for its reader (store_reader.h).
struct store_source {
    os::handle file;
    bool read(void *data, size_t length) { return os::read_file(file, data, (uint32_t)length); }
    bool seek(uint64_t at) { return os::seek_file(file, at); }
};

unsigned char storehead[vxc::file_header_length];

enum store_found { store_usable, store_set_aside, store_failed };

// A store of an earlier session in the folder is kept and added to: its
// images are known from their entries, and an entry cut short (a host that
// was killed) is cut off.  One that is damaged (not a store, a newer
// build's, an entry that no capture writes) is the reader's to look into:
// store_set_aside, and it is left as it is.
store_found read_store(uint64_t size) {
    store_source source = {store};
    vxc::store_reader<store_source> reader(source, size);
    vxc::header_state header = reader.begin();
    if (header == vxc::header_short) {
        // Cut inside its header: it holds no image.
        store_end = vxc::write_file_header(vxc::store_signature, storehead);
        return os::cut_file(store, 0) && os::write_file(store, storehead, (uint32_t)store_end)
                   ? store_usable
                   : store_failed;
    }
    if (header != vxc::header_ok)
        return store_set_aside;
    vxc::store_entry entry;
    vxc::store_step step;
    while ((step = reader.next(entry)) == vxc::store_next) {
        texture_image image = {};
        image.width = entry.width;
        image.height = entry.height;
        memcpy(image.hash, entry.hash, sizeof image.hash);
        remember(image);
    }
    if (step == vxc::store_damaged)
        return store_set_aside;
    if (step == vxc::store_unreadable)
        return store_failed;
    store_end = reader.whole_end();
    return os::cut_file(store, store_end) ? store_usable : store_failed;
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
        if (os::rename_file(path, aside)) {
            logline("the image store ", path, " is damaged: set aside, and a new one begun");
            logline("the damaged store is now ", aside, "");
            return true;
        }
        if (os::last_error() != os::error_file_exists)
            return false;
    }
    return false;
}

bool open_store(uint32_t *error) {
    static char path[pathsize];  // the writer's alone
    size_t length = strlen(folderpath);
    if (length + 12 > sizeof path) {
        *error = os::error_name_too_long;
        return false;
    }
    memcpy(path, folderpath, length);
    memcpy(path + length, "\\images.vxi", 12);
    for (int attempt = 0; attempt < 2; attempt++) {
        store = os::open_file(path, os::file_read_write);
        if (!store) {
            *error = os::last_error();
            return false;
        }
        uint64_t size = 0;
        store_found found = store_failed;
        if (!os::file_size(store, size)) {
            found = store_failed;
        } else if (size == 0) {
            store_end = vxc::write_file_header(vxc::store_signature, storehead);
            found =
                os::write_file(store, storehead, (uint32_t)store_end) ? store_usable : store_failed;
        } else {
            found = read_store(size);
        }
        if (found == store_usable)
            return true;
        *error = os::last_error();
        os::close_file(store);
        store = nullptr;
        if (found == store_failed)
            return false;
        if (attempt == 0 && !set_store_aside(path, length))
            break;
    }
    store_broken = true;
    *error = os::error_invalid_data;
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

void hash_image(const void *texels, uint32_t width, uint32_t height, texture_image &image) {
    image.width = width;
    image.height = height;
    vxc::hash_texels((const unsigned char *)texels, (size_t)width * (size_t)height, image.hash);
}

int store_image(const void *texels, const texture_image &image, uint64_t *bytes, uint32_t *error) {
    *bytes = 0;
    bool found;
    find_seen(image, found);
    if (found)
        return 1;
    if (!store && (store_broken || !open_store(error))) {
        if (store_broken)
            *error = os::error_invalid_data;
        return 0;
    }
    unsigned char header[vxc::store_header];
    uint32_t size[2] = {image.width, image.height};
    memcpy(header, size, 8);
    memcpy(header + 8, image.hash, 16);
    uint32_t texel_bytes = image.width * image.height * 4;
    if (!os::write_file(store, header, sizeof header) ||
        !os::write_file(store, texels, texel_bytes)) {
        *error = os::last_error();
        if (!*error)
            *error = os::error_disk_full;
        // Only whole entries stay.
        os::cut_file(store, store_end);
        return 0;
    }
    store_end += sizeof header + texel_bytes;
    *bytes = sizeof header + texel_bytes;
    remember(image);
    return 1;
}

void close_image_store() {
    if (store)
        os::close_file(store);
    store = nullptr;
}
