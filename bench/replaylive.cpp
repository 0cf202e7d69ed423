// The live session of the replay bench (bench/replay-bench.sh): a host
// that makes its calls directly, as the host application does, with no
// script between.  300 frames of 8,000 vertices (2.4 M), four new 64x64
// images a frame (1,200 distinct ones), a read-back every 30th frame; or,
// with "images N", N distinct 8x8 images with a quad after every hundredth.
//
//   replaylive.exe PLUGIN [images N]
//
// The plug-in may be the capture DLL, which then records the session.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "valdorix.h"
#include "vxcommon.h"

namespace {

// Resizes the buffer to side * side RGBA texels and fills it from n. The first texel holds the low
// 24 bits of n, low byte first, so two images differ whenever those bits do: n = 300 starts with
// 44, 1, 0. Sums past 255 wrap in the byte casts.
void gradient(std::vector<uint8_t> &texels, int side, unsigned n) {
    texels.resize((size_t)side * side * 4);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            uint8_t *t = &texels[((size_t)y * side + x) * 4];
            t[0] = (uint8_t)(n + x);
            t[1] = (uint8_t)((n >> 8) + y);
            t[2] = (uint8_t)(n >> 16);
            t[3] = 255;
        }
}

int live(const std::vector<std::string> &args) {
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "images")) {
        fprintf(stderr, "usage: replaylive.exe PLUGIN [images N]\n");
        return 64;
    }
    // Zero, or text atoi cannot read, selects the 300-frame session below, just as leaving the
    // argument out does.
    int images = args.size() == 4 ? atoi(args[3].c_str()) : 0;
    int width = images ? 64 : 320, height = images ? 64 : 240;
    vxcommon::plugin p;
    std::string why;
    if (!vxcommon::loadplugin(args[1], p, why)) {
        fprintf(stderr, "replaylive: %s\n", why.c_str());
        return 1;
    }
    HWND window = vxcommon::make_host_window("replay live", CW_USEDEFAULT, CW_USEDEFAULT, 400, 300);
    p.p_getinfo();
    p.x_init();
    if (p.x_open(0, window, width, height) != 1) {
        fprintf(stderr, "replaylive: the plug-in could not open\n");
        return 1;
    }
    p.x_viewport(0, 0, (float)width, (float)height);
    p.x_projmatrix(0);
    p.x_projection(90, 0.5f, 100);
    std::vector<uint8_t> texels, readback((size_t)width * height * 4);
    vxpos pos = {0, 0, 10};
    vxattr attr = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    if (images) {
        // One handle serves all the images: each load replaces level 0 of the same texture.
        int t = p.x_createtexture(0, 8, 8);
        for (int n = 0; n < images; n++) {
            gradient(texels, 8, (unsigned)n);
            p.x_loadtexturelevel(t, 0, texels.data());
            // With N = 250 the quad is drawn at n = 99 and n = 199; the last 50 images are loaded
            // but not drawn.
            if (n % 100 == 99) {
                p.x_texture(t);
                p.x_begin(X_QUADS);
                const float corners[4][2] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
                for (const auto &c : corners) {
                    pos.x = c[0];
                    pos.y = c[1];
                    p.x_vx(&pos, &attr);
                }
                p.x_end();
                p.x_finish();
            }
        }
        p.x_readfb(0, 0, 0, width, height, readback.data());
    } else {
        int t[4];
        for (int &handle : t)
            handle = p.x_createtexture(0, 64, 64);
        unsigned image = 0;
        for (int frame = 0; frame < 300; frame++) {
            p.x_clear(1, 1, 0.1f, 0.1f, 0.1f);
            for (int handle : t) {
                // The multiplier is odd, so the unsigned product, which may wrap, still gives each
                // of the 1,200 images different low 24 bits, which gradient needs. Image 1 starts
                // with 177, 121, 55.
                gradient(texels, 64, image++ * 2654435761u);
                p.x_loadtexturelevel(handle, 0, texels.data());
            }
            for (int k = 0; k < 4; k++) {
                p.x_texture(t[k]);
                p.x_begin(X_TRIS);
                for (int v = 0; v < 2000; v++) {
                    // Vertices run over 40 columns and 50 rows: v = 1999 is column 39, row 49, so
                    // x is 9.5 and y is 9.6 + k. The small shift per frame keeps the vertex data
                    // from repeating between frames.
                    pos.x = (float)(v % 40) * 0.5f - 10 + (float)frame * 0.001f;
                    pos.y = (float)(v / 40) * 0.4f - 10 + (float)k;
                    // The periods 7, 13 and 11 share no factor, so the three values together
                    // repeat only after 1,001 vertices.
                    attr.blue = (float)(v % 7) / 7.0f;
                    attr.s0 = (float)(v % 13) / 13.0f;
                    attr.t0 = (float)(v % 11) / 11.0f;
                    p.x_vx(&pos, &attr);
                }
                p.x_end();
            }
            if (frame % 30 == 29)
                p.x_readfb(0, 0, 0, width, height, readback.data());
            p.x_finish();
            vxcommon::pump_messages();
        }
    }
    // The module goes after the last call through p, whose pointers lead into it, and the window
    // outlives the display opened on it.
    p.x_close(0);
    p.x_deinit();
    FreeLibrary(p.module);
    DestroyWindow(window);
    return 0;
}

}  // namespace

int main() { return vxcommon::runmain("replaylive", live, 1); }
