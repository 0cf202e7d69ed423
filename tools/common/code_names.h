// The plug-in's codes by name (include/valdorix.h): the one table that the
// call-script reader reads names with, that the capture's converter writes
// a script's arguments with and that the inspector names state with.  For
// each export's argument it knows which codes it takes, so a value reads
// as the script would write it: "X_BLEND_OWNALPHA", "X_TEX_CLAMP |
// X_TEX_MIPMAP".  No Windows code here: the native tier builds it too.
#pragma once

#include <stdint.h>

#include <string>

namespace vxcommon {

// The value of a code's name ("X_QUADS"); false for a name of no code.
bool findcode(const std::string &name, int32_t &value);
bool findcode(const char *name, size_t length, int32_t &value);

// Whether argument index (from 0) of the export takes codes.
bool takes_codes(const char *exportname, int index);

// The argument's value as a script writes it: a code's name, flags joined
// by " | ", or, for a value that names no code of the argument (and for an
// argument that takes none), "" — the caller writes the number.  0 stays a
// number wherever no code is 0.
std::string code_text(const char *exportname, int index, int32_t value);

} // namespace vxcommon
