// Turns the capture's binary record (vxcformat.h) into a call script, the
// form people read, edit and play.  Portable: the converter program runs on
// the developer's machine, and the Wine tests link the same code.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// An image that the script names, as the image store holds it.
struct namedimage {
    uint32_t width, height;
    unsigned char hash[16];
    std::string file;  // tex-WxH-HASH.png
};

struct conversion {
    uint64_t records = 0;
    std::vector<namedimage> images;  // each once, in the order first named
    // The input ends inside a record, as a capture of a host that was
    // killed may: everything before it was converted.
    bool truncated = false;
    uint64_t offset = 0;  // where the input stopped
    std::string error;    // non-empty: not a capture, or a broken one
};

// Whether the first bytes are the capture's signature.
bool iscapture(const unsigned char *start, size_t length);

// Reads the whole capture from in and writes the script to out.  Returns
// false with result.error set when the input is not a capture or holds a
// record that no capture writes; what came before is written all the same.
// A write error on out is for the caller to find with ferror.
bool convert_capture(FILE *in, FILE *out, conversion &result);

// Makes folder/tex-WxH-HASH.png for each image that the folder does not
// hold yet, from the folder's image store (images.vxi).  false with why
// when an image is not in the store or its file cannot be written; the
// files made before it stay.
bool make_image_files(const std::string &folder, const std::vector<namedimage> &images,
                    std::string &why);

// A float as the script writes it, from its bits alone: integral values as
// integers, the two quiet NaNs without payload as nan and -nan, any other
// NaN as bits:XXXXXXXX, infinities as inf and -inf, the rest as a C
// hex-float.  Every form reads back to the same bits.
std::string floattext(uint32_t bits);
