// Turns the capture's binary record (vxcformat.h) into a call script, the
// form people read, edit and play.  Portable: the converter program runs on
// the developer's machine, and the Wine tests link the same code.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

struct conversion {
    uint64_t records = 0;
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
bool convertcapture(FILE *in, FILE *out, conversion &result);

// A float as the script writes it, from its bits alone: integral values as
// integers, the two quiet NaNs without payload as nan and -nan, any other
// NaN as bits:XXXXXXXX, infinities as inf and -inf, the rest as a C
// hex-float.  Every form reads back to the same bits.
std::string floattext(uint32_t bits);
