// The plug-in's one view of its platform.  The DLL build finds mingw-w64's
// headers here; the native unit build puts its own windows.h first on the
// include path, so the same sources call the recording OpenGL and the
// stand-in Windows services under the same names.
#pragma once

#include <windows.h>
#include <GL/gl.h>
#include <GL/glu.h>

// ARB_multitexture and ARB_texture_env_combine enumerants, which an
// OpenGL 1.1 gl.h does not carry.
#include <GL/glext.h>

// The two entry points looked up at open time.
typedef void(APIENTRY *multitexcoord3fproc)(GLenum unit, GLfloat s, GLfloat t,
                                            GLfloat r);
typedef void(APIENTRY *activetextureproc)(GLenum unit);
