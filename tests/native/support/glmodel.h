// What the recording OpenGL holds besides its log: the state that its calls
// leave in the context, as far as the plug-in's calls reach, so that a test
// can ask whether two call streams leave the same state.  Reset with
// stand::reset().
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/plugstate.h"

namespace stand {

struct gltexture {
    struct image {
        int width, height;
        const void *texels;  // the buffer handed to glTexImage2D
    };
    std::map<int, image> levels;
    std::map<GLenum, GLint> parameters;
    bool operator==(const gltexture &o) const;
};

struct glunit {
    GLuint binding = 0;
    bool texture2d = false;
    std::map<GLenum, GLint> environment;  // glTexEnvi, with the initial values
    float env_colour[4] = {0, 0, 0, 0};
    float texcoord[3] = {0, 0, 0};  // the current coordinates, q being 1
};

struct glstate {
    std::map<GLenum, bool> capabilities;  // glEnable/glDisable, texturing aside
    std::map<GLenum, std::string> values; // depth func, blend, fog, viewport ...
    GLenum matrix_mode = GL_MODELVIEW;
    // Each matrix as the operations that made it since its last identity,
    // with the x87 precision control in force when they ran.
    std::vector<std::string> modelview, projection;
    int active_unit = 0;
    glunit units[2];
    std::map<GLuint, gltexture> textures;  // every object the calls made
};

const glstate &glmodel();

// The differences between two states, one line each; empty when they are
// the same.  Texture objects that hold nothing yet count as absent, and
// object 0 is left out: no handle names it, and it never holds texels.
std::vector<std::string> differences(const glstate &a, const glstate &b);

namespace rec {
glstate &model();
void reset_model();
} // namespace rec

} // namespace stand
