#!/usr/bin/python3
"""valdorix reduce: cuts a call script down to a small one that still shows
what the original shows.

    reduce.py INPUT --plugin A.dll [--plugin B.dll] [--tolerance N]
              [--out FILE] [--seconds N] [--jobs N] [--status N]
              [--stderr REGEX] [--timeout SECONDS]

The deciding test, played through the stand-in host under Wine:
  - two plug-ins: both plays run to their end (status 0, or 4 when an
    expect line did not hold) and some frame (a read-back or
    a presented frame, the host runs with --every-frame as ./run compare
    does) differs by more than the tolerance, or exists on one side only;
  - one plug-in: the host ends with the same status as it does for the input
    (3 when the plug-in crashed, 4 when an expect line did not hold;
    --status picks another), and with --stderr it also prints a line that
    matches REGEX (a particular crash message or expectation); a plug-in
    call that hangs is kept this way too: --timeout SECONDS goes to the
    host, whose own time-out then ends each play with status 3 and a line
    naming the call that has not returned;
  - two plug-ins and --status or --stderr: the same through B, while the play
    through A ends with status 0, so that B's fault is what is kept and not
    any way at all of failing (a cleared frame fails an expect line too).

The search removes whole frames first, then x_begin..x_end batches, then
single lines, then vertices (delta debugging: chunks of halving size, the
first chunk whose removal keeps the test deciding is taken), and repeats
that until nothing more goes; then it makes what is left simpler: images to
one solid colour, textures to 1 by 1, flags to fewer bits, numbers to 0, 1
or a power of two.  Every candidate is a well-formed script: size, x_open,
x_close, x_init and x_deinit stay, x_begin and x_end go in pairs with what
lies between them, a line that uses a texture name goes with the texture
line that defines it.

Scripts and frames are read by the stand-in host, the one reader of both:
its --dump gives the checked lines of the input (a capture converted), its
--pixels the pixels of a frame.  The environment comes from ./run reduce:
WINEPREFIX, DISPLAY and a running wineserver that all candidates share.
The input is only read; the best script so far is on disk at FILE from the
first second on, and no file of the run's own is left on any way out.

The exit statuses are in --help (STATUSES below); on SIGINT and SIGTERM
the best script so far is kept.
"""
import atexit
import concurrent.futures
import hashlib
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

USAGE = ("usage: ./run reduce SCRIPT-OR-CAPTURE --plugin A.dll [--plugin B.dll] "
         "[--tolerance N] [--out FILE] [--seconds N] [--jobs N] [--status N] "
         "[--stderr REGEX] [--timeout SECONDS] (--help: exit statuses)")


def status_help(cases):
    """The "exit status:" lines of --help: each status's words from the one
    table, tools/common/statuses.h, then in brackets this program's own
    cases of it, as ./run's status_help writes them."""
    table = {}
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "common", "statuses.h"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\s*X\((\d+), [a-z_]+, "(.*)"\)', line)
            if m:
                table[int(m.group(1))] = m.group(2)
    lines = ["exit status:"]
    for code, when in cases:
        words = textwrap.wrap(table[code] + (" (%s)" % when if when else ""), 73)
        lines.append("  %-4s%s" % (code, words[0]))
        lines += ["      " + w for w in words[1:]]
    return "\n".join(lines)


STATUSES = status_help([
    (0, "reduced: the script is at FILE"),
    (1, "the input does not show it, or the reduction failed"),
    (2, "a script or capture that the host does not read"),
    (64, None),
    (130, "the best script so far is at FILE"),
    (143, "the best script so far is at FILE"),
])
DEFAULT_SECONDS = 300
# The host's statuses for a play that ran to its end and wrote every frame:
# 0, and 4 when expect lines of the script did not hold.
PLAYED = (0, 4)


class UsageError(Exception):
    pass


class Failure(Exception):
    pass


class BadInput(Exception):
    pass


def say(text):
    sys.stderr.write("reduce: " + text + "\n")
    sys.stderr.flush()


# ------------------------------------------------------------------ scripts
FIXED_CALLS = {"x_open", "x_close", "x_init", "x_deinit"}
FRAME_ENDS = {"x_finish", "x_readfb"}
NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class Item:
    """One line of a script that is not blank or a comment."""
    __slots__ = ("kind", "text", "name", "args", "kinds")

    def __init__(self, kind, text, name="", args=None):
        self.kind = kind          # size, texture, capture, call, directive
        self.text = text          # the line without its comment
        self.name = name          # the call, or the texture name defined
        self.args = args or []    # call arguments; texture: flags, w, h
        self.kinds = ""           # the kind of each argument, when known

    def render(self, args, images):
        if self.kind == "call" and self.kinds:
            return " ".join([self.name] + [images(a) for a in args])
        if self.kind == "capture":
            return args[0]
        if self.kind == "texture":
            return "texture %s = x_createtexture %s" % (self.name, " ".join(args))
        return self.text

    def fixed(self):
        return self.kind == "size" or (self.kind == "call" and self.name in FIXED_CALLS)

    def frame_end(self):
        return self.kind == "capture" or (self.kind == "call" and self.name in FRAME_ENDS)


class Script:
    def __init__(self, items, images):
        self.items = items
        self.images = images      # image token -> absolute path of a PNG
        self.pairs = []           # (x_begin index, x_end index)
        opened = None
        for i, it in enumerate(items):
            if it.kind == "call" and it.name == "x_begin":
                opened = i
            elif it.kind == "call" and it.name == "x_end" and opened is not None:
                self.pairs.append((opened, i))
                opened = None
        self.inside = set()
        for b, e in self.pairs:
            self.inside.update(range(b + 1, e))


def item_of(record):
    """An Item from one line of the host's --dump."""
    kind, text = record["kind"], record["text"]
    if kind == "size":
        return Item("size", text)
    if kind == "capture":
        it = Item("capture", text, args=[text])
        it.kinds = "c"
        return it
    if kind not in ("call", "texture"):
        # An expectation, or a line the host refuses (kept for a test that
        # looks for it), is kept word for word.
        return Item("directive", text)
    it = Item(kind, text, record["defines"] if kind == "texture" else record["name"],
              [a["text"] for a in record["args"]])
    it.kinds = "".join(a["kind"] for a in record["args"])
    return it


def script_of(records, basedir):
    """The script of the host's dump; PNG images found from basedir, the
    input's folder, as the host finds them."""
    items, images, tokens = [], {}, {}
    for record in records:
        it = item_of(record)
        image = record.get("image")
        if image and image["kind"] == "file":
            # Candidates play from a folder of their own, with a copy of
            # each image; the token stands for the file.
            path = image["path"]
            path = os.path.abspath(path if os.path.isabs(path) else os.path.join(basedir, path))
            if path not in tokens:
                tokens[path] = "@png%d" % len(tokens)
                images[tokens[path]] = path
            it.args[it.kinds.index("m")] = tokens[path]
        items.append(it)
    return Script(items, images)


class State:
    """A candidate: which items are kept and the arguments of each."""

    def __init__(self, script, kept, args):
        self.script = script
        self.kept = kept
        self.args = args

    def copy(self):
        # The argument lists are shared until one changes (each change
        # copies its own line's): a large script is not copied per candidate.
        return State(self.script, list(self.kept), list(self.args))

    def close(self):
        """Drops what cannot stand alone, so that the script stays well formed."""
        items, kept = self.script.items, self.kept
        for i, it in enumerate(items):
            if it.fixed():
                kept[i] = True
        for b, e in self.script.pairs:
            if not (kept[b] and kept[e]):
                for i in range(b, e + 1):
                    kept[i] = False
        defined = set()
        for i, it in enumerate(items):
            if not kept[i]:
                continue
            uses = {a for k, a in zip(it.kinds, self.args[i]) if k == "t" and NAME_RE.match(a)}
            if not uses <= defined:
                kept[i] = False
            elif it.kind == "texture":
                defined.add(it.name)
        return self

    def text(self, image_token):
        lines = [it.render(self.args[i], image_token)
                 for i, it in enumerate(self.script.items) if self.kept[i]]
        return "\n".join(lines) + "\n"

    def calls(self):
        return sum(1 for i, it in enumerate(self.script.items)
                   if self.kept[i] and it.kind != "size")


# ------------------------------------------------------------------ simpler values
def float_value(token):
    t = token.lower()
    if t.startswith("bits:") or "nan" in t or "inf" in t:
        return None
    try:
        return float.fromhex(t) if t.lstrip("-").startswith("0x") else float(t)
    except ValueError:
        return None


def int_value(token):
    try:
        return int(token, 0) if not re.match(r"^-?0[0-9]", token) else None
    except ValueError:
        return None


def rank(token):
    """How simple a number is written: smaller is simpler."""
    v = float_value(token)
    if v is None:
        return (9, len(token))
    a = abs(v)
    if a == 0:
        r = 0
    elif a == 1:
        r = 1
    elif math.frexp(a)[0] == 0.5:
        r = 2
    elif a == int(a):
        r = 3
    else:
        r = 4
    return (r, v < 0, len(token))


def fmt(v):
    return str(int(v)) if v == int(v) else repr(v)


def simpler_numbers(token, kind):
    """Values to try in place of token, simplest first."""
    out = []
    if kind == "i":
        if "|" in token:
            parts = token.split("|")
            out += ["|".join(parts[:k] + parts[k + 1:]) for k in range(len(parts))]
            out.append("0")
            return out
        v = int_value(token)
        if v is None:
            return ["0"] if NAME_RE.match(token) else []
        cands = [0, 1]
        if v not in (0, 1):
            cands.append(1 << max(0, round(math.log2(abs(v)))) if v else 0)
        out = [str(c) for c in cands]
    elif kind == "f":
        v = float_value(token)
        if v is None:
            return ["0"]
        cands = [0.0, 1.0, -1.0]
        if v != 0 and math.isfinite(v):
            p = 2.0 ** round(math.log2(abs(v)))
            cands += [math.copysign(p, v), float(round(v)), round(v, 1)]
        out = [fmt(c) for c in cands]
    here = rank(token)
    seen, result = set(), []
    for c in out:
        if c not in seen and c != token and rank(c) < here:
            seen.add(c)
            result.append(c)
    # Flags written as one number (a capture writes codes and flags in
    # hexadecimal) lose one bit at a time; fewer bits is simpler whatever
    # the number looks like.
    v = int_value(token) if kind == "i" else None
    if v and v > 0 and bin(v).count("1") > 1:
        for bit in sorted((1 << k for k in range(v.bit_length()) if v >> k & 1), reverse=True):
            c = ("0x%x" if token.lower().startswith("0x") else "%d") % (v & ~bit)
            if c not in seen:
                seen.add(c)
                result.append(c)
    return result


def simpler_images(token):
    if token.startswith("solid:"):
        return [] if token == "solid:ffffffff" else ["solid:ffffffff"]
    out = ["solid:ffffffff", "solid:000000ff"]
    m = re.match(r"^(?:checker|gradient):([0-9a-fA-F]{8})", token)
    if m:
        out.append("solid:" + m.group(1).lower())
    return out


# ------------------------------------------------------------------ plays
class Player:
    def __init__(self, opts, workdir):
        self.opts = opts
        self.workdir = workdir
        self.counter = 0
        self.lock = threading.Lock()
        self.cache = {}
        self.tried = 0
        self.hits = 0
        self.children = set()
        self.stopping = False
        self.overtime = False     # the budget ran out: no more plays
        self.timeout = 60

    def image_token(self, token):
        return "img/%s.png" % token[1:] if token.startswith("@png") else token

    # Paths go to the Windows programs as absolute Unix paths: Wine takes
    # one on the drive of the working folder, which is the Unix root's.

    def run(self, args, timeout, stdout=subprocess.PIPE):
        if self.stopping:
            raise KeyboardInterrupt
        if self.overtime:
            return "past the budget", "", ""
        p = subprocess.Popen(["wine"] + args, stdout=stdout, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, cwd=self.workdir, start_new_session=True)
        with self.lock:
            self.children.add(p)
        try:
            out, err = p.communicate(timeout=timeout)
            status = p.returncode
        except subprocess.TimeoutExpired:
            self.kill(p)
            out, err = p.communicate()
            status = "timeout"
        finally:
            with self.lock:
                self.children.discard(p)
        return status, (out or b"").decode("utf-8", "replace"), err.decode("utf-8", "replace")

    @staticmethod
    def kill(p):
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def stop(self):
        self.stopping = True
        self.kill_all()

    def overrun(self):
        """The budget ran out: the plays in flight end now, none starts."""
        self.overtime = True
        self.kill_all()

    def kill_all(self):
        with self.lock:
            for p in list(self.children):
                self.kill(p)

    def play(self, text, plugin, outdir, timeout=None):
        os.makedirs(outdir, exist_ok=True)
        path = outdir + ".vxs"
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        limit = ["--timeout", str(self.opts.timeout)] if self.opts.timeout else []
        return self.run([self.opts.host, "--every-frame", "--plugin", os.path.abspath(plugin)] +
                        limit + ["--out", os.path.abspath(outdir), os.path.abspath(path)],
                        timeout or self.timeout)

    def dump(self, path, outdir):
        """The script of a script or capture as the host reads it, the lines it
        refused, and what it said on stderr; a capture is converted into
        outdir, and PNG images are found from the input's folder."""
        # Into a file, read back a line at a time: the dump of a long script
        # is many times its size.
        dumped = outdir + ".jsonl"
        with open(dumped, "wb") as f:
            status, _, err = self.run([self.opts.host, "--dump", "--out", os.path.abspath(outdir),
                                       os.path.abspath(path)], 600, stdout=f)
        errors = []

        def records():
            with open(dumped, encoding="utf-8") as f:
                for line in f:
                    if line.strip():
                        record = json.loads(line)
                        if record["kind"] == "error":
                            errors.append(record)
                        yield record
        script = script_of(records(), os.path.dirname(os.path.abspath(path)))
        os.unlink(dumped)
        if status not in (0, 2) or (status == 2 and not errors):
            raise BadInput("%s is not a script or capture that the host reads (status %s): %s" % (
                self.opts.input, status, err.strip()[-500:]))
        return script, errors, err

    def pixels(self, path):
        """(width, height, rows of RGB bytes, top row first) of a frame."""
        status, out, err = self.run([self.opts.host, "--pixels", os.path.abspath(path)], self.timeout)
        return pixels_of(status, out, err)

    def frames_differ(self, dira, dirb, diffdir=None):
        a = sorted(f for f in os.listdir(dira) if f.endswith(".png"))
        b = sorted(f for f in os.listdir(dirb) if f.endswith(".png"))
        if not a and not b:
            return False, "no frames"
        if a != b:
            return True, "frames on one side only: %s" % " ".join(sorted(set(a) ^ set(b)))
        if diffdir is None and all(filecmp(os.path.join(dira, f), os.path.join(dirb, f)) for f in a):
            return False, "identical frames"
        args = [self.opts.framediff, "--tolerance", str(self.opts.tolerance)]
        if diffdir:
            args += ["--diff", os.path.abspath(diffdir)]
        status, out, err = self.run(args + [os.path.abspath(dira), os.path.abspath(dirb)], self.timeout)
        return status == 1, out + err

    def decide(self, text):
        """True when the candidate shows what the input shows."""
        key = hashlib.sha1(text.encode()).hexdigest()
        with self.lock:
            if key in self.cache:
                self.hits += 1
                return self.cache[key]
            self.counter += 1
            n = self.counter
        base = os.path.join(self.workdir, "c%d" % n)
        try:
            result = self.verdict(text, base)[0]
        finally:
            shutil.rmtree(base + "-a", ignore_errors=True)
            shutil.rmtree(base + "-b", ignore_errors=True)
            for side in ("-a.vxs", "-b.vxs"):
                if os.path.exists(base + side):
                    os.unlink(base + side)
        with self.lock:
            self.cache[key] = result
            self.tried += 1
        return result

    def verdict(self, text, base, diffdir=None):
        """(decides, what was seen) for one script."""
        o = self.opts
        if o.by_status:
            # The build that fails first: most candidates are turned down
            # there, without a play through A.
            side = base + ("-b" if len(o.plugins) == 2 else "-a")
            sb, _, errb = self.play(text, o.plugins[-1], side)
            if sb != o.status:
                return False, "status %s" % sb, errb
            if o.stderr and not any(o.stderr.search(l) for l in errb.splitlines()):
                return False, "no matching line on stderr", errb
            if len(o.plugins) == 2:
                sa, _, erra = self.play(text, o.plugins[0], base + "-a")
                if sa != 0:
                    return False, "the play through A ended with status %s" % sa, erra
            return True, "status %s" % sb, errb
        sa, outa, erra = self.play(text, o.plugins[0], base + "-a")
        if sa not in PLAYED:
            return False, "the play through A ended with status %s" % sa, erra
        sb, outb, errb = self.play(text, o.plugins[1], base + "-b")
        if sb not in PLAYED:
            return False, "the play through B ended with status %s" % sb, errb
        differ, seen = self.frames_differ(base + "-a", base + "-b", diffdir)
        return differ, seen, ""


def pixels_of(status, out, err):
    """A frame from the output of the host's --pixels."""
    if status != 0:
        raise ValueError(err.strip() or "status %s" % status)
    words = out.split()
    width, height = int(words[0]), int(words[1])
    return width, height, [bytes.fromhex(row) for row in words[2:2 + height]]


def host_pixels(host, path):
    """A frame read by the host, outside a run (for the tests)."""
    r = subprocess.run(["wine", host, "--pixels", os.path.abspath(path)], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return pixels_of(r.returncode, r.stdout.decode(), r.stderr.decode())


def filecmp(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


# ------------------------------------------------------------------ search
class Reducer:
    def __init__(self, opts, script, player):
        self.opts = opts
        self.script = script
        self.player = player
        n = len(script.items)
        self.best = State(script, [True] * n, [list(it.args) for it in script.items]).close()
        # The budget counts from the start of the run when it gives one.
        self.deadline = getattr(opts, "deadline", None) or time.monotonic() + opts.seconds
        self.phase = "checking the input"
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs)

    def text(self, state):
        return state.text(self.player.image_token)

    def expired(self):
        return time.monotonic() >= self.deadline or self.player.stopping

    def test_many(self, states):
        # Each text goes to the pool as soon as it is made; past the budget
        # the rest are not made (and decide nothing).
        futures = []
        for s in states:
            if self.expired():
                break
            futures.append(self.pool.submit(self.player.decide, self.text(s)))
        return [f.result() for f in futures] + [False] * (len(states) - len(futures))

    def accept(self, state):
        self.best = state
        self.opts.write_best(self.best)

    # Delta debugging over units (lists of item indices): chunks of halving
    # size, each removal tried against the best so far, a window of them at a
    # time on all cores.  When more than one removal in a window decides, all
    # of them together are tried before the first alone is taken.
    def ddmin(self, units, phase):
        self.phase = phase
        changed = False
        size = max(1, len(units) // 2)
        while not self.expired():
            units = [u for u in units if any(self.best.kept[i] for i in u)]
            if not units:
                break
            size = min(size, len(units))
            chunks = [units[k:k + size] for k in range(0, len(units), size)]
            removed = False
            k = 0
            while k < len(chunks) and not self.expired():
                window = chunks[k:k + self.opts.jobs]
                # On a long script each candidate takes a while to build, so
                # the budget is looked at between them.
                states = []
                for c in window:
                    if self.expired():
                        return changed
                    states.append(self.without(c))
                states = [s if s.kept != self.best.kept else None for s in states]
                results = self.test_many([s for s in states if s]) if any(states) else []
                it = iter(results)
                good = [j for j, s in enumerate(states) if s and next(it)]
                if not good:
                    k += len(window)
                    continue
                if len(good) > 1:
                    both = self.without([u for j in good for u in window[j]])
                    if self.test_many([both])[0]:
                        self.accept(both)
                        removed = changed = True
                        chunks = chunks_kept(chunks, self.best)
                        continue
                self.accept(states[good[0]])
                removed = changed = True
                del chunks[k + good[0]]
                chunks = chunks_kept(chunks, self.best)
                k += good[0]
            if not removed:
                if size == 1:
                    break
                size = max(1, size // 2)
        return changed

    def without(self, units):
        s = self.best.copy()
        for u in units:
            for i in u:
                s.kept[i] = False
        return s.close()

    def units(self, level):
        items, kept, sc = self.script.items, self.best.kept, self.script
        if level == "frames":
            units, current = [], []
            for i, it in enumerate(items):
                if kept[i] and not it.fixed():
                    current.append(i)
                if it.frame_end() and i not in sc.inside and current:
                    units.append(current)
                    current = []
            if current:
                units.append(current)
            return units
        if level == "batches":
            return [list(range(b, e + 1)) for b, e in sc.pairs if kept[b]]
        if level == "lines":
            return [[i] for i, it in enumerate(items)
                    if kept[i] and not it.fixed() and not (it.kind == "call" and (
                        it.name in ("x_begin", "x_end") or (it.name == "x_vx" and i in sc.inside)))]
        if level == "vertices":
            return [[i] for i in sorted(sc.inside)
                    if kept[i] and items[i].kind == "call" and items[i].name == "x_vx"]
        raise ValueError(level)

    def sites(self):
        """Each place where a value could be simpler, with what to try there."""
        out = []
        for i, it in enumerate(self.script.items):
            if not self.best.kept[i] or not it.kinds:
                continue
            for k, (kind, token) in enumerate(zip(it.kinds, self.best.args[i])):
                if kind in ("i", "f"):
                    tries = simpler_numbers(token, kind)
                elif kind == "m":
                    tries = simpler_images(token)
                elif kind == "t":
                    # Handle 0 is no texture at all.
                    tries = ["0"] if token != "0" else []
                elif kind == "c":
                    # A capture's caption is only a label.
                    words = token.split()
                    tries = ["capture " + words[1]] if len(words) > 2 else []
                else:
                    continue
                if it.kind == "texture" and k > 0:
                    # The size: straight to 1, else half of it.
                    v = int_value(token)
                    tries = [t for t in ("1", str(v // 2) if v and v > 2 else None) if t and t != token]
                out += [(i, k, t) for t in tries]
        # Images first (a texture shrinks only once its images are patterns),
        # then everything else.
        out.sort(key=lambda s: 0 if self.script.items[s[0]].kinds[s[1]] == "m" else 1)
        return out

    def simplify(self):
        self.phase = "simpler values"
        changed = False
        failed = set()
        while not self.expired():
            todo, taken = [], set()
            for site in self.sites():
                if site in failed or site[:2] in taken:
                    continue
                taken.add(site[:2])
                todo.append(site)
                if len(todo) == self.opts.jobs:
                    break
            if not todo:
                break
            states = []
            for i, k, t in todo:
                s = self.best.copy()
                s.args[i] = list(s.args[i])
                s.args[i][k] = t
                states.append(s)
            results = self.test_many(states)
            good = [site for site, r in zip(todo, results) if r]
            failed.update(site for site, r in zip(todo, results) if not r)
            if not good:
                continue
            if len(good) > 1:
                s = self.best.copy()
                for i, k, t in good:
                    s.args[i] = list(s.args[i])
                    s.args[i][k] = t
                if self.test_many([s])[0]:
                    self.accept(s)
                    changed = True
                    continue
            self.accept(states[todo.index(good[0])])
            changed = True
        return changed

    def reduce(self):
        while not self.expired():
            changed = False
            for level in ("frames", "batches", "lines", "vertices"):
                if self.expired():
                    break
                changed |= self.ddmin(self.units(level), level)
            if not changed:
                break
        if not self.expired() and self.simplify():
            for level in ("lines", "vertices"):
                self.ddmin(self.units(level), level)
        return self.best


def chunks_kept(chunks, state):
    out = []
    for c in chunks:
        c = [u for u in c if any(state.kept[i] for i in u)]
        if c:
            out.append(c)
    return out


# ------------------------------------------------------------------ command line
class Options:
    pass


VALUED = ("--plugin", "--out", "--stderr", "--host", "--framediff", "--tolerance", "--seconds",
          "--jobs", "--status", "--timeout")


def number(flag, value, low, high):
    if value is None or not re.match(r"^[0-9]+$", value) or not low <= int(value) <= high:
        raise UsageError("%s needs a whole number from %d to %d" % (flag, low, high))
    return int(value)


def take_value(o, a, v):
    """One option that takes a value."""
    if a == "--plugin":
        if not v:
            raise UsageError("--plugin needs a DLL (an empty name is refused)")
        o.plugins.append(v)
    elif a == "--stderr":
        try:
            o.stderr = re.compile(v)
        except re.error as e:
            raise UsageError("--stderr: not a regular expression: %s" % e)
    elif a == "--out":
        o.out = v
    elif a in ("--host", "--framediff"):
        # Candidates play from a folder of their own.
        setattr(o, a[2:], os.path.abspath(v))
    elif a == "--tolerance":
        o.tolerance = number(a, v, 0, 255)
    elif a == "--seconds":
        o.seconds = number(a, v, 1, 7 * 24 * 3600)
    elif a == "--jobs":
        o.jobs = number(a, v, 1, 256)
    elif a == "--status":
        o.status = number(a, v, 1, 255)
    elif a == "--timeout":
        o.timeout = number(a, v, 1, 86400)


def read_words(argv):
    o = Options()
    o.plugins, o.tolerance, o.out, o.seconds = [], 0, None, DEFAULT_SECONDS
    o.jobs, o.status, o.stderr, o.input = os.cpu_count() or 2, None, None, None
    o.host = o.framediff = o.timeout = None
    o.validate = o.help = False
    k = 0
    while k < len(argv):
        a = argv[k]
        v = argv[k + 1] if k + 1 < len(argv) else None
        if a in VALUED:
            if v is None:
                raise UsageError("%s needs a value" % a)
            take_value(o, a, v)
            k += 2
            continue
        if a == "--validate":
            o.validate = True
        elif a in ("-h", "--help"):
            o.help = True
        elif a.startswith("-") and a != "-":
            raise UsageError("unknown option %s" % a)
        elif o.input is not None:
            raise UsageError("one script at a time")
        else:
            o.input = a
        k += 1
    return o


def check_paths(o):
    """The input (a folder names its one script), the plug-ins and --out."""
    if os.path.isdir(o.input):
        found = [f for f in sorted(os.listdir(o.input)) if f.endswith(".vxs")]
        if "capture.vxs" in found:
            found = ["capture.vxs"]
        if len(found) != 1:
            raise UsageError("%s is a folder with %s call scripts; name the script" %
                             (o.input, len(found) or "no"))
        o.input = os.path.join(o.input, found[0])
    if not os.path.isfile(o.input):
        raise UsageError("no script %s" % o.input)
    for p in o.plugins:
        if not os.path.isfile(p):
            raise UsageError("no plug-in %s" % p)
    if o.out is None:
        base = o.input[:-4] if o.input.endswith(".vxs") else o.input
        o.out = base + ".min.vxs"
    if os.path.isdir(o.out):
        raise UsageError("--out %s is a folder; name a file" % o.out)
    outdir = os.path.dirname(os.path.abspath(o.out))
    if not os.path.isdir(outdir):
        raise UsageError("no folder %s for the reduced script" % outdir)
    if not os.access(outdir, os.W_OK):
        raise UsageError("cannot write in %s; name another --out" % outdir)
    if os.path.exists(o.out) and os.path.samefile(o.out, o.input):
        raise UsageError("--out names the input; the input is never written")


def parse_args(argv):
    o = read_words(argv)
    if o.help:
        return o
    if o.input is None or not o.plugins:
        raise UsageError("")
    if len(o.plugins) > 2:
        raise UsageError("at most two --plugin")
    o.by_status = len(o.plugins) == 1 or o.status is not None or o.stderr is not None
    if o.by_status and o.tolerance:
        raise UsageError("--tolerance compares the frames of two plug-ins; it does not go with "
                         "one plug-in, --status or --stderr")
    check_paths(o)
    return o


def read_input(o, player, workdir):
    """The input's script as the host reads it: a capture is converted by
    the host.  Lines that the host refuses stay only when the deciding test
    is that status (2)."""
    script, errors, err = player.dump(o.input, os.path.join(workdir, "input-text"))
    if errors and o.status != 2:
        raise BadInput("%s is not a script that plays (give --status 2 to reduce to the line at "
                       "fault): %s" % (o.input, err.strip()[-500:]))
    return script


def write_atomic(path, text):
    """The file whole or not at all, and no temporary file left either way
    (a full disk, an interruption)."""
    tmp = "%s.%d.tmp" % (path, os.getpid())
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise Failure("cannot write %s: %s" % (path, e.strerror or e)) from e
        raise


def final_text(state, o, header):
    """The script as it goes to FILE: PNG images by their path from there."""
    outdir = os.path.dirname(os.path.abspath(o.out))

    def image(token):
        if not token.startswith("@png"):
            return token
        path = state.script.images[token]
        rel = os.path.relpath(path, outdir)
        if re.search(r"\s", rel):
            stem = os.path.splitext(os.path.basename(o.out))[0]
            rel = "%s-%s.png" % (stem, token[1:])
            shutil.copyfile(path, os.path.join(outdir, rel))
        return rel
    return header + state.text(image)


def check_input(o, player, script, workdir):
    """The input has to show it; its play time sets how long a candidate
    may take before it counts as hung.  The deciding test in words."""
    t0 = time.monotonic()
    if o.by_status and o.status is None:
        status, _, err = player.play(text_of(script, player), o.plugins[-1],
                                     os.path.join(workdir, "input-status"), timeout=600)
        if status == 0 and not o.stderr:
            raise Failure("the input plays through %s with status 0: nothing to reduce "
                          "(give a second --plugin to compare frames, or --stderr)" % o.plugins[-1])
        if status in (2, 64, "timeout"):
            raise Failure("the input does not play through %s (status %s): %s" % (
                o.plugins[-1], status, err.strip()[-500:]))
        o.status = status
    ok, seen, err = player.verdict(text_of(script, player), os.path.join(workdir, "input"))
    player.timeout = max(20, 10 * (time.monotonic() - t0))
    if player.overtime:
        raise Failure("the budget of %d s ran out while the input played; give more --seconds" %
                      o.seconds)
    if not ok:
        raise Failure("the input does not show it: %s%s" % (
            seen, (": " + err.strip()[-500:]) if err and err.strip() else ""))
    if o.by_status:
        return "the host ends with status %s%s%s" % (
            o.status, " and prints a line matching %r" % o.stderr.pattern if o.stderr else "",
            " through B, and with status 0 through A" if len(o.plugins) == 2 else "")
    return "frames differ between A and B beyond tolerance %d" % o.tolerance


class Run:
    """One reduction: its folder of candidates, the player, the search, and
    the budget, which counts from the start and stops every play in flight
    when it runs out."""

    def __init__(self, o):
        self.o = o
        self.started = time.monotonic()
        o.deadline = self.started + o.seconds
        self.workdir = tempfile.mkdtemp(prefix="vxreduce-")
        # Gone on every way out, an unforeseen one too.
        atexit.register(shutil.rmtree, self.workdir, True)
        self.player = Player(o, self.workdir)
        self.reducer = None
        self.stop = threading.Event()
        self.interrupted = False
        self.start_lines = self.start_bytes = 0

    def watch(self):
        """Progress every two seconds; at the deadline the plays in flight
        are stopped, so that the budget holds on a large script too."""
        shown = time.monotonic()
        while not self.stop.wait(max(0.05, min(2.0, self.o.deadline - time.monotonic()))):
            if time.monotonic() >= self.o.deadline and not self.player.overtime:
                self.player.overrun()
            r = self.reducer
            if time.monotonic() - shown < 2.0:
                continue
            shown = time.monotonic()
            if r:
                t = r.text(r.best)
                say("%d lines, %d bytes, %d candidates tried (%d from the cache), %.0f s, %s" % (
                    t.count("\n"), len(t), self.player.tried, self.player.hits,
                    time.monotonic() - self.started, r.phase))

    def search(self):
        o, player = self.o, self.player
        script = read_input(o, player, self.workdir)
        text = text_of(script, player)
        self.start_lines, self.start_bytes = text.count("\n"), len(text.encode("utf-8"))
        os.makedirs(os.path.join(self.workdir, "img"))
        for token, path in script.images.items():
            if not os.path.isfile(path):
                raise BadInput("%s: no image %s" % (o.input, path))
            shutil.copyfile(path, os.path.join(self.workdir, "img", token[1:] + ".png"))
        header = "# reduced by ./run reduce from %s\n" % os.path.basename(o.input)
        o.write_best = lambda state: write_atomic(o.out, final_text(state, o, header))
        say("playing %s through %s" % (o.input, " and ".join(o.plugins)))
        test = check_input(o, player, script, self.workdir)
        say("deciding test: %s; %d jobs, at most %d s" % (test, o.jobs, o.seconds))
        self.reducer = Reducer(o, script, player)
        o.write_best(self.reducer.best)
        return self.reducer.reduce()

    def finish(self, best):
        o, reducer = self.o, self.reducer
        o.write_best(best)
        end_text = reducer.text(best)
        say("%s: %d lines, %d bytes -> %d lines, %d bytes (%d call%s), %d candidates tried "
            "(%d from the cache) in %.1f s%s" % (
                o.out, self.start_lines, self.start_bytes, end_text.count("\n"), len(end_text),
                best.calls(), "" if best.calls() == 1 else "s", self.player.tried,
                self.player.hits, time.monotonic() - self.started,
                ", interrupted: the best so far" if self.interrupted else
                (", budget of %d s used up: the best so far" % o.seconds if reducer.expired() else "")))
        return end_text


def main(argv):
    try:
        o = parse_args(argv)
    except UsageError as e:
        if str(e):
            say(str(e))
        sys.stderr.write(USAGE + "\n")
        return 64
    if o.help:
        sys.stderr.write(USAGE + "\n" + STATUSES + "\n")
        return 0
    if o.validate:
        return 0
    if not o.host or not o.framediff:
        say("--host and --framediff name the stand-in host and framediff (./run reduce gives them)")
        return 64

    run = Run(o)
    # The status of an interrupted run is 128 and the signal's number.
    run.signal = signal.SIGINT

    def on_signal(signum, frame):
        run.signal = signum
        raise KeyboardInterrupt
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    threading.Thread(target=run.watch, daemon=True).start()
    try:
        best = run.search()
    except KeyboardInterrupt:
        run.interrupted = True
        run.player.stop()
        best = run.reducer.best if run.reducer else None
    except (Failure, BadInput, OSError) as e:
        run.stop.set()
        run.player.stop()
        say(str(e))
        shutil.rmtree(run.workdir, ignore_errors=True)
        return 2 if isinstance(e, BadInput) else 1
    try:
        status = conclude(run, best)
        return 128 + run.signal if status == 130 else status
    except KeyboardInterrupt:
        run.player.stop()
        return 128 + run.signal
    except (Failure, OSError) as e:
        run.player.stop()
        say(str(e))
        return 1
    finally:
        run.stop.set()
        shutil.rmtree(run.workdir, ignore_errors=True)


def conclude(run, best):
    """The best script written, and how to keep it as a test."""
    o = run.o
    if run.reducer:
        run.reducer.pool.shutdown(wait=True, cancel_futures=True)
    if best is None:
        say("interrupted before anything was reduced; nothing written")
        return 130
    end_text = run.finish(best)
    if run.interrupted:
        return 130
    # The frames of the result again, for the user to look at, while the
    # budget lasts (a few seconds past it at most).
    left = o.deadline - time.monotonic()
    check = None
    if left > 0:
        run.player.timeout = max(5, min(run.player.timeout, left + 5))
        check = show_frames(o, run.player, end_text, run.workdir)
    else:
        say("the budget is used up, so the result is not played again; ./run compare or "
            "./run play shows its frames")
    advise(o, best, check)
    return 0


def advise(o, best, check):
    name = re.sub(r"[^A-Za-z0-9_-]", "-", os.path.basename(o.out)[:-4] if o.out.endswith(".vxs")
                  else os.path.basename(o.out))
    # A scene is checked by the frames it writes, and a script reduced from
    # a crash may have none.
    frameless = not any(best.kept[i] and best.script.items[i].kind == "capture"
                        for i in range(len(best.kept)))
    if check:
        # A's colour at a pixel where B differs: the script then checks
        # itself on any build.
        print("to add it as a regression test: cp %s scenes/%s.vxs and add the line '%s' "
              "after its line '%s'; or write its reference frames from the fixed plug-in with "
              "VX_UPDATE_REFS=1 ./run test (look at tests/scenes-ref/%s-*.png before committing)" % (
                  o.out, name, check[1], check[0], name))
    else:
        print("to add it as a regression test: cp %s scenes/%s.vxs%s, then VX_UPDATE_REFS=1 ./run test "
              "writes the frames of the fixed plug-in to tests/scenes-ref/%s-*.png "
              "(look at them before committing)" % (
                  o.out, name, " and end it with a line 'capture %s'" % name
                  if frameless else "", name))


def text_of(script, player):
    return State(script, [True] * len(script.items),
                 [list(it.args) for it in script.items]).close().text(player.image_token)


def expect_pixel(framea, frameb, tolerance):
    """A pixel where B differs from A beyond the tolerance, as deep inside an
    area of one colour in A that differs throughout as there is (so that a
    probe there does not sit on an edge), and A's colour there:
    (x, y, "RRGGBB").  The frames are (width, height, rows) as the host's
    --pixels gives them."""
    wa, ha, a = framea
    wb, hb, b = frameb
    if (wa, ha) != (wb, hb):
        return None

    def differs(x, y):
        return max(abs(p - q) for p, q in zip(a[y][3 * x:3 * x + 3], b[y][3 * x:3 * x + 3])) > tolerance

    def depth(x, y, colour):
        # The largest r (up to 8) for which the square of side 2r+1 around
        # the pixel is all A's colour and all differs.
        for r in range(1, 9):
            if x - r < 0 or y - r < 0 or x + r >= wa or y + r >= ha:
                return r - 1
            ring = [(x + d, y - r) for d in range(-r, r + 1)] + [(x + d, y + r) for d in range(-r, r + 1)] + \
                   [(x - r, y + d) for d in range(-r + 1, r)] + [(x + r, y + d) for d in range(-r + 1, r)]
            if any(a[v][3 * u:3 * u + 3] != colour or not differs(u, v) for u, v in ring):
                return r - 1
        return 8

    def search(step):
        best = None
        for y in range(0, ha, step):
            for x in range(0, wa, step):
                if not differs(x, y):
                    continue
                colour = a[y][3 * x:3 * x + 3]
                score = depth(x, y, colour)
                if best is None or score > best[0]:
                    best = (score, x, y, colour.hex())
                    if score == 8:
                        return best
        return best

    # Every second pixel each way is enough to find the middle of an area,
    # and keeps a frame that differs all over quick.  A difference one
    # pixel wide (a line drawn in one frame only) can lie between those
    # samples, so without a find there every pixel is looked at.
    best = search(2) or search(1)
    return best[1:] if best else None


def show_frames(o, player, text, workdir):
    """The reduced script's frame from A and from B, and their diff image."""
    base = os.path.join(workdir, "final")
    diffdir = os.path.join(workdir, "final-diff")
    os.makedirs(diffdir)
    ok, seen, err = player.verdict(text, base, diffdir)
    stem = o.out[:-4] if o.out.endswith(".vxs") else o.out
    if not ok:
        say("warning: the reduced script did not decide when played again (%s)" % seen)
    if o.by_status:
        last = [l for l in err.splitlines() if l.strip()]
        say("through %s: %s%s" % (o.plugins[-1], seen, (", " + last[-1]) if last else ""))
    frames = sorted(f for f in os.listdir(base + "-a") if f.endswith(".png")) \
        if os.path.isdir(base + "-a") else []
    pick = None
    if not o.by_status:
        diffs = sorted(f[5:] for f in os.listdir(diffdir) if f.startswith("diff-"))
        other = sorted(f for f in os.listdir(base + "-b") if f.endswith(".png")) \
            if os.path.isdir(base + "-b") else []
        pick = diffs[0] if diffs else next(iter(sorted(set(frames) ^ set(other))), None)
    elif frames:
        pick = frames[-1]
    if not pick:
        return
    for side, src in (("a", base + "-a"), ("b", base + "-b"), ("diff", diffdir)):
        path = os.path.join(src, ("diff-" if side == "diff" else "") + pick)
        if os.path.isfile(path):
            shutil.copyfile(path, "%s-%s.png" % (stem, side))
            print("%s frame %s: %s-%s.png" % ({"a": "A's", "b": "B's", "diff": "the diff of the"}[side],
                                               pick, stem, side))
    if not o.by_status:
        for line in seen.splitlines():
            if line.startswith(pick):
                print(line.strip())
        # A read-back that differs can carry its own check.
        captures = [l.split()[1] for l in text.splitlines() if l.startswith("capture ")]
        if pick[:-4] in captures and os.path.isfile(os.path.join(base + "-b", pick)):
            try:
                found = expect_pixel(player.pixels(os.path.join(base + "-a", pick)),
                                     player.pixels(os.path.join(base + "-b", pick)), o.tolerance)
            except (ValueError, OSError, KeyboardInterrupt):
                found = None
            if found:
                return "capture %s" % pick[:-4], "expect %d %d %s" % found
    return None


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
