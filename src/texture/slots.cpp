// The texture slot table: handles 1 to 2047, each the OpenGL texture name
// bound for it, with the size and flags given at creation.
#include <string.h>

#include "shell/plugstate.h"
#include "vx_levelsize.h"

static int inrange(int handle) {
    return handle >= 0 && handle < texslotcount;
}

static GLint magfilter(unsigned int flags) {
    return (flags & X_TEX_POINT) ? GL_NEAREST : GL_LINEAR;
}

static GLint minfilter(unsigned int flags) {
    if (flags & X_TEX_MIPMAP)
        return (flags & X_TEX_POINT) ? GL_NEAREST_MIPMAP_NEAREST
                                     : GL_LINEAR_MIPMAP_LINEAR;
    return (flags & X_TEX_POINT) ? GL_NEAREST : GL_LINEAR;
}

// An axis clamps when X_TEX_CLAMP is set and its own repeat bit is not.
static GLint wrapmode(unsigned int flags, unsigned int repeatbit) {
    return ((flags & X_TEX_CLAMP) && !(flags & repeatbit)) ? GL_CLAMP
                                                           : GL_REPEAT;
}

static void clearslots() {
    memset(plugstate.texslots, 0, sizeof plugstate.texslots);
    memset(plugstate.texusedbits, 0, sizeof plugstate.texusedbits);
    memset(plugstate.texfullwords, 0, sizeof plugstate.texfullwords);
}

// Slot 0 counts as taken when a word's fullness is judged, so that word 0
// is full with slots 1 to 31 in use.
static unsigned int takenbits(int word) {
    return plugstate.texusedbits[word] | (word == 0 ? 1u : 0u);
}

static void markused(int handle) {
    int word = handle / 32;
    plugstate.texusedbits[word] |= 1u << (handle % 32);
    if (takenbits(word) == ~0u)
        plugstate.texfullwords[word / 32] |= 1u << (word % 32);
}

// Only a bit that was set opens its word: slot 0, whose bit is never set,
// and a slot freed twice leave the words as they are.
static void markfree(int handle) {
    int word = handle / 32;
    unsigned int bit = 1u << (handle % 32);
    if (plugstate.texusedbits[word] & bit) {
        plugstate.texusedbits[word] &= ~bit;
        plugstate.texfullwords[word / 32] &= ~(1u << (word % 32));
    }
}

void inittexmem() {
    glGenTextures(texslotcount, plugstate.texnames);
    clearslots();
}

// The lowest free slot from 1 up: the first word with a free slot, then
// its first free bit (32-bit words, so that each search is one instruction
// in the 32-bit build).  With every handle in use the result is 0, which is
// never a handle, and nothing is bound or written.
extern "C" int XCALL x_createtexture(int flags, int width, int height) {
    for (int group = 0; group < texslotcount / 32 / 32; group++) {
        unsigned int openwords = ~plugstate.texfullwords[group];
        if (openwords == 0)
            continue;
        int word = group * 32 + __builtin_ctz(openwords);
        int i = word * 32 + __builtin_ctz(~takenbits(word));
        glBindTexture(GL_TEXTURE_2D, i);
        texslot &slot = plugstate.texslots[i];
        slot.width = width;
        slot.height = height;
        slot.flags = (unsigned int)flags;
        slot.used = 1;
        markused(i);
        return i;
    }
    return 0;
}

// The used flag is not consulted: a free slot uploads with what it holds.
extern "C" int XCALL x_loadtexturelevel(int handle, int level,
                                        const void *pixels) {
    if (!inrange(handle))
        return 0;
    const texslot &slot = plugstate.texslots[handle];
    glBindTexture(GL_TEXTURE_2D, handle);
    glTexImage2D(GL_TEXTURE_2D, level, 4, vx_levelsize(slot.width, level),
                 vx_levelsize(slot.height, level), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magfilter(slot.flags));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minfilter(slot.flags));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                    wrapmode(slot.flags, X_TEX_WRAPS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                    wrapmode(slot.flags, X_TEX_WRAPT));
    return 0;
}

// Freeing keeps the texture object and its images; the handle names the
// same object when it is handed out again.
extern "C" int XCALL x_freetexture(int handle) {
    if (inrange(handle)) {
        plugstate.texslots[handle].used = 0;
        markfree(handle);
    }
    return 0;
}

extern "C" int XCALL x_cleartexmem() {
    x_flush();
    clearslots();
    glDeleteTextures(texslotcount, plugstate.texnames);
    return 0;
}

// Shared with the binding calls: a handle outside the table is not in use.
int texinuse(int handle) {
    return inrange(handle) && plugstate.texslots[handle].used;
}
