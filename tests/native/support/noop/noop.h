// A platform that does nothing: OpenGL and GLU functions that return at
// once, and stand-in Windows services that hand out fake handles, account
// for what is held and fail on request.  Used where the plug-in's own cost
// or behaviour is wanted without a recorder's: the fuzz target, the
// instruction counts and the heap check.  It allocates nothing.
#pragma once

#include "platform.h"
#include "shell/plugstate.h"

namespace noop {

// The fault switches and the accounting are the platform's (platform.h),
// shared with the recording stand-ins of the unit tests.  misuses counts a
// release of something not held and a second registration of the class;
// offcontext stays 0, as this OpenGL does not look at the context.
using vxplatform::faultswitches;
using vxplatform::accounting;

extern faultswitches faults;
accounting live();
bool nothinglive(); // no class, window, device context or context, none current

// Forget everything held and every fault; the next handles start again.
void reset();

HWND hostwnd();
HINSTANCE instance();

// glReadPixels writes, and glTexImage2D reads, every byte of an image of at
// most this many bytes, so that a wrong size or pointer shows up under
// AddressSanitizer; a larger image is refused and touched nowhere, as
// OpenGL refuses a size beyond its limits.
enum { touchlimit = 1 << 18 };
// The bytes OpenGL moves for a w by h image of this format and type, or 0
// when it would move none (a size not positive, or beyond the limit).
long imagebytes(GLsizei w, GLsizei h, GLenum format, GLenum type);

} // namespace noop
