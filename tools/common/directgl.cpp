// OpenGL without the plug-in.
#include "directgl.h"

#include "vxcommon.h"

#include <GL/gl.h>

namespace vx {

static const char directclass[] = "vxdirectgl";
// Kept outside the object because the destructor sets it, and it is read once the object is gone.
static bool classremoved = false;

// Every early return leaves context NULL, so ok() is false, and whatever was made by then stays in
// the members for the destructor to release.
directgl::directgl(int width, int height, HWND parent) {
    previous = wglGetCurrentContext();
    previousdc = wglGetCurrentDC();
    WNDCLASSA wc = {};
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = directclass;
    // Failure does not stop the constructor: while another directgl holds the class, this is
    // false, the window is still made from that class, and its removal is left to the other
    // object.
    registered = RegisterClassA(&wc) != 0;
    if (parent != NULL)
        wnd = CreateWindowExA(WS_EX_TOPMOST, directclass, directclass,
                              WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS,
                              0, 0, width, height, parent, NULL, wc.hInstance, NULL);
    else
        wnd = CreateWindowExA(0, directclass, directclass, WS_POPUP, 0, 0, width,
                              height, NULL, NULL, wc.hInstance, NULL);
    if (wnd == NULL)
        return;
    dc = GetDC(wnd);
    // The plug-in's first request.
    PIXELFORMATDESCRIPTOR pfd = vxcommon::plugin_pixel_format(32);
    int format = dc != NULL ? ChoosePixelFormat(dc, &pfd) : 0;
    if (format == 0 || !SetPixelFormat(dc, format, &pfd))
        return;
    HGLRC made = wglCreateContext(dc);
    if (made == NULL)
        return;
    if (!wglMakeCurrent(dc, made)) {
        wglDeleteContext(made);
        return;
    }
    // Stored only once it is current, so ok() means both made and made current.
    context = made;
    glViewport(0, 0, width, height);
}

// Undoes the constructor in reverse: the context is released before it is deleted, and the window
// goes before its class, which cannot be unregistered while a window uses it.
directgl::~directgl() {
    if (context != NULL) {
        wglMakeCurrent(NULL, NULL);
        wglDeleteContext(context);
    }
    if (previous != NULL)
        wglMakeCurrent(previousdc, previous);
    if (dc != NULL)
        ReleaseDC(wnd, dc);
    if (wnd != NULL)
        DestroyWindow(wnd);
    classremoved = registered && UnregisterClassA(directclass, GetModuleHandleA(NULL));
}

bool directgl::lastclassremoved() { return classremoved; }

// Both orders start at (x0, y0); ccw holds only for x0 < x1 and y0 < y1, as swapping one pair
// reverses the winding.
void directquad(float x0, float y0, float x1, float y1, bool ccw) {
    glBegin(GL_QUADS);
    if (ccw) {
        glVertex2f(x0, y0); glVertex2f(x1, y0); glVertex2f(x1, y1); glVertex2f(x0, y1);
    } else {
        glVertex2f(x0, y0); glVertex2f(x0, y1); glVertex2f(x1, y1); glVertex2f(x1, y0);
    }
    glEnd();
}

} // namespace vx
