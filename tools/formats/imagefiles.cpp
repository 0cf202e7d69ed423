// The image store as a capture's play and conversion read it, through its
// one reader (store_reader.h): an index of its entries, then the texels of
// each image named, checked against their hash; and the PNG files of a
// converted capture made from them.
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>

#include "convert.h"
#include "png.h"
#include "store_reader.h"

namespace {

// The file half that store_reader's template asks for. It does not own the FILE: whoever opened it
// closes it.
struct file_source {
    FILE *file;
    bool read(void *data, size_t length) { return fread(data, 1, length, file) == length; }
    bool seek(uint64_t at) {
#ifdef _WIN32
        // Takes a 64-bit offset, as an entry may begin past 2 GB in the store.
        return _fseeki64(file, (__int64)at, SEEK_SET) == 0;
#else
        return fseeko(file, (off_t)at, SEEK_SET) == 0;
#endif
    }
};

bool exists(const std::string &path) {
    FILE *file = vxcommon::openfile(path, "rb");
    if (file)
        fclose(file);
    return file != nullptr;
}

// The index key, 24 raw bytes: hash, width, height. The lengths are passed explicitly because the
// bytes may contain zeros. The size is part of the key, so equal hashes at different sizes stay
// apart.
std::string key(uint32_t width, uint32_t height, const unsigned char *hash) {
    std::string k((const char *)hash, 16);
    k.append((const char *)&width, 4);
    k.append((const char *)&height, 4);
    return k;
}

}  // namespace

bool make_image_files(const std::string &store_path, const std::string &folder,
                      const std::vector<named_image> &images, bool force, image_files &found) {
    // With no image named, a missing store is no failure.
    if (images.empty())
        return true;
    image_store store;
    std::string why;
    // A file that could not be opened becomes a note; one that opened but cannot be read as a
    // store counts as damaged.
    if (!store.open(store_path, why)) {
        (store.opened() ? found.store_damaged : found.note) = why;
        return false;
    }
    std::vector<uint8_t> texels;
    size_t lacking = 0;
    const named_image *first_lacking = nullptr;
    for (const named_image &image : images) {
        image_store::found got = store.texels(image.width, image.height, image.hash, texels);
        if (got == image_store::unreadable) {
            found.note = "reading " + store_path + " failed";
            break;
        }
        if (got == image_store::not_held) {
            if (!lacking++)
                first_lacking = &image;
            continue;
        }
        bool matches = got == image_store::found_image;
        // Points into the caller's vector, which must outlive found and stay unchanged.
        if (!matches)
            found.damaged.push_back(&image);
        std::string path = folder + "/" + image.file, error;
        // An intact image is skipped when its file exists. A damaged one needs force, and then
        // overwrites an existing file.
        if ((matches || force) && !(matches && exists(path)) &&
            !vxcommon::write_png(path, (int)image.width, (int)image.height, 4, texels.data(),
                                 (int)image.width * 4, error)) {
            found.note = "cannot write " + image.file + ": " + error;
            break;
        }
    }
    // A failed read or write has already set the note and keeps it. Otherwise the note names the
    // first image lacking and counts the rest: three lacking give one name "and 2 more".
    if (found.note.empty() && lacking) {
        found.note = store_path + " does not hold " + first_lacking->file;
        if (lacking > 1)
            found.note += " and " + std::to_string(lacking - 1) + " more";
    }
    return found.note.empty() && found.damaged.empty();
}

// What outlives open: the file, kept open for texels, and the index. source borrows the same FILE,
// and only file is closed.
struct image_store::state {
    FILE *file = nullptr;
    file_source source = {nullptr};
    std::map<std::string, vxc::store_entry> entries;
    std::set<std::string> checked;  // matched their hash once
};

// s is null when open was never called.
image_store::~image_store() {
    if (s && s->file)
        fclose(s->file);
    delete s;
}

// Indexes the headers without reading texels. It must come before texels, which uses s unchecked.
// After a failure the destructor still closes the file.
bool image_store::open(const std::string &path, std::string &why) {
    s = new state;
    s->file = vxcommon::openfile(path, "rb");
    if (!s->file) {
        why = "there is no " + path + ", which holds the capture's images";
        return false;
    }
    file_open = true;
    s->source.file = s->file;
#ifdef _WIN32
    _fseeki64(s->file, 0, SEEK_END);
    uint64_t size = (uint64_t)_ftelli64(s->file);
#else
    fseeko(s->file, 0, SEEK_END);
    uint64_t size = (uint64_t)ftello(s->file);
#endif
    vxc::store_reader<file_source> reader(s->source, size);
    vxc::header_state header = reader.begin();
    if (header == vxc::header_newer) {
        why = path + " is an image store of format version " + std::to_string(reader.version) +
              ", newer than this build reads (up to " + std::to_string(vxc::format_version) + ")";
        return false;
    }
    if (header != vxc::header_ok) {
        why = path + " is not an image store: it is damaged";
        return false;
    }
    vxc::store_entry entry;
    vxc::store_step step;
    // next stops at the first thing that is not a whole entry. An end or a cut falls through both
    // checks below to success, so the entries before a cut stay usable.
    while ((step = reader.next(entry)) == vxc::store_next) {
        unsigned char hash[16];
        memcpy(hash, entry.hash, 16);
        // A repeated size and hash replaces the earlier entry, so the last one in the store is
        // used.
        s->entries[key(entry.width, entry.height, hash)] = entry;
    }
    if (step == vxc::store_damaged) {
        why = path + " holds an entry that no capture writes at byte " +
              std::to_string(reader.whole_end()) + ": it is damaged";
        return false;
    }
    if (step == vxc::store_unreadable) {
        why = "reading " + path + " failed";
        return false;
    }
    return true;
}

image_store::found image_store::texels(uint32_t width, uint32_t height, const unsigned char *hash,
                                       std::vector<uint8_t> &texels) {
    std::string k = key(width, height, hash);
    auto it = s->entries.find(k);
    if (it == s->entries.end())
        return not_held;
    // The reader has bounded both sides and found the entry inside the file, so this size is
    // limited even for a damaged store.
    texels.resize((size_t)it->second.bytes);
    if (!s->source.seek(it->second.at) || !s->source.read(texels.data(), texels.size()))
        return unreadable;
    // The texels are read anew each time, but hashed only until they match once.
    if (s->checked.count(k))
        return found_image;
    uint64_t now[2];
    vxc::hash_texels(texels.data(), (size_t)width * height, now);
    // The result is not remembered, so a damaged image is hashed and reported again at each
    // request. Its texels stay in the caller's buffer.
    if (now[0] != it->second.hash[0] || now[1] != it->second.hash[1])
        return damaged;
    s->checked.insert(k);
    return found_image;
}
