// Fog for the next batch: x_end and x_finish switch it off again.
#include "shell/plugstate.h"

extern "C" int XCALL x_fog(int mode, float start, float end, float red,
                           float green, float blue) {
    if (mode == X_DISABLE) {
        glDisable(GL_FOG);
        return 0;
    }
    if (mode == X_FOG_LINEAR || mode == X_FOG_LINEARB) {
        glFogf(GL_FOG_START, start);
        glFogf(GL_FOG_END, end);
        glFogi(GL_FOG_MODE, GL_LINEAR);
    } else if (mode == X_FOG_EXP) {
        glFogf(GL_FOG_DENSITY, end); // a float: a density of 0.5 stays 0.5
        glFogi(GL_FOG_MODE, GL_EXP);
    }
    // Every call that switches fog on takes its colour, so the host can
    // change it from one batch to the next.
    plugstate.fogcolor[0] = red;
    plugstate.fogcolor[1] = green;
    plugstate.fogcolor[2] = blue;
    plugstate.fogcolor[3] = 1.0f;
    plugstate.fogcolorset = 1;
    glFogfv(GL_FOG_COLOR, plugstate.fogcolor);
    glEnable(GL_FOG);
    return 0;
}
