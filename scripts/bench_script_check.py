#!/usr/bin/env python3
"""What the host's check of a call script costs against its play.

Writes a large script shaped like a converted capture (hexadecimal floats,
four new PNG images a frame, textured and blended batches of triangles on
the screen, the last frame captured), then times three runs of the
stand-in host under Wine, each the fastest of REPEATS:

  start  the script's first line wrong: the host starts, reads one line,
         exits 2;
  check  the same script with its last line wrong: every line is checked,
         nothing plays, exit 2;
  whole  the script as it is: checked and played.

check - start is the checking pass, whole - check the play; their ratio is
script_check_ratio.  The check is timed again with the host's helper
threads turned off (VX_HOST_CHECK_HELPERS=0), every line then read on the
one thread that checks them: script_check_one_thread_s.  The peak memory of the host's process in the whole
run is its largest resident size, as the kernel reports it for the child
(wine runs the program in the process it starts).

usage: bench_script_check.py HOST.exe WORKDIR FRAMES VERTICES REPEATS
prints one JSON object.
"""
import json
import os
import random
import struct
import subprocess
import sys
import time
import zlib


def hexfloat(value):
    """A float32 as the converter writes it: 0x1.8p-1, with no trailing zeros."""
    bits = struct.unpack("<I", struct.pack("<f", value))[0]
    sign = "-" if bits >> 31 else ""
    exponent, mantissa = (bits >> 23) & 0xFF, bits & 0x7FFFFF
    if exponent == 0 and mantissa == 0:
        return sign + "0x0p+0"
    digits = "%06x" % (mantissa << 1)
    digits = digits.rstrip("0")
    return "%s0x1%s%sp%+d" % (sign, "." if digits else "", digits, exponent - 127)


def write_png(path, side, seed):
    """A side by side RGBA PNG of a few colour bands, as the converter writes images."""
    rows = b""
    for y in range(side):
        row = bytearray([0])
        for x in range(side):
            band = (x // 8 + y // 8 + seed) % 5
            row += bytes(((band * 50 + seed) & 255, (band * 90) & 255, (seed * 7) & 255, 255))
        rows += bytes(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" +
                  chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_script(folder, frames, vertices):
    """A session like a capture's: per frame 4 new images, textured and blended
    batches of triangles on the screen, 300 vertices a batch."""
    rnd = random.Random(28)
    path = os.path.join(folder, "whole.vxs")
    with open(path, "w") as out:
        out.write("size 640 480\n")
        out.write("x_viewport 0 0 640 480\nx_projmatrix 0\nx_projection 60 1 100\n"
                  "x_mask 0 0 X_ENABLE\nx_mask 0 0 X_CMP_LEQUAL\n")
        batch = 300
        for frame in range(frames):
            out.write("x_clear 1 1 0.1 0.2 0.3\n")
            for t in range(4):
                image = "tex-%05d.png" % (frame * 4 + t)
                write_png(os.path.join(folder, image), 64, frame * 4 + t)
                out.write("texture t%d = x_createtexture X_TEX_CLAMP 64 64\n" % t)
                out.write("x_loadtexturelevel t%d 0 %s\n" % (t, image))
            for start in range(0, vertices, batch):
                out.write("x_texture2 t%d t%d\n" % (start // batch % 4, (start // batch + 1) % 4))
                out.write("x_procombine2 X_COMB_MODULATE X_COMB_MODULATE 0\n")
                out.write("x_blend X_BLEND_OWNALPHA X_BLEND_INVOWNALPHA\n")
                out.write("x_begin X_TRIS\n")
                for v in range(min(batch, vertices - start)):
                    if v % 3 == 0:
                        z = rnd.uniform(3, 30)
                        cx, cy = rnd.uniform(-0.45, 0.45) * z, rnd.uniform(-0.45, 0.45) * z
                    values = [cx + rnd.uniform(-0.08, 0.08) * z, cy + rnd.uniform(-0.08, 0.08) * z,
                              z + rnd.uniform(-0.5, 0.5)] + \
                             [0.0, rnd.random(), rnd.random(), rnd.random(), rnd.uniform(0.5, 1)] + \
                             [rnd.random(), rnd.random(), 0.0, rnd.random(), rnd.random(), 0.0]
                    out.write("x_vx " + " ".join(hexfloat(v) for v in values) + "\n")
                out.write("x_end\n")
            for t in range(4):
                out.write("x_freetexture t%d\n" % t)
            out.write("x_finish\n")
        out.write("capture last\n")
    return path


def timed(host, script, out, repeats, env=None):
    """The fastest of the runs, the last status and the largest peak resident size (KiB)."""
    best, status, peak = None, None, 0
    for _ in range(repeats):
        start = time.monotonic()
        child = subprocess.Popen(["wine", host, script, "--out", out], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, waited, usage = os.wait4(child.pid, 0)
        took = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(waited)
        status = child.returncode
        peak = max(peak, usage.ru_maxrss)
        best = took if best is None else min(best, took)
    return best, status, peak


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    host, work = sys.argv[1], sys.argv[2]
    frames, vertices, repeats = (int(a) for a in sys.argv[3:6])
    os.makedirs(work, exist_ok=True)
    whole = write_script(work, frames, vertices)
    with open(whole) as f:
        text = f.read()
    lines = text.count("\n")
    for name, broken in (("start.vxs", "x_nothing\n" + text), ("check.vxs", text + "x_nothing\n")):
        with open(os.path.join(work, name), "w") as f:
            f.write(broken)
    out = os.path.join(work, "frames")
    t_start, s_start, _ = timed(host, os.path.join(work, "start.vxs"), out, repeats)
    t_check, s_check, _ = timed(host, os.path.join(work, "check.vxs"), out, repeats)
    t_whole, s_whole, peak = timed(host, whole, out, repeats)
    alone = dict(os.environ, VX_HOST_CHECK_HELPERS="0")
    t_one, s_one, _ = timed(host, os.path.join(work, "check.vxs"), out, repeats, alone)
    if (s_start, s_check, s_whole, s_one) != (2, 2, 0, 2):
        sys.exit("bench_script_check: the host's statuses were %d, %d, %d, %d (expected 2, 2, 0, 2)"
                 % (s_start, s_check, s_whole, s_one))
    check, play = t_check - t_start, t_whole - t_check
    print(json.dumps({
        "script_lines": lines, "script_mb": round(len(text) / 1e6, 1),
        "script_start_s": round(t_start, 3), "script_check_s": round(check, 3),
        "script_play_s": round(play, 3), "script_check_ratio": round(check / play, 4),
        "script_check_one_thread_s": round(t_one - t_start, 3),
        "script_peak_mb": round(peak / 1024, 1),
    }))


main()
