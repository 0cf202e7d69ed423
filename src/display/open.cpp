// Opening and closing the drawing surface inside the host's window.
#include <string.h>

#include "shell/plugstate.h"

static const char classname[] = "Quorvel";

static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40,
              "the pixel-format request is the 40-byte descriptor");

// Context, device context, child window, class: whatever of them is held,
// in that order.  The result is that of removing the class.
static BOOL releasedisplay() {
    if (plugstate.glcontext != NULL) {
        wglMakeCurrent(NULL, NULL);
        wglDeleteContext(plugstate.glcontext);
        plugstate.glcontext = NULL;
    }
    if (plugstate.childdc != NULL) {
        ReleaseDC(plugstate.childwnd, plugstate.childdc);
        plugstate.childdc = NULL;
    }
    if (plugstate.childwnd != NULL) {
        DestroyWindow(plugstate.childwnd);
        plugstate.childwnd = NULL;
    }
    return UnregisterClassA(classname, plugstate.instance);
}

// A failure after the class is registered releases what is held, so that a
// later x_open starts from nothing instead of failing at registration or
// stopping at its guard with no context behind it.
static int openfailed(const char *text) {
    fatalerror(text);
    releasedisplay();
    return 0;
}

// The host's render size arrives unchecked, so sizes are added as the
// platform's 32-bit integers add, wrapping, rather than overflowing.
static int plus(int size, unsigned int more) {
    return (int)((unsigned int)size + more);
}

// The outer size less the client size, plus the size wanted inside.
static int framed(LONG outerlow, LONG outerhigh, LONG clientlow,
                  LONG clienthigh, int inside) {
    unsigned int frame = ((unsigned int)outerhigh - (unsigned int)outerlow) -
                         ((unsigned int)clienthigh - (unsigned int)clientlow);
    return plus(inside, frame);
}

// Size the host's window so that its client area is the render area plus a
// 20-pixel strip below it.  The frame is measured after a first resize,
// because its size depends on the window's styles and the desktop theme.
static void fitparent(int width, int height) {
    RECT outer, client;
    SetWindowPos(plugstate.parentwnd, NULL, 0, 0, plus(width, 8),
                 plus(height, 77), SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(plugstate.parentwnd, &outer);
    GetClientRect(plugstate.parentwnd, &client);
    SetWindowPos(plugstate.parentwnd, NULL, 0, 0,
                 framed(outer.left, outer.right, client.left, client.right,
                        width),
                 framed(outer.top, outer.bottom, client.top, client.bottom,
                        plus(height, 20)),
                 SWP_NOMOVE | SWP_NOZORDER);
}

static void fillpixfmt(BYTE bits) {
    memset(&plugstate.pixfmt, 0, sizeof plugstate.pixfmt);
    plugstate.pixfmt.nSize = sizeof plugstate.pixfmt;
    plugstate.pixfmt.nVersion = 1;
    plugstate.pixfmt.dwFlags =
        PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    plugstate.pixfmt.iPixelType = PFD_TYPE_RGBA;
    plugstate.pixfmt.cColorBits = bits;
    plugstate.pixfmt.cDepthBits = bits;
    plugstate.pixfmt.iLayerType = PFD_MAIN_PLANE;
}

static void initglstate() {
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_FOG_HINT, GL_FASTEST);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT, GL_FILL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glViewport(0, 0, plugstate.renderwidth, plugstate.renderheight);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

// wglGetProcAddress hands out a generic function pointer; the cast to the
// real type goes through the one type that converts to any other.
typedef void (*anyproc)(void);
static anyproc entrypoint(const char *name) {
    return (anyproc)wglGetProcAddress(name);
}

extern "C" int XCALL x_open(int, void *parent, int width, int height) {
    if (plugstate.childwnd != NULL)
        return 1;
    plugstate.renderwidth = width;
    plugstate.renderheight = height;
    plugstate.parentwnd = (HWND)parent;

    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = plugstate.instance;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = classname;
    if (RegisterClassA(&wc) == 0) {
        fatalerror("RegisterClass failed!");
        return 0;
    }

    plugstate.childwnd = CreateWindowExA(
        WS_EX_TOPMOST, classname, classname,
        WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS, 0, 0, width,
        height, plugstate.parentwnd, NULL, plugstate.instance, NULL);
    if (plugstate.childwnd == NULL)
        return openfailed("Can't create window.");

    fitparent(width, height);
    SetWindowPos(plugstate.childwnd, HWND_TOP, 0, 0, width, height,
                 SWP_NOMOVE | SWP_SHOWWINDOW);
    SetForegroundWindow(plugstate.childwnd);

    plugstate.childdc = GetDC(plugstate.childwnd);
    if (plugstate.childdc == NULL)
        return openfailed("GetDC on main window failed");

    fillpixfmt(32);
    int format = ChoosePixelFormat(plugstate.childdc, &plugstate.pixfmt);
    if (format == 0) {
        plugstate.pixfmt.cColorBits = 16;
        plugstate.pixfmt.cDepthBits = 16;
        format = ChoosePixelFormat(plugstate.childdc, &plugstate.pixfmt);
        if (format == 0)
            return openfailed("Graphics mode not available\n");
    }
    if (!SetPixelFormat(plugstate.childdc, format, &plugstate.pixfmt))
        return openfailed("SetPixelFormat failed\n");

    plugstate.glcontext = wglCreateContext(plugstate.childdc);
    if (plugstate.glcontext == NULL)
        return openfailed("wglCreateContext failed!\n");
    if (!wglMakeCurrent(plugstate.childdc, plugstate.glcontext))
        return openfailed("wglMakeCurrent failed!\n");

    // Looked up only now: an entry point belongs to the current context.
    plugstate.glMultiTexCoord3fARB = (multitexcoord3fproc)entrypoint(
        "glMultiTexCoord3fARB");
    plugstate.glActiveTextureARB =
        (activetextureproc)entrypoint("glActiveTextureARB");
    // Cleared as well as set: an earlier open may have found both.
    plugstate.multitex = plugstate.glMultiTexCoord3fARB != NULL &&
                         plugstate.glActiveTextureARB != NULL;

    initglstate();
    inittexmem();
    plugstate.isopen = 1;
    return 1;
}

extern "C" int XCALL x_close(int) {
    if (!plugstate.isopen)
        return 0;
    x_cleartexmem(); // while the context is current, to delete its names
    BOOL removed = releasedisplay();
    plugstate.isopen = 0;
    return removed;
}
