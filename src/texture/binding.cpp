// Binding textures on the one or two texture units.
#include "shell/plugstate.h"

// Leaves unit 0 active when it binds; a handle not in use changes nothing,
// not even the active unit.
extern "C" int XCALL x_texture(int handle) {
    if (!texinuse(handle))
        return 1;
    if (plugstate.multitex)
        plugstate.glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, handle);
    glEnable(GL_TEXTURE_2D);
    return 1;
}

// Leaves unit 1 active when it binds the second texture, so that a
// following x_procombine sets up unit 1.
extern "C" int XCALL x_texture2(int handle0, int handle1) {
    x_texture(handle0);
    if (plugstate.multitex && texinuse(handle1)) {
        plugstate.glActiveTextureARB(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, handle1);
        glEnable(GL_TEXTURE_2D);
    }
    return 1;
}
