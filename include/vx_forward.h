// The type of a pointer to an export taken as N 32-bit words in and one
// word out, with the C calling convention: how a DLL that stands between
// the host and the plug-in (the capture, the tracer) forwards a call
// without touching a floating-point register.  Windows only, and free of
// valdorix.h, whose prototypes such a DLL defines with words instead.
// vxforward<sizeof(args) - 1>::type, with args the export's letters in
// valdorix_exports.h.
#pragma once

#include <stdint.h>


template <int words> struct vxforward;
template <> struct vxforward<0> { typedef uint32_t(__cdecl *type)(); };
template <> struct vxforward<1> { typedef uint32_t(__cdecl *type)(uint32_t); };
template <> struct vxforward<2> { typedef uint32_t(__cdecl *type)(uint32_t, uint32_t); };
template <> struct vxforward<3> { typedef uint32_t(__cdecl *type)(uint32_t, uint32_t, uint32_t); };
template <> struct vxforward<4> {
    typedef uint32_t(__cdecl *type)(uint32_t, uint32_t, uint32_t, uint32_t);
};
template <> struct vxforward<5> {
    typedef uint32_t(__cdecl *type)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
};
template <> struct vxforward<6> {
    typedef uint32_t(__cdecl *type)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
};
