// Per-frame operations: viewport, clear, present, flush, read-back and the
// x87 precision switch.
#include "shell/plugstate.h"

// Truncation toward zero, with a NaN as 0 and values beyond the 32-bit range
// saturated: the host's corners are floats, and a plain conversion of those
// would be undefined.
static GLint toglint(float value) {
    if (value != value)
        return 0;
    if (value >= 2147483648.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return (GLint)value;
}

extern "C" void XCALL x_fullscreen() {}

extern "C" void XCALL x_reset() {}

// A viewport narrower than the render width less 50 pixels is moved down by
// half the render height; the host places such viewports for a surface
// twice as tall.
extern "C" void XCALL x_viewport(float x0, float y0, float x1, float y1) {
    float w = x1 - x0;
    float h = y1 - y0;
    int threshold = (int)((unsigned int)plugstate.renderwidth - 50u);
    float y = w >= (float)threshold ? y0 : y0 - (float)(plugstate.renderheight / 2);
    glViewport(toglint(x0), toglint(y), toglint(w), toglint(h));
}

extern "C" void XCALL x_clear(int colour, int depth, float red, float green,
                              float blue) {
    GLbitfield mask = depth ? GL_DEPTH_BUFFER_BIT : 0;
    if (colour) {
        glClearColor(red, green, blue, 0.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    glClear(mask);
}

extern "C" void XCALL x_flush() { glFlush(); }

// The read buffer and the pack state are never changed, so this reads the
// back buffer, 4 bytes a pixel, bottom row first, rows without gaps.
extern "C" int XCALL x_readfb(int, int x, int y, int w, int h, void *buffer) {
    x_flush();
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    return 1;
}

// Blending and fog last one batch; a frame ends every batch.
extern "C" int XCALL x_finish() {
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
    return SwapBuffers(plugstate.childdc);
}

// Fast mode clears the precision bits (24-bit significand) and keeps the
// exception masks; the way back sets 53-bit precision, masks every
// exception and sets the reserved bits 6 and 7.
extern "C" unsigned int XCALL x_fastfpu(int on) {
    unsigned short word;
    __asm__ __volatile__("fnclex\n\tfnstcw %0" : "=m"(word));
    word &= 0xFCFF;
    if (!on)
        word |= 0x02FF;
    __asm__ __volatile__("fldcw %0" : : "m"(word));
    return word;
}
