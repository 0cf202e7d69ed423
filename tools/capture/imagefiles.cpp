// The PNG files of a converted capture, from its folder's image store: one
// pass over the store's entries, which are read only for the images that
// the script names and the folder lacks.
#include <stdio.h>
#include <string.h>

#include <map>

#include "convert.h"
#include "png.h"
#include "vxcformat.h"

namespace {

bool skip(FILE *file, uint64_t bytes) {
#ifdef _WIN32
    // Skipped entries can add up to more than 2 GiB, so the seek is the 64-bit one. It also
    // succeeds past the file's end: an entry cut short shows only when the next header read comes
    // up short.
    return _fseeki64(file, (__int64)bytes, SEEK_CUR) == 0;
#else
    return fseeko(file, (off_t)bytes, SEEK_CUR) == 0;
#endif
}

bool exists(const std::string &path) {
    FILE *file = vxcommon::openfile(path, "rb");
    if (file)
        fclose(file);
    return file != nullptr;
}

// Hash and size must both match. The bytes go in with explicit lengths, because a zero among them
// would end a C string. The result is 24 bytes, hash first, although an entry's header has the
// size first.
std::string key(uint32_t width, uint32_t height, const unsigned char *hash) {
    std::string k((const char *)hash, 16);
    k.append((const char *)&width, 4);
    k.append((const char *)&height, 4);
    return k;
}

}  // namespace

bool make_image_files(const std::string &folder, const std::vector<namedimage> &images,
                    std::string &why) {
    std::map<std::string, const namedimage *> missing;
    for (const namedimage &image : images)
        if (!exists(folder + "/" + image.file))
            missing[key(image.width, image.height, image.hash)] = &image;
    if (missing.empty())
        return true;
    std::string storepath = folder + "/images.vxi";
    FILE *store = vxcommon::openfile(storepath, "rb");
    if (!store) {
        why = "the capture's folder has no images.vxi, which holds " + missing.begin()->second->file;
        return false;
    }
    unsigned char header[vxc::store_header];
    // Eight bytes only, so that the file then stands at the first entry's header; the buffer is
    // used again for each entry.
    bool ok = fread(header, 1, 8, store) == 8 && memcmp(header, vxc::store_signature, 8) == 0;
    if (!ok)
        why = storepath + " is not an image store";
    std::vector<uint8_t> texels;
    while (ok && !missing.empty() && fread(header, 1, sizeof header, store) == sizeof header) {
        uint32_t width, height;
        memcpy(&width, header, 4);
        memcpy(&height, header + 4, 4);
        if (width < 1 || height < 1 || width > 16384 || height > 16384)
            break;  // not an entry of any capture: the store ends here
        // With sides of 16384 at most this is at most 1 GiB (16384 * 16384 * 4), so the casts to
        // size_t below lose nothing in a 32-bit build.
        uint64_t bytes = (uint64_t)width * height * 4;
        auto found = missing.find(key(width, height, header + 8));
        if (found == missing.end()) {
            if (!skip(store, bytes))
                break;
            continue;
        }
        texels.resize((size_t)bytes);
        if (fread(texels.data(), 1, texels.size(), store) != texels.size())
            break;  // cut short
        std::string error;
        if (!vxcommon::writepng(folder + "/" + found->second->file, (int)width, (int)height, 4,
                                texels.data(), (int)width * 4, error)) {
            why = "cannot write " + found->second->file + ": " + error;
            ok = false;
        }
        missing.erase(found);
    }
    fclose(store);
    // A failed write has set why already, so leftovers are reported only when ok still holds. With
    // three images left, the text names the first in key order and adds "and 2 more".
    if (ok && !missing.empty()) {
        why = storepath + " does not hold " + missing.begin()->second->file;
        if (missing.size() > 1)
            why += " and " + std::to_string(missing.size() - 1) + " more";
        ok = false;
    }
    return ok;
}
