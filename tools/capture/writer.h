// The capture's output: the call script, written in whole lines through one
// static buffer, and the capture's own log.
#pragma once

#include <stdint.h>

// Opens the script file in the capture folder, creating the folder when it
// is missing.  Returns 0 and logs one line when the folder or the file
// cannot be made; the capture then stays off for the session.
int openscript(const char *folder, const char *filename);

// Whether the script is still being written.  Everything below does
// nothing once it is not.
int scripton();

// One line is built in place in the buffer: beginline, any number of put*,
// endline.  A line only becomes part of the script at endline, so a line
// that is abandoned (a put that would overflow) never reaches the file.
void beginline();
void putraw(const char *text);
void putword(const char *text);  // a space, then the text
void putint(int32_t value);      // a space, then the decimal value
void puthex(uint32_t value);     // a space, then 0x and eight hex digits
void putfloat(uint32_t bits);    // a space, then the float's exact form
void endline();

// Puts a line right after the first line of the script, before every line
// that came later; possible while nothing has gone to the file yet.
// Returns 0 when it is not.
int insertsecondline(const char *text);

// Hands every complete line to the file.  Called at frame ends and when the
// plug-in is closed or unloaded; otherwise the buffer is written when full.
void flushscript();
void closescript();

// Stops the capture for good: whatever is buffered is written if it can
// be, the file is cut back to its last complete line, and the reason goes
// to the log as one line.
void stopcapture(const char *reason, uint32_t error);

// The log: one line each for the start of a capture and for its end by a
// failure.  The log is appended to and never read.
void setlogpath(const char *path);
void logline(const char *a, const char *b, const char *c);

// Formats the float with these bits exactly, as a C hex-float; infinities as
// inf and -inf, NaNs by their bits (bits:7fc00001).  Returns the
// length written; out holds at least 24 characters.
int formatfloat(uint32_t bits, char *out);
