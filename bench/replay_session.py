#!/usr/bin/env python3
"""Call scripts for the replay bench (bench/replay-bench.sh).

session FILE: 300 frames, 8,000 vertices each (2.4 M), four new 64x64 images
a frame (1,200 distinct ones), a read-back every 30th frame.
images N FILE: N distinct 8x8 images uploaded one after another, with a
quad drawn after every hundredth.
"""
import sys


def colour(n):
    return "%02x%02x%02xff" % (n & 255, (n >> 8) & 255, (n >> 16) & 255)


def session(out):
    w = out.write
    w("size 320 240\nx_viewport 0 0 320 240\nx_projmatrix 0\nx_projection 90 0.5 100\n")
    for t in range(4):
        w("texture t%d = x_createtexture 0 64 64\n" % t)
    image = 0
    for frame in range(300):
        w("x_clear 1 1 0.1 0.1 0.1\n")
        for t in range(4):
            w("x_loadtexturelevel t%d 0 gradient:%s:%s:s\n" % (t, colour(image), colour(image * 7 + 3)))
            image += 1
        for t in range(4):
            w("x_texture t%d\nx_begin X_TRIS\n" % t)
            for v in range(2000):
                x = (v % 40) * 0.5 - 10 + frame * 0.001
                y = (v // 40) * 0.4 - 10 + t
                w("x_vx %g %g 10 0 1 1 %g 1 %g %g 0 0 0 0\n" % (x, y, (v % 7) / 7.0, (v % 13) / 13.0,
                                                                  (v % 11) / 11.0))
            w("x_end\n")
        if frame % 30 == 29:
            w("x_readfb 0 0 0 320 240\n")
        w("x_finish\n")


def images(count, out):
    w = out.write
    w("size 64 64\nx_viewport 0 0 64 64\nx_projmatrix 0\nx_projection 90 0.5 100\n")
    w("texture t = x_createtexture 0 8 8\n")
    for n in range(count):
        w("x_loadtexturelevel t 0 gradient:%s:%s:t\n" % (colour(n), colour(n * 5 + 1)))
        if n % 100 == 99:
            w("x_texture t\nx_begin X_QUADS\n")
            for x, y in ((-5, -5), (5, -5), (5, 5), (-5, 5)):
                w("x_vx %d %d 10 0 1 1 1 1 0 0 0 0 0 0\n" % (x, y))
            w("x_end\nx_finish\n")
    w("x_readfb 0 0 0 64 64\n")


if __name__ == "__main__":
    if sys.argv[1] == "session":
        with open(sys.argv[2], "w") as f:
            session(f)
    else:
        with open(sys.argv[3], "w") as f:
            images(int(sys.argv[2]), f)
