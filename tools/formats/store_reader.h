// The one reader of the image store, images.vxi (vxcformat.h): the capture
// DLL reads the store of an earlier session in its folder with it, the
// tools read the images a script names with it.  Header-only, no heap: a
// template over the file, which gives
//   bool read(void *data, size_t length)   all of them, or false
//   bool seek(uint64_t offset)             from the start of the file
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image_hash.h"
#include "vx_limits.h"
#include "vxcformat.h"

namespace vxc {

struct store_entry {
    uint32_t width, height;
    uint64_t hash[2];
    uint64_t at;     // where its texels begin in the file
    uint64_t bytes;  // width * height * 4
};

enum store_step {
    store_next,        // an entry, whose texels may be read now
    store_ended,       // the store ends after its last entry
    store_cut,         // the last entry is cut short (a killed host)
    store_damaged,     // an entry that no capture writes: the store is damaged
    store_unreadable,  // the file cannot be read
};

template <class source>
class store_reader {
public:
    store_reader(source &file, uint64_t size) : in(file), size_(size) {}

    // header_ok with version set, or why the file is no store of this build.
    header_state begin() {
        unsigned char bytes[file_header_length];
        size_t want = size_ < file_header_length ? (size_t)size_ : file_header_length;
        if (!in.seek(0) || (want && !in.read(bytes, want)))
            return header_short;
        unsigned length = 0;
        header_state state = read_file_header(bytes, want, store_signature, version, length);
        whole = length;
        return state;
    }

    // The next entry's size and hash; its texels follow at entry.at.
    store_step next(store_entry &entry) {
        if (whole == size_)
            return store_ended;
        if (whole + store_header > size_)
            return store_cut;
        unsigned char header[store_header];
        if (!in.seek(whole) || !in.read(header, store_header))
            return store_unreadable;
        memcpy(&entry.width, header, 4);
        memcpy(&entry.height, header + 4, 4);
        memcpy(entry.hash, header + 8, 16);
        if (entry.width < 1 || entry.height < 1 || entry.width > vx_maxtextureside ||
            entry.height > vx_maxtextureside)
            return store_damaged;
        entry.at = whole + store_header;
        entry.bytes = (uint64_t)entry.width * entry.height * 4;
        if (entry.at + entry.bytes > size_)
            return store_cut;
        whole = entry.at + entry.bytes;
        return store_next;
    }

    // The entry's texels into out (entry.bytes of room); false when they
    // cannot be read.  matches: they still have the hash that names them.
    bool texels(const store_entry &entry, unsigned char *out, bool &matches) {
        if (!in.seek(entry.at) || !in.read(out, (size_t)entry.bytes))
            return false;
        uint64_t hash[2];
        hash_texels(out, (size_t)entry.width * entry.height, hash);
        matches = hash[0] == entry.hash[0] && hash[1] == entry.hash[1];
        return true;
    }

    // The bytes of the header and of the whole entries read so far.
    uint64_t whole_end() const { return whole; }
    uint32_t version = 0;

private:
    source &in;
    uint64_t size_;
    uint64_t whole = 0;
};

}  // namespace vxc
