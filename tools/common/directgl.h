// A context of the plug-in's first pixel-format request, made and made
// current without the plug-in: for the reproducers of driver faults, for
// asking which driver runs, and for the soak's loops without the plug-in.
// No test framework, so that a plain program can use it.
#pragma once

#include <windows.h>

namespace vx {

// The window is a hidden pop-up, or with a parent a child window of the
// plug-in's kind (visible, disabled, clipping its siblings, of a class
// registered for it and removed again with it).  The context that was
// current before is current again afterwards.
class directgl {
public:
    directgl(int width = 64, int height = 64, HWND parent = NULL);
    ~directgl();
    directgl(const directgl &) = delete;
    directgl &operator=(const directgl &) = delete;
    bool ok() const { return context != NULL; }
    // Whether the destructor removed the window class (false when it
    // could not, or when none was registered).
    static bool lastclassremoved();

private:
    HWND wnd = NULL;
    HDC dc = NULL;
    HGLRC context = NULL;
    HDC previousdc = NULL;
    HGLRC previous = NULL;
    bool registered = false;
};

// A quad over the device-coordinate rectangle in immediate mode,
// counter-clockwise (front-facing) when ccw.
void directquad(float x0, float y0, float x1, float y1, bool ccw);

} // namespace vx
