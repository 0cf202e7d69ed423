// The plug-in's whole state: one plain global record, zero when the module
// loads.  Each subsystem writes only its own fields.
#pragma once

#include "shell/platform.h"
#include "valdorix.h"

enum { texslotcount = 2048 }; // slot 0 is never handed out

struct texslot {
    int width;
    int height;
    unsigned int flags;
};

struct plugstaterecord {
    HINSTANCE instance;
    HWND parentwnd;
    HWND childwnd;
    HDC childdc;
    HGLRC glcontext;
    int isopen;
    int multitex;
    int wireframe;
    int renderwidth;
    int renderheight;
    PIXELFORMATDESCRIPTOR pixfmt;
    char msgbuf[512];
    multitexcoord3fproc glMultiTexCoord3fARB;
    activetextureproc glActiveTextureARB;
    GLuint texnames[texslotcount];
    texslot texslots[texslotcount];
    // Which slots are in use, one bit a slot in words of 32 (slot 0's bit
    // is never set), and one bit a word that is set while every slot of
    // that word is in use: the lowest free slot is two bit searches away
    // however many textures live and in whatever order they were freed.
    // One freed slot is set aside in texpending (0 for none) with its bit
    // still set: the create that takes it again leaves the bits alone, and
    // a free that finds a lower slot freed keeps that one aside instead.
    // The lowest free slot less one, counting the one set aside
    // (texlowestfree) and not counting it (texbitsfree): less one, so that
    // the zero of a module just loaded names slot 1; texslotcount - 1 while
    // there is none.
    unsigned int texusedbits[texslotcount / 32];
    unsigned int texfullwords[texslotcount / 32 / 32];
    unsigned int texlowestfree;
    unsigned int texbitsfree;
    unsigned int texpending;
    float fogcolor[4];
    // Set by every fog call that turns fog on, and no longer read: each such call takes its colour.
    unsigned int fogcolorset : 1;
};

extern plugstaterecord plugstate;

// Shared inside the plug-in.
void fatalerror(const char *format, ...);
void inittexmem();
int texinuse(int handle);
