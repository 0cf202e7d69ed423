// Stand-in Windows services: each call recorded in the shared log, fake
// handles named in the order they were handed out, the host's window with a
// frame the test chooses, message boxes, fault switches, and an account of
// what is live.
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "glmodel.h"
#include "record.h"
#include "stand.h"

// Fakes the Win32 and WGL calls behind the recorded log. A platform call writes its name and
// arguments first, so calls that go on to fail are logged too, and then answers from the fault
// switches and the tables held in st: windows, classes, device contexts and GL contexts. Calls
// that succeed in creating or ending something update those tables, and live() counts what is left
// in them. resetwindows() has to run before the host accessors are used, because they index
// windows[0] with no check. The GL context that is current is kept in rec, not in st.
extern "C" void APIENTRY glActiveTextureARB(GLenum texture);
extern "C" void APIENTRY glMultiTexCoord3fARB(GLenum target, GLfloat s,
                                              GLfloat t, GLfloat r);

namespace stand {
namespace {

// A destroyed window stays in the vector with live cleared, so the host keeps index 0 and older
// entries keep their places. width and height are the outer size.
struct window {
    HWND handle;
    bool live;
    int left, top, width, height;
    int framewidth, frameheight; // outer size less client size
};

// Unlike windows, a class is erased when it is unregistered, so the size of the vector is the
// number of classes still registered.
struct windowclass {
    std::string name;
    HINSTANCE instance;
};

// wnd is kept so that ReleaseDC can refuse a DC paired with a window it was not taken from.
struct devicecontext {
    HDC handle;
    HWND wnd;
    bool live;
};

// Everything here has a default, so assigning state{} is the whole reset: tables emptied, fault
// switches back to their defaults, handle numbers restarted.
struct state {
    faultswitches faults;
    std::vector<window> windows; // [0] is the host's
    std::vector<windowclass> classes;
    std::vector<devicecontext> dcs;
    std::map<HGLRC, bool> contexts; // live or deleted
    std::vector<box> boxes;
    int boxresult = IDOK;
    uintptr_t nexthandle = 0x10000;
    // These number the names wnd1, dc1 and glrc1 in the log. They only go up between resets, so a
    // name is not given to a second object after the first is gone.
    int windowcount = 0, dccount = 0, contextcount = 0;
};

state st;

// Handles are never dereferenced; distinct numbers are enough.
template <typename handle> handle newhandle(const std::string &name) {
    rec::guard g;
    // The step comes before the use, so the first handle after a reset is 0x10100 and none of them
    // is null.
    st.nexthandle += 0x100;
    handle h = (handle)st.nexthandle;
    nameptr((const void *)h, name.c_str());
    return h;
}

const char *hname(const void *h) { return rec::ptr(h); }

// NULL and destroyed windows both give NULL. The result points into st.windows, so it must not be
// kept across CreateWindowExA, whose push_back may move the elements.
window *findwindow(HWND h) {
    for (window &w : st.windows)
        if (w.handle == h && w.live)
            return &w;
    return NULL;
}

// Looks at the DC's own live flag only: a DC whose window has been destroyed is still found until
// it is released. The pointer is good until the next GetDC adds an entry.
devicecontext *finddc(HDC h) {
    for (devicecontext &dc : st.dcs)
        if (dc.handle == h && dc.live)
            return &dc;
    return NULL;
}

bool contextlive(HGLRC rc) {
    // find rather than the index operator, which would add an entry for an unknown handle.
    auto found = st.contexts.find(rc);
    return found != st.contexts.end() && found->second;
}

struct flagname {
    unsigned int value;
    const char *name;
};

// Renders set bits by name, from the platform's own values written out here
// rather than taken from the header the plug-in compiled against, so that a
// wrong constant in that header shows up as a wrong name.
template <size_t n>
const char *flags(const flagname (&table)[n], unsigned int value) {
    // Four buffers in turn let one log line hold several rendered values, as CreateWindowExA does
    // with its two; a fifth call overwrites the first result. The strcat calls below are
    // unchecked. The longest table, windowstyles, takes 131 characters with every name and
    // separator, so a much longer table needs a larger buffer.
    static char ring[4][256];
    static int next = 0;
    char *buf = ring[next];
    next = (next + 1) % 4;
    if (value == 0)
        return "0";
    buf[0] = 0;
    for (const flagname &flag : table) {
        // Bits already named are cleared, and what remains is printed as hex below. With swpflags,
        // 0x0103 gives SWP_NOSIZE, then SWP_NOMOVE, and leaves 0x0100 for the hex part.
        if ((value & flag.value) == flag.value) {
            if (buf[0])
                strcat(buf, "|");
            strcat(buf, flag.name);
            value &= ~flag.value;
        }
    }
    if (value) {
        if (buf[0])
            strcat(buf, "|");
        strcat(buf, rec::hex(value));
    }
    return buf;
}

const flagname classstyles[] = {{0x0001, "CS_VREDRAW"}, {0x0002, "CS_HREDRAW"},
                                {0x0008, "CS_DBLCLKS"}, {0x0020, "CS_OWNDC"},
                                {0x0040, "CS_CLASSDC"}, {0x0080, "CS_PARENTDC"}};
const flagname windowstyles[] = {
    {0x80000000u, "WS_POPUP"},     {0x40000000, "WS_CHILD"},
    {0x20000000, "WS_MINIMIZE"},   {0x10000000, "WS_VISIBLE"},
    {0x08000000, "WS_DISABLED"},   {0x04000000, "WS_CLIPSIBLINGS"},
    {0x02000000, "WS_CLIPCHILDREN"}, {0x00800000, "WS_BORDER"},
    {0x00400000, "WS_DLGFRAME"},   {0x00080000, "WS_SYSMENU"},
    {0x00040000, "WS_THICKFRAME"}};
const flagname exstyles[] = {{0x00000001, "WS_EX_DLGMODALFRAME"},
                             {0x00000008, "WS_EX_TOPMOST"},
                             {0x00000020, "WS_EX_TRANSPARENT"},
                             {0x00000080, "WS_EX_TOOLWINDOW"},
                             {0x00000200, "WS_EX_CLIENTEDGE"}};
const flagname swpflags[] = {{0x0001, "SWP_NOSIZE"},     {0x0002, "SWP_NOMOVE"},
                             {0x0004, "SWP_NOZORDER"},   {0x0008, "SWP_NOREDRAW"},
                             {0x0010, "SWP_NOACTIVATE"}, {0x0020, "SWP_FRAMECHANGED"},
                             {0x0040, "SWP_SHOWWINDOW"}, {0x0080, "SWP_HIDEWINDOW"}};
const flagname pfdflags[] = {{0x01, "PFD_DOUBLEBUFFER"}, {0x02, "PFD_STEREO"},
                             {0x04, "PFD_DRAW_TO_WINDOW"},
                             {0x08, "PFD_DRAW_TO_BITMAP"},
                             {0x10, "PFD_SUPPORT_GDI"},
                             {0x20, "PFD_SUPPORT_OPENGL"}};

const char *msgboxtype(UINT type) { return type == 0 ? "MB_OK" : rec::hex(type); }

// A class or cursor name: a string, or a small integer resource.
const char *resname(LPCSTR name) {
    uintptr_t n = (uintptr_t)name;
    if (n == 32512)
        return "IDC_ARROW";
    // Such a value is a number carried in a pointer and must not be read as a string. Zero goes on
    // to rec::str with the real strings.
    if (n != 0 && n < 0x10000)
        return rec::hex((unsigned int)n);
    return rec::str(name);
}

// Every field that is not zero, by name; a request that asks for more than
// it should shows the extra field.
const char *descriptor(const PIXELFORMATDESCRIPTOR *pfd) {
    // There is one buffer, so a log line can hold only one descriptor, and the text is good until
    // the next call.
    static char buf[512];
    if (pfd == NULL)
        return "NULL";
    snprintf(buf, sizeof buf, "%s {", rec::ptr(pfd));
    bool first = true;
    auto add = [&](const char *name, const char *value) {
        // used is at most 511, so at least one byte remains for the terminator and text that is
        // too long is cut instead of running past the buffer.
        size_t used = strlen(buf);
        snprintf(buf + used, sizeof buf - used, "%s%s %s", first ? "" : ", ",
                 name, value);
        first = false;
    };
    auto num = [&](const char *name, unsigned int value) {
        if (value)
            add(name, rec::d((double)value));
    };
    num("nSize", pfd->nSize);
    num("nVersion", pfd->nVersion);
    if (pfd->dwFlags)
        add("dwFlags", flags(pfdflags, pfd->dwFlags));
    num("iPixelType", pfd->iPixelType);
    num("cColorBits", pfd->cColorBits);
    num("cRedBits", pfd->cRedBits);
    num("cRedShift", pfd->cRedShift);
    num("cGreenBits", pfd->cGreenBits);
    num("cGreenShift", pfd->cGreenShift);
    num("cBlueBits", pfd->cBlueBits);
    num("cBlueShift", pfd->cBlueShift);
    num("cAlphaBits", pfd->cAlphaBits);
    num("cAlphaShift", pfd->cAlphaShift);
    num("cAccumBits", pfd->cAccumBits);
    num("cAccumRedBits", pfd->cAccumRedBits);
    num("cAccumGreenBits", pfd->cAccumGreenBits);
    num("cAccumBlueBits", pfd->cAccumBlueBits);
    num("cAccumAlphaBits", pfd->cAccumAlphaBits);
    num("cDepthBits", pfd->cDepthBits);
    num("cStencilBits", pfd->cStencilBits);
    num("cAuxBuffers", pfd->cAuxBuffers);
    num("iLayerType", pfd->iLayerType);
    num("bReserved", pfd->bReserved);
    num("dwLayerMask", pfd->dwLayerMask);
    num("dwVisibleMask", pfd->dwVisibleMask);
    num("dwDamageMask", pfd->dwDamageMask);
    size_t used = strlen(buf);
    snprintf(buf + used, sizeof buf - used, "}");
    return buf;
}

// Both are outside state, so state{} does not clear them; resetwindows() assigns them again after
// the handle numbers restart.
HCURSOR arrowcursor;
HINSTANCE moduleinstance;

} // namespace

namespace rec {

void resetwindows() {
    // Has to come first: it restarts the handle numbers, so the host is 0x10100, the instance
    // 0x10200 and the cursor 0x10300 after every reset. The host is then the first window pushed,
    // which is what makes it windows[0].
    st = state{};
    window host = {newhandle<HWND>("hostwnd"), true, 100, 50, 800, 600, 16, 39};
    st.windows.push_back(host);
    moduleinstance = newhandle<HINSTANCE>("instance");
    arrowcursor = newhandle<HCURSOR>("arrowcursor");
    // Gives the function a fixed name in the log, where its address would differ between builds
    // when it appears as a window procedure.
    nameptr((const void *)&DefWindowProcA, "DefWindowProcA");
}

} // namespace rec

// Returned by reference, so a test sets a switch in place, and it stays set until it is cleared or
// the state is reset.
faultswitches &faults() { return st.faults; }

accounting live() {
    accounting a;
    a.classes = (int)st.classes.size();
    // Starts at 1 to leave out the host's window, which DestroyWindow refuses to end and which
    // would otherwise always count as one left over.
    for (size_t i = 1; i < st.windows.size(); i++)
        a.windows += st.windows[i].live;
    for (const devicecontext &dc : st.dcs)
        a.dcs += dc.live;
    for (const auto &rc : st.contexts)
        a.contexts += rc.second;
    a.current = rec::currentcontext;
    a.offcontext = rec::offcontextcalls;
    // Boxes are never removed, so this is the number shown since the reset, not the number open.
    a.boxes = (int)st.boxes.size();
    return a;
}

bool nothinglive() { return vxplatform::nothingheld(live()); }

HWND hostwnd() { return st.windows[0].handle; }
HINSTANCE instance() { return moduleinstance; }

// Changes only what GetClientRect reports; the outer size stays as it was. With a frame of 0 by 0
// the host's client area is its full 800 by 600.
void sethostframe(int framewidth, int frameheight) {
    st.windows[0].framewidth = framewidth;
    st.windows[0].frameheight = frameheight;
}

void sethostpos(int left, int top) {
    st.windows[0].left = left;
    st.windows[0].top = top;
}

// Reads the table directly, so a test can compare positions without adding a GetWindowRect line to
// the log.
RECT hostrect() {
    const window &w = st.windows[0];
    return RECT{w.left, w.top, w.left + w.width, w.top + w.height};
}

// A copy, so the caller's list does not change with later boxes or a reset.
std::vector<box> boxes() { return st.boxes; }
void setboxresult(int result) { st.boxresult = result; }

} // namespace stand

using namespace stand;

extern "C" {

// wc is read for the log before any check, so it must not be null. A null class name is logged and
// then refused.
ATOM WINAPI RegisterClassA(const WNDCLASSA *wc) {
    rec::line("RegisterClassA({style %s, lpfnWndProc %s, cbClsExtra %d, "
              "cbWndExtra %d, hInstance %s, hIcon %s, hCursor %s, "
              "hbrBackground %s, lpszMenuName %s, lpszClassName %s})",
              flags(classstyles, wc->style), hname((const void *)wc->lpfnWndProc),
              wc->cbClsExtra, wc->cbWndExtra, hname(wc->hInstance),
              hname(wc->hIcon), hname(wc->hCursor), hname(wc->hbrBackground),
              resname(wc->lpszMenuName), resname(wc->lpszClassName));
    if (st.faults.registerclass || wc->lpszClassName == NULL)
        return 0;
    // The platform refuses a second class of the same name and instance.
    for (const windowclass &c : st.classes)
        if (c.name == wc->lpszClassName && c.instance == wc->hInstance)
            return 0;
    rec::guard g;
    st.classes.push_back({wc->lpszClassName, wc->hInstance});
    // Never 0, which means failure: the first class gives 0xC001. The number depends on how many
    // classes are registered, so it can come back after an unregister; CreateWindowExA looks
    // classes up by name, not by this value.
    return (ATOM)(0xC000 + st.classes.size());
}

BOOL WINAPI UnregisterClassA(LPCSTR classname, HINSTANCE instance) {
    rec::line("UnregisterClassA(%s, %s)", resname(classname), hname(instance));
    // The class stays registered on this path, so live() goes on counting it.
    if (st.faults.unregisterclass)
        return FALSE;
    for (size_t i = 0; i < st.classes.size(); i++) {
        if (classname && st.classes[i].name == classname &&
            st.classes[i].instance == instance) {
            // Erasing moves the later entries down, so the loop must end here. RegisterClassA
            // keeps the pair of name and instance unique, so there is no second match to look for.
            st.classes.erase(st.classes.begin() + (long)i);
            return TRUE;
        }
    }
    return FALSE;
}

HWND WINAPI CreateWindowExA(DWORD exstyle, LPCSTR classname, LPCSTR title,
                            DWORD style, int x, int y, int width, int height,
                            HWND parent, HMENU menu, HINSTANCE instance,
                            LPVOID param) {
    rec::line("CreateWindowExA(%s, %s, %s, %s, %d, %d, %d, %d, %s, %s, %s, %s)",
              flags(exstyles, exstyle), resname(classname), rec::str(title),
              flags(windowstyles, style), x, y, width, height, hname(parent),
              hname(menu), hname(instance), rec::ptr(param));
    // Refusals return before the counter moves, so the first window that is really created is wnd1
    // however many attempts failed before it.
    if (st.faults.createwindow)
        return NULL;
    bool registered = false;
    for (const windowclass &c : st.classes)
        registered |= classname && c.name == classname && c.instance == instance;
    // A child needs a live parent, and every window a registered class.
    if (!registered || ((style & 0x40000000) && findwindow(parent) == NULL))
        return NULL;
    HWND h = newhandle<HWND>("wnd" + std::to_string(++st.windowcount));
    rec::guard g;
    // The frame is 0 by 0, so the client area of a created window equals its outer size: 640 by
    // 480 gives a client rectangle of 0, 0, 640, 480.
    st.windows.push_back({h, true, x, y, width, height, 0, 0});
    return h;
}

BOOL WINAPI DestroyWindow(HWND wnd) {
    rec::line("DestroyWindow(%s)", hname(wnd));
    window *w = findwindow(wnd);
    // The host's window is refused, and so is a window already destroyed, since findwindow passes
    // over it. DCs taken from the window stay live until ReleaseDC.
    if (w == NULL || w == &st.windows[0])
        return FALSE;
    w->live = false;
    return TRUE;
}

BOOL WINAPI SetWindowPos(HWND wnd, HWND insertafter, int x, int y, int cx,
                         int cy, UINT flagbits) {
    rec::line("SetWindowPos(%s, %s, %d, %d, %d, %d, %s)", hname(wnd),
              hname(insertafter), x, y, cx, cy, flags(swpflags, flagbits));
    window *w = findwindow(wnd);
    if (w == NULL)
        return FALSE;
    // 0x0002 is SWP_NOMOVE and 0x0001 below is SWP_NOSIZE, so position and size are stored only
    // when their bit is clear. The other flags and insertafter are logged and have no effect on
    // the table.
    if (!(flagbits & 0x0002)) {
        w->left = x;
        w->top = y;
    }
    if (!(flagbits & 0x0001)) {
        w->width = cx;
        w->height = cy;
    }
    return TRUE;
}

// Right and bottom are position plus size: the host after a reset gives 100, 50, 900, 650. On
// failure rect is left unwritten.
BOOL WINAPI GetWindowRect(HWND wnd, LPRECT rect) {
    rec::line("GetWindowRect(%s)", hname(wnd));
    window *w = findwindow(wnd);
    if (w == NULL)
        return FALSE;
    *rect = RECT{w->left, w->top, w->left + w->width, w->top + w->height};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND wnd, LPRECT rect) {
    rec::line("GetClientRect(%s)", hname(wnd));
    window *w = findwindow(wnd);
    if (w == NULL)
        return FALSE;
    // The host starts as 800 by 600 with a frame of 16 by 39, which gives 784 by 561. A frame
    // larger than the window gives 0, not a negative size.
    int cw = w->width - w->framewidth, ch = w->height - w->frameheight;
    *rect = RECT{0, 0, cw > 0 ? cw : 0, ch > 0 ? ch : 0};
    return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND wnd) {
    rec::line("SetForegroundWindow(%s)", hname(wnd));
    return findwindow(wnd) != NULL;
}

HDC WINAPI GetDC(HWND wnd) {
    rec::line("GetDC(%s)", hname(wnd));
    if (st.faults.getdc || findwindow(wnd) == NULL)
        return NULL;
    // Each call makes a new DC, also for the same window, so each one needs its own ReleaseDC
    // before live() stops counting it.
    HDC h = newhandle<HDC>("dc" + std::to_string(++st.dccount));
    rec::guard g;
    st.dcs.push_back({h, wnd, true});
    return h;
}

int WINAPI ReleaseDC(HWND wnd, HDC dc) {
    rec::line("ReleaseDC(%s, %s)", hname(wnd), hname(dc));
    devicecontext *c = finddc(dc);
    // The window has to match the one given to GetDC but need not be live. A second release finds
    // no live DC and returns 0.
    if (c == NULL || c->wnd != wnd)
        return 0;
    c->live = false;
    return 1;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    rec::line("LoadCursorA(%s, %s)", hname(instance), resname(name));
    // Only the system arrow exists, and it is found only with a null instance; other names give
    // NULL.
    return instance == NULL && (uintptr_t)name == 32512 ? arrowcursor : NULL;
}

LRESULT WINAPI DefWindowProcA(HWND wnd, UINT msg, WPARAM wparam,
                              LPARAM lparam) {
    rec::line("DefWindowProcA(%s, %s, %s, %s)", hname(wnd), rec::hex(msg),
              rec::hex((unsigned int)wparam), rec::hex((unsigned int)lparam));
    return 0;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    rec::line("MessageBoxA(%s, %s, %s, %s)", hname(owner), rec::str(text),
              rec::str(caption), msgboxtype(type));
    rec::guard g;
    // A std::string cannot be built from a null pointer, so null text or caption is stored as
    // empty; the log line above still receives the pointer as passed.
    st.boxes.push_back({text ? text : "", caption ? caption : ""});
    return st.boxresult;
}

// Format 7 is the 32-bit one, format 3 the 16-bit one.
int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *pfd) {
    rec::line("ChoosePixelFormat(%s, %s)", hname(dc), descriptor(pfd));
    if (finddc(dc) == NULL || pfd == NULL)
        return 0;
    // Either depth is enough: 32 colour bits with 16 depth bits is deep and gives 7, while 16 and
    // 16 gives 3. Under choosefail32 a deep request fails and a following 16-bit one succeeds.
    bool deep = pfd->cColorBits > 16 || pfd->cDepthBits > 16;
    if (st.faults.choosepixelformat == choosefailall ||
        (st.faults.choosepixelformat == choosefail32 && deep))
        return 0;
    return deep ? 7 : 3;
}

BOOL WINAPI SetPixelFormat(HDC dc, int format,
                           const PIXELFORMATDESCRIPTOR *pfd) {
    rec::line("SetPixelFormat(%s, %d, %s)", hname(dc), format, rec::ptr(pfd));
    // A format of 0, which is what ChoosePixelFormat returns on failure, is refused. Nothing is
    // stored on success.
    return !st.faults.setpixelformat && finddc(dc) != NULL && format > 0;
}

BOOL WINAPI SwapBuffers(HDC dc) {
    rec::line("SwapBuffers(%s)", hname(dc));
    return !st.faults.swapbuffers && finddc(dc) != NULL;
}

HGLRC WINAPI wglCreateContext(HDC dc) {
    rec::line("wglCreateContext(%s)", hname(dc));
    if (st.faults.createcontext || finddc(dc) == NULL)
        return NULL;
    HGLRC rc = newhandle<HGLRC>("glrc" + std::to_string(++st.contextcount));
    rec::guard g;
    // The new context is live but not current; wglMakeCurrent has to follow before
    // wglGetProcAddress will answer.
    st.contexts[rc] = true;
    // The plug-in holds one context at a time: the model is the new one's.
    rec::reset_model();
    return rc;
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC rc) {
    rec::line("wglMakeCurrent(%s, %s)", hname(dc), hname(rc));
    // Comes before the fault switch and the DC check, so letting go of the context succeeds even
    // while makecurrent is set to fail.
    if (rc == NULL) {
        rec::currentcontext = NULL;
        return TRUE;
    }
    // On failure the context that was current stays current.
    if (st.faults.makecurrent || finddc(dc) == NULL || !contextlive(rc))
        return FALSE;
    rec::currentcontext = rc;
    return TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC rc) {
    rec::line("wglDeleteContext(%s)", hname(rc));
    if (!contextlive(rc))
        return FALSE;
    // The entry is kept as false instead of erased: contextlive() then refuses the handle and
    // live() adds nothing for it.
    st.contexts[rc] = false;
    if (rec::currentcontext == rc)
        rec::currentcontext = NULL;
    return TRUE;
}

// Like the platform's, it answers only with a context current.
PROC WINAPI wglGetProcAddress(LPCSTR name) {
    rec::line("wglGetProcAddress(%s)", rec::str(name));
    if (rec::currentcontext == NULL || name == NULL)
        return NULL;
    // Each entry point has its own switch, so a test can offer one without the other.
    if (strcmp(name, "glActiveTextureARB") == 0 && !st.faults.noactivetexture)
        return reinterpret_cast<PROC>(&glActiveTextureARB);
    if (strcmp(name, "glMultiTexCoord3fARB") == 0 && !st.faults.nomultitexcoord)
        return reinterpret_cast<PROC>(&glMultiTexCoord3fARB);
    return NULL;
}

} // extern "C"
