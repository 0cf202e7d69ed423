// Shared inside the test doubles: the one log and the renderings of
// arguments.  Renderings return short-lived text from a ring of buffers, so
// that a call records with a single allocation, that of its log line.
#pragma once

#include "shell/plugstate.h"

namespace stand {
namespace rec {

// Appends one line, formatted as printf does.
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// As line, for OpenGL calls: also counts a call made with no current
// context.
void gl(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Marks the extent of a stand-in's own work (see stand::inside).
struct guard {
    guard();
    ~guard();
};

const char *f(float value);
const char *d(double value);
const char *floats(const float *values, int count); // {1, 0.5, ...}
const char *ptr(const void *pointer);
const char *str(const char *text); // quoted and escaped, or NULL
const char *hex(unsigned int value);

// OpenGL enumerants by family: the family's own names first (small values
// mean different things to different parameters), then every name the
// plug-in's calls can carry, then the number.
enum family { anyenum, blendfactor, primitive };
const char *glenum(family which, unsigned int value);
const char *clearmask(unsigned int mask);

// Whether a context is current, for gl().
extern HGLRC currentcontext;
extern int offcontextcalls;

// Each double's part of stand::reset.
void resetwindows();
void resetgl();

} // namespace rec
} // namespace stand
