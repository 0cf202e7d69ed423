// Stand-in Windows services: fake handles, strict accounting, faults on
// request.  Like the real ones, registering a class twice fails, and so do
// releases of what is not held.
#include <string.h>

#include "noop/noop.h"

namespace noop {

// Declared here, defined outside this file; wglGetProcAddress below passes its lookups to it.
PROC entrypoint(LPCSTR name);

faultswitches faults;

namespace {

accounting held;
bool classregistered;
// One window, device context and context at a time is all the plug-in
// needs; a second one while the first is held is kept apart by its number.
unsigned windowserial, dcserial, contextserial;
// Each live handle is NULL while nothing is held. Calls compare their argument with it, so a stale
// or foreign handle is recognised and usually counted in held.misuses.
HWND livewindow;
HDC livedc;
HGLRC livecontext;

HWND const host = reinterpret_cast<HWND>(0x7000);
HINSTANCE const module = reinterpret_cast<HINSTANCE>(0x400000);
HINSTANCE classinstance;

// Serials are incremented before use, so the first window is 0x10000 + 1 * 16 = 0x10010 and the
// next 0x10020. A handle kept from an earlier window therefore never equals the new one.
template <typename H> H handle(unsigned base, unsigned serial) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(base + serial * 16));
}

} // namespace

accounting live() { return held; }

bool nothinglive() { return vxplatform::nothingheld(held); }

// The serials are left running on purpose of identity: a handle from before the reset does not
// match one handed out after it.
void reset() {
    faults = faultswitches();
    held = accounting();
    classregistered = false;
    livewindow = NULL;
    livedc = NULL;
    livecontext = NULL;
    classinstance = NULL;
}

HWND hostwnd() { return host; }
HINSTANCE instance() { return module; }

} // namespace noop

using namespace noop;

extern "C" {

// The fault switch is tested before anything is counted, so a requested failure leaves the
// accounting as it was.
ATOM WINAPI RegisterClassA(const WNDCLASSA *wc) {
    if (faults.registerclass || !wc || !wc->lpszClassName)
        return 0;
    if (classregistered) {
        held.misuses++;
        return 0;
    }
    classregistered = true;
    classinstance = wc->hInstance;
    held.classes++;
    return 0xc001;
}

// Refusals here only return FALSE and add no misuse. The instance must be the one given at
// registration.
BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE inst) {
    if (faults.unregisterclass)
        return FALSE;
    if (!classregistered || !name || inst != classinstance)
        return FALSE;
    // A class with a window still alive cannot be removed.
    if (held.windows > 0)
        return FALSE;
    classregistered = false;
    held.classes--;
    return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD, LPCSTR classname, LPCSTR, DWORD, int, int,
                            int, int, HWND parent, HMENU, HINSTANCE, LPVOID) {
    if (faults.createwindow || !classregistered || !classname)
        return NULL;
    // A wrong parent or a second child is counted, but the window is still created. With two
    // created, held.windows is 2 and only the newer handle can be destroyed, so nothinglive()
    // stays false.
    if (parent != host)
        held.misuses++;
    if (livewindow != NULL) // the plug-in keeps one child at a time
        held.misuses++;
    livewindow = handle<HWND>(0x10000, ++windowserial);
    held.windows++;
    return livewindow;
}

BOOL WINAPI DestroyWindow(HWND wnd) {
    if (wnd == NULL || wnd != livewindow) {
        held.misuses++;
        return FALSE;
    }
    // The window goes even so, and a later ReleaseDC for it is refused because livewindow is NULL
    // by then. A clean teardown releases the device context first.
    if (held.dcs > 0) // the device context outlives its window
        held.misuses++;
    livewindow = NULL;
    held.windows--;
    return TRUE;
}

BOOL WINAPI SetWindowPos(HWND wnd, HWND, int, int, int, int, UINT) {
    return wnd == host || (wnd != NULL && wnd == livewindow);
}

// The outer size is 656 by 517 against a client area of 640 by 480, which gives callers a frame of
// 16 by 37 to work out.
BOOL WINAPI GetWindowRect(HWND, LPRECT rect) {
    rect->left = 10;
    rect->top = 20;
    rect->right = 10 + 656;
    rect->bottom = 20 + 517;
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND, LPRECT rect) {
    rect->left = 0;
    rect->top = 0;
    rect->right = 640;
    rect->bottom = 480;
    return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND) { return TRUE; }

HDC WINAPI GetDC(HWND wnd) {
    if (faults.getdc)
        return NULL;
    if (wnd == NULL || wnd != livewindow || livedc != NULL) {
        held.misuses++;
        return NULL;
    }
    livedc = handle<HDC>(0x20000, ++dcserial);
    held.dcs++;
    return livedc;
}

int WINAPI ReleaseDC(HWND wnd, HDC dc) {
    if (dc == NULL || dc != livedc || wnd != livewindow) {
        held.misuses++;
        return 0;
    }
    livedc = NULL;
    held.dcs--;
    return 1;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR) {
    return reinterpret_cast<HCURSOR>(0x9000);
}

LRESULT WINAPI DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR, UINT) {
    if (text)
        (void)strlen(text); // a box reads its text to the end
    // Boxes are only tallied; nothingheld() does not look at them.
    held.boxes++;
    return IDOK;
}

int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *pfd) {
    if (dc == NULL || dc != livedc) {
        held.misuses++;
        return 0;
    }
    if (faults.choosepixelformat == vxplatform::choosefailall)
        return 0;
    // With choosefail32, a request for 16 colour and 16 depth bits still gets format 3, while 16
    // colour and 24 depth bits gets 0.
    if (faults.choosepixelformat == vxplatform::choosefail32 &&
        (pfd->cColorBits > 16 || pfd->cDepthBits > 16))
        return 0;
    return pfd->cColorBits > 16 ? 7 : 3;
}

BOOL WINAPI SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR *) {
    if (dc == NULL || dc != livedc || format <= 0) {
        held.misuses++;
        return FALSE;
    }
    return !faults.setpixelformat;
}

BOOL WINAPI SwapBuffers(HDC dc) {
    return dc != NULL && dc == livedc && !faults.swapbuffers;
}

HGLRC WINAPI wglCreateContext(HDC dc) {
    if (faults.createcontext)
        return NULL;
    if (dc == NULL || dc != livedc || livecontext != NULL) {
        held.misuses++;
        return NULL;
    }
    livecontext = handle<HGLRC>(0x30000, ++contextserial);
    held.contexts++;
    return livecontext;
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC rc) {
    // Tested before the fault switch, so a context can be let go even while makecurrent is set to
    // fail.
    if (dc == NULL && rc == NULL) {
        held.current = NULL;
        return TRUE;
    }
    if (faults.makecurrent)
        return FALSE;
    if (dc != livedc || rc == NULL || rc != livecontext) {
        held.misuses++;
        return FALSE;
    }
    held.current = rc;
    return TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC rc) {
    if (rc == NULL || rc != livecontext) {
        held.misuses++;
        return FALSE;
    }
    // Without this, nothinglive() would stay false after the context is gone, since it also checks
    // held.current.
    if (held.current == rc) // deleting the current context also releases it
        held.current = NULL;
    livecontext = NULL;
    held.contexts--;
    return TRUE;
}

PROC WINAPI wglGetProcAddress(LPCSTR name) {
    // As on the real platform, entry points can be looked up only while a context is current.
    if (held.current == NULL || !name)
        return NULL;
    return entrypoint(name);
}

} // extern "C"
