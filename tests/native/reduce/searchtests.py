#!/usr/bin/python3
"""The search of tools/reduce/reduce.py against deciding tests written here,
so that what it finds is known exactly: every candidate well formed, the
result 1-minimal, values simpler only where the test allows."""
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "tools", "reduce"))
import reduce  # noqa: E402
SCENES = sorted(os.path.join(TOP, "scenes", f) for f in os.listdir(os.path.join(TOP, "scenes"))
                if f.endswith(".vxs"))
# The host's reader, built natively: scripts are read by it, as under Wine.
SCRIPTDUMP = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("VX_SCRIPTDUMP", "scriptdump")
# The argument kinds of each call seen, from the dumps.
KINDS = {}


def parse(text, basedir=None):
    """The script as reduce.py has it from the host's dump, the script written
    in basedir (a folder of its own when not given)."""
    with tempfile.TemporaryDirectory() as own:
        folder = basedir or own
        path = os.path.join(folder, "script.vxs")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        r = subprocess.run([SCRIPTDUMP, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.unlink(path)
    records = [json.loads(line) for line in r.stdout.decode().splitlines()]
    assert r.returncode == 0 or any(x["kind"] == "error" for x in records), r.stderr.decode()
    for x in records:
        if x["kind"] == "call":
            KINDS[x["name"]] = "".join(a["kind"] for a in x["args"])
    return reduce.script_of(records, folder)


def full(script):
    return reduce.State(script, [True] * len(script.items),
                        [list(it.args) for it in script.items]).close()


def wellformed(text):
    """What is wrong with a candidate's text, or None."""
    defined, opened = set(), False
    for line in text.splitlines():
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "texture":
            defined.add(words[1])
        elif words[0] == "x_begin":
            if opened:
                return "x_begin inside a batch: " + line
            opened = True
        elif words[0] == "x_end":
            if not opened:
                return "x_end without x_begin"
            opened = False
        elif words[0] == "x_vx" and not opened:
            return "a vertex outside a batch"
        kinds = KINDS.get(words[0], "")
        for kind, arg in zip(kinds, words[1:]):
            if kind == "t" and re.match(r"^[A-Za-z_]\w*$", arg) and arg not in defined:
                return "texture %s used before its texture line: %s" % (arg, line)
    return "an open batch at the end" if opened else None


class Fakeplayer:
    """Decides by a predicate over the candidate's text; counts what it saw."""

    def __init__(self, predicate):
        self.predicate = predicate
        self.seen = []
        self.stopping = False

    def image_token(self, token):
        return token

    def decide(self, text):
        problem = wellformed(text)
        if problem:
            raise AssertionError("a malformed candidate: %s\n%s" % (problem, text))
        self.seen.append(text)
        return self.predicate(text)


class Opts:
    def __init__(self):
        self.jobs, self.seconds, self.written = 4, 600, []

    def write_best(self, state):
        self.written.append(state)


def run(text, predicate):
    assert predicate(text), "the input does not decide"
    script = parse(text)
    player, opts = Fakeplayer(predicate), Opts()
    r = reduce.Reducer(opts, script, player)
    best = r.reduce()
    r.pool.shutdown()
    return best.text(player.image_token), player, opts


def calls(text):
    return [l for l in text.splitlines() if l and not l.startswith(("#", "size"))]


class Candidates(unittest.TestCase):
    def test_any_removal_closes_to_a_wellformed_script(self):
        rng = random.Random(7)
        for path in SCENES:
            with open(path) as f:
                script = parse(f.read())
            n = len(script.items)
            for _ in range(150):
                s = full(script).copy()
                share = rng.random()
                s.kept = [rng.random() > share for _ in range(n)]
                text = s.close().text(lambda t: t)
                self.assertIsNone(wellformed(text), "%s\n%s" % (path, text))
                for i, it in enumerate(script.items):
                    if it.fixed():
                        self.assertTrue(s.kept[i], "%s: %s dropped" % (path, it.text))

    def test_a_texture_set_to_no_handle_no_longer_needs_its_line(self):
        script = parse("size 8 8\ntexture t = x_createtexture 0 4 4\nx_texture t\nx_finish\n")
        s = full(script).copy()
        s.kept[1] = False
        self.assertEqual(calls(s.copy().close().text(str)), ["x_finish"])
        s.args[2][0] = "0"
        self.assertEqual(calls(s.close().text(str)), ["x_texture 0", "x_finish"])

    def test_lines_are_read_as_the_host_reads_them(self):
        head = "texture t = x_createtexture 0 2 2\n"
        cases = [
            ("x_blend(X_BLEND_OWNALPHA, X_BLEND_INVOWNALPHA)", ["X_BLEND_OWNALPHA", "X_BLEND_INVOWNALPHA"]),
            ("x_blend 1,2  # a comment", ["1", "2"]),
            ("x_createtexture X_TEX_MIPMAP | X_TEX_CLAMP 8 8", ["X_TEX_MIPMAP|X_TEX_CLAMP", "8", "8"]),
            ("x_vx 1 2 3 0 1 1 1 1 0 0 0 0 0 0", ["1", "2", "3"] + "0 1 1 1 1 0 0 0 0 0 0".split()),
            ("x_texture t", ["t"]),
        ]
        for line, args in cases:
            it = parse(head + line).items[1]
            self.assertEqual(it.args, args, line)
            self.assertEqual(len(it.kinds), len(args), line)
        with tempfile.TemporaryDirectory() as top:
            os.makedirs(os.path.join(top, "images"))
            png(os.path.join(top, "images", "a.png"), 2, 2, [[(1, 2, 3)] * 2] * 2, False)
            script = parse(head + "x_loadtexturelevel t 0 images/a.png", top)
            self.assertEqual(script.images[script.items[1].args[2]], os.path.join(top, "images", "a.png"))
        keep = parse("capture one a caption\nexpect 1 2 ff0000\nx_bogus 1\n").items
        self.assertEqual([i.kind for i in keep], ["capture", "directive", "directive"])
        self.assertEqual(keep[2].text, "x_bogus 1")


class Search(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(TOP, "scenes", "primitives.vxs")) as f:
            self.primitives = f.read()

    def test_two_lines_that_matter_are_all_that_is_left(self):
        # x_geometry X_WIREFRAME and a triangle-strip batch after it.
        def needs(text):
            body = calls(text)
            if "x_geometry X_WIREFRAME" not in body:
                return False
            return "x_begin X_TRISTRIP" in body[body.index("x_geometry X_WIREFRAME"):]
        text, player, opts = run(self.primitives, needs)
        self.assertEqual(calls(text), ["x_geometry X_WIREFRAME", "x_begin X_TRISTRIP", "x_end"])
        self.assertTrue(opts.written, "the best so far was never written")

    def test_the_result_is_one_minimal(self):
        # Three vertices of the fan batch and a capture after them.
        def needs(text):
            return len([l for l in calls(text) if l.startswith("x_vx")]) >= 3 and "capture" in text
        text, _, _ = run(self.primitives, needs)
        body = calls(text)
        self.assertEqual(sum(l.startswith("x_vx") for l in body), 3, text)
        self.assertEqual(sum(l.startswith("capture") for l in body), 1, text)
        self.assertLessEqual(len(body), 6, text)

    def test_values_become_simple_where_the_test_allows(self):
        script = ("size 64 64\n"
                  "texture big = x_createtexture X_TEX_MIPMAP | X_TEX_CLAMP 64 32\n"
                  "x_loadtexturelevel big 0 checker:ff0000ff:00ff00ff:4\n"
                  "x_texture big\n"
                  "x_fog X_FOG_LINEAR 3.7 24.25 0.6 0.7 0.9\n"
                  "x_finish\n")

        def needs(text):
            # The fault needs a mipmapped texture and a fog end above 20.
            m = re.search(r"^x_fog \S+ \S+ (\S+)", text, re.M)
            return bool(m) and float(m.group(1)) > 20 and re.search(
                r"^texture \S+ = x_createtexture \S*X_TEX_MIPMAP", text, re.M) is not None
        text, _, _ = run(script, needs)
        self.assertEqual(calls(text), ["texture big = x_createtexture X_TEX_MIPMAP 1 1",
                                       "x_fog 0 0 32 0 0 0"], text)

    def test_an_image_becomes_one_solid_colour(self):
        script = ("size 64 64\ntexture t = x_createtexture 0 16 16\n"
                  "x_loadtexturelevel t 0 gradient:102030ff:ffffffff:s\nx_texture t\nx_finish\n")
        text, _, _ = run(script, lambda t: "x_loadtexturelevel t " in t and "x_texture t" in t)
        self.assertIn("x_loadtexturelevel t 0 solid:ffffffff", text)
        self.assertIn("x_createtexture 0 1 1", text)

    def test_the_budget_keeps_the_best_so_far(self):
        script = parse(self.primitives)
        player, opts = Fakeplayer(lambda t: "X_WIREFRAME" in t), Opts()
        opts.seconds = 0
        r = reduce.Reducer(opts, script, player)
        best = r.reduce()
        r.pool.shutdown()
        self.assertEqual(player.seen, [], "a candidate played after the budget ran out")
        self.assertEqual(best.kept, full(script).kept)


class Written(unittest.TestCase):
    def test_a_png_image_is_found_from_where_the_script_is_written(self):
        with tempfile.TemporaryDirectory() as top:
            for folder in ("capture", "out", "out with space"):
                os.makedirs(os.path.join(top, folder))
            png_path = os.path.join(top, "capture", "tex-4x4-ab.png")
            png(png_path, 4, 4, [[(9, 9, 9)] * 4] * 4, False)
            script = parse("size 8 8\ntexture t = x_createtexture 0 4 4\n"
                           "x_loadtexturelevel t 0 tex-4x4-ab.png\n", os.path.join(top, "capture"))
            o = Opts()
            for out, want in (("out/a.min.vxs", "../capture/tex-4x4-ab.png"),
                              ("capture/a.min.vxs", "tex-4x4-ab.png"),
                              ("out with space/a.min.vxs", "../capture/tex-4x4-ab.png")):
                o.out = os.path.join(top, out)
                text = reduce.final_text(full(script), o, "")
                image = text.splitlines()[-1].split()[-1]
                self.assertEqual(image, want, out)
                self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(o.out), image)), out)
            # A path from there with a space in it cannot be written in a
            # script: the image is copied beside the script instead.
            os.rename(os.path.join(top, "capture"), os.path.join(top, "my capture"))
            script.images["@png0"] = os.path.join(top, "my capture", "tex-4x4-ab.png")
            o.out = os.path.join(top, "out", "a.min.vxs")
            image = reduce.final_text(full(script), o, "").splitlines()[-1].split()[-1]
            self.assertEqual(image, "a.min-png0.png")
            self.assertTrue(os.path.isfile(os.path.join(top, "out", image)))


def png(path, width, height, pixels, alpha):
    """Writes pixels (rows of (r, g, b)) as a PNG, each row with the next of
    the five filters."""
    import struct
    import zlib
    bpp = 4 if alpha else 3
    raw, prior = b"", bytes(width * bpp)
    for y, row in enumerate(pixels):
        line = b"".join(bytes(p) + (b"\x80" if alpha else b"") for p in row)
        kind, out = y % 5, bytearray()
        for x in range(len(line)):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prior[x], prior[x - bpp] if x >= bpp else 0
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            guess = [0, a, b, (a + b) // 2, a if pa <= pb and pa <= pc else b if pb <= pc else c][kind]
            out.append((line[x] - guess) & 255)
        raw += bytes([kind]) + bytes(out)
        prior = line

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8,
                                                                      6 if alpha else 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Frames(unittest.TestCase):
    def test_the_pixel_to_expect_lies_inside_an_area_that_differs(self):
        def frame(pixels):
            return len(pixels[0]), len(pixels), [b"".join(bytes(p) for p in row) for row in pixels]
        black = [[(0, 0, 0)] * 40 for _ in range(30)]
        other = [list(row) for row in black]
        for y in range(5, 20):
            for x in range(20, 35):
                other[y][x] = (200, 0, 0)
        other[2][2] = (255, 255, 255)    # larger, but a single pixel
        a, b = frame(black), frame(other)
        x, y, colour = reduce.expect_pixel(a, b, 0)
        self.assertEqual(colour, "000000")
        self.assertTrue(24 <= x <= 30 and 9 <= y <= 15, (x, y))
        self.assertIsNone(reduce.expect_pixel(a, b, 255))
        self.assertIsNone(reduce.expect_pixel(a, a, 0))


class Values(unittest.TestCase):
    def test_only_simpler_values_are_tried(self):
        cases = [
            ("0", "f", []),
            ("1", "f", ["0"]),
            ("0.5", "f", ["0", "1", "-1"]),
            ("3.7", "f", ["0", "1", "-1", "4"]),
            ("-3", "f", ["0", "1", "-1", "-4"]),
            ("0x1.99999ap-4", "f", ["0", "1", "-1", "0.125", "0.1"]),
            ("bits:7f800001", "f", ["0"]),
            ("nan", "f", ["0"]),
            ("1", "i", ["0"]),
            ("X_TRIS", "i", ["0"]),
            ("X_TEX_MIPMAP|X_TEX_CLAMP", "i", ["X_TEX_CLAMP", "X_TEX_MIPMAP", "0"]),
            ("0x1201", "i", ["0", "1", "4096", "0x201", "0x1001", "0x1200"]),
            ("12", "i", ["0", "1", "16", "4", "8"]),
        ]
        for token, kind, want in cases:
            self.assertEqual(reduce.simpler_numbers(token, kind), want, token)
        for token in ("0.5", "3.7", "-3", "12", "1", "0x1.99999ap-4"):
            for t in reduce.simpler_numbers(token, "f"):
                self.assertLess(reduce.rank(t), reduce.rank(token), (token, t))


if __name__ == "__main__":
    unittest.main(verbosity=1)
