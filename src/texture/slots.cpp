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
    plugstate.texlowestfree = 0;
    plugstate.texbitsfree = 0;
    plugstate.texpending = 0;
}

static unsigned int lower(unsigned int a, unsigned int b) {
    return a < b ? a : b;
}

static unsigned int bitset(unsigned int handle) {
    return (plugstate.texusedbits[handle / 32] >> (handle % 32)) & 1;
}

// Slot 0 counts as taken when a word's fullness is judged, so that word 0
// is full with slots 1 to 31 in use.
static unsigned int takenbits(unsigned int word, unsigned int used) {
    return used | (word == 0 ? 1u : 0u);
}

static_assert(texslotcount / 32 / 32 == 2, "the search reads two summary words");

// Marks slot i, the lowest free slot of the bits, used and returns the next
// one less one (texslotcount - 1 when there is none).  Every slot below i
// is in use, so the next free slot is the first free bit of i's word or,
// once that word is full, the first free bit of the first word above it
// that is not full (32-bit words, so that each search is one instruction
// in the 32-bit build).  The new words stay in registers and the loads come
// before the stores, so that no load waits on a store of this call.  Kept
// out of line, as is releaseslot, so that the usual path of a create and a
// free saves no registers for it.
__attribute__((noinline)) static unsigned int takefrombits(unsigned int i) {
    unsigned int word = i / 32;
    unsigned int used = plugstate.texusedbits[word] | (1u << (i % 32));
    unsigned int open = ~takenbits(word, used);
    unsigned int next;
    if (open != 0) {
        next = word * 32 + (unsigned int)__builtin_ctz(open) - 1;
    } else {
        unsigned int high = word / 32, fullbit = 1u << (word % 32);
        unsigned int full0 = plugstate.texfullwords[0] | (fullbit & (high - 1));
        unsigned int full1 = plugstate.texfullwords[1] | (fullbit & (0u - high));
        unsigned int open0 = ~full0, open1 = ~full1;
        unsigned int second = open0 == 0;
        unsigned int openwords = open0 | (open1 & (0u - second));
        next = texslotcount - 1;
        if (openwords != 0) {
            unsigned int nextword = second * 32 + (unsigned int)__builtin_ctz(openwords);
            next = nextword * 32 +
                   (unsigned int)__builtin_ctz(~plugstate.texusedbits[nextword]) - 1;
        }
        plugstate.texfullwords[0] = full0;
        plugstate.texfullwords[1] = full1;
    }
    plugstate.texusedbits[word] = used;
    return next;
}

// A freed slot goes into the bits (the slot set aside does not, until
// another free finds it lower).
__attribute__((noinline)) static void releaseslot(unsigned int handle) {
    unsigned int word = handle / 32;
    plugstate.texusedbits[word] &= ~(1u << (handle % 32));
    plugstate.texfullwords[word / 32] &= ~(1u << (word % 32));
    plugstate.texbitsfree = lower(plugstate.texbitsfree, handle - 1);
}

void inittexmem() {
    glGenTextures(texslotcount, plugstate.texnames);
    clearslots();
}

// The lowest free slot is known before the call: each free lowers it and
// each create finds the next one after its bind, so that the handle bound
// waits on no search.  With every handle in use the result is 0, which is
// never a handle, and nothing is bound or written.
extern "C" int XCALL x_createtexture(int flags, int width, int height) {
    unsigned int i = plugstate.texlowestfree + 1;
    if (i >= texslotcount)
        return 0;
    glBindTexture(GL_TEXTURE_2D, i);
    texslot &slot = plugstate.texslots[i];
    slot.width = width;
    slot.height = height;
    slot.flags = (unsigned int)flags;
    if (i == plugstate.texpending) {
        plugstate.texpending = 0;
        plugstate.texlowestfree = plugstate.texbitsfree;
    } else {
        unsigned int next = takefrombits(i);
        plugstate.texbitsfree = next;
        plugstate.texlowestfree = lower(next, plugstate.texpending - 1);
    }
    return (int)i;
}

// Whether the slot is in use is not consulted: a free slot uploads with
// what it holds.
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
// same object when it is handed out again.  The freed slot is set aside,
// or, when one is set aside already, the lower of the two stays aside and
// the higher goes into the bits: the next create takes the lower first, and
// when that is the one set aside the bits are not touched at all.  Slot 0,
// a handle outside the table and a slot already free change nothing.
extern "C" int XCALL x_freetexture(int handle) {
    unsigned int h = (unsigned int)handle;
    if (h - 1 < texslotcount - 1 && bitset(h) && h != plugstate.texpending) {
        unsigned int pending = plugstate.texpending;
        if (pending != 0) {
            unsigned int keep = lower(h, pending);
            releaseslot(h + pending - keep);
            h = keep;
        }
        plugstate.texpending = h;
        plugstate.texlowestfree = lower(plugstate.texbitsfree, h - 1);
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
    return inrange(handle) && bitset((unsigned int)handle) &&
           (unsigned int)handle != plugstate.texpending;
}
