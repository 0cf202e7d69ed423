"""The page of ./run inspect in headless chromium, driven over WebDriver as a
person would use it: keys, the slider, clicks on pixels.  Frames shown are
saved from the page's own canvas as PNG files for valdorix-framediff to
hold against the host's read-backs; nothing here decodes an image.

    browser.py single PAGE EXPORTS SCENE   one build of tests/wine/inspect/scene.vxs
    browser.py two PAGE                    the plug-in (A) and the faulty build (B)
    browser.py textures PAGE               tools/host/example.vxs
    browser.py rejected PAGE ALPHA         rejected.vxs: why batches left pixel 40,30 as it was
    browser.py depth PAGE HOST FOLDER      sloped.vxs: the depth shown against the host's read-back
                                           (HOST: valdorix-host.exe; its PNGs to FOLDER)
    browser.py link PAGE                   rejected.vxs opened by links to a frame, batch, pixel and zoom
    browser.py capture PAGE                a capture of scenes/blend.vxs
    browser.py retexture PAGE              a texture uploaded again, frame by frame and within one
    browser.py crash PAGE LINE             the faulty build crashing in batch 4, at LINE
    browser.py crash2 PAGE LINE            the same through both builds
    browser.py stateonly PAGE              B's third batch differs in state alone
    browser.py alphaonly PAGE ALPHA        B's third batch differs in alpha alone (ALPHA: yes
                                           if the surface has alpha bits, no if not)
    browser.py heatmap PAGE                the two builds' A - B at each step, against the
                                           frames the page shows and the scene's red quad
    browser.py zoom PAGE                   the two builds of the scene at 640x480 zoomed to 4x
                                           and 6x: clicks and the pointer at the PNG's pixels
    browser.py search PAGE                 rejected.vxs: finding calls by their text and names
    browser.py vertices PAGE SCENE         each batch's vertex table against the x_vx lines
                                           of SCENE
    browser.py copy PAGE FOLDER            the call scripts the page copies out at each step
                                           (FOLDER/upto-N.vxs, alone-N.vxs), and the frames it
                                           shows (FOLDER/shown/frameF-batchN.png)
    browser.py large PAGE EXPORTS N        a frame of N batches
    browser.py parts PAGE EXPORTS          a frame of 3000 textured batches read back in two parts
    browser.py figures PAGE N              what a page of N batches costs: the time until it
                                           can be stepped, the renderer's memory, steps' times
    browser.py layout PAGE X,Y             at 1400x900 the frames, a clicked pixel's history and
                                           the batch list in view without scrolling, nothing
                                           overlapping
    browser.py strip PAGE FRAME FRAMES     a long script's strip at FRAME (of FRAMES), named
    browser.py exact PAGE EXPORTS MARKED   every frame read back batch by batch, at its end;
                                           MARKED: yes if the page must say that its batch
                                           images may differ from the play, no if not

Each failure is a line "FAIL: ..."; the exit status is 1 after any."""
import base64
import contextlib
import os
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

failures = 0


def fail(text):
    global failures
    failures += 1
    print("FAIL: " + text, flush=True)


def check(ok, text):
    if not ok:
        fail(text)
    return ok


def start(page, wait, size=(1400, 1000)):
    o = Options()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=%d,%d" % size,
              "--enable-precise-memory-info",
              # A profile of its own, beside the page's folder and not in it.
              "--user-data-dir=" + tempfile.mkdtemp(prefix="chromium-", dir=os.path.dirname(os.path.dirname(page.partition("#")[0])))):
        o.add_argument(a)
    o.binary_location = "/usr/bin/chromium"
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    address, _, fragment = page.partition("#")
    d.opened = time.time()
    d.get("file://" + os.path.abspath(address) + ("#" + fragment if fragment else ""))
    until = time.time() + wait
    while time.time() < until and not d.execute_script("return document.body.getAttribute('data-ready')"):
        time.sleep(0.1)
    check(d.execute_script("return document.body.getAttribute('data-ready')"),
          "the page did not get ready in %d s: %s" % (wait, d.find_element(By.ID, "status").text))
    return d


@contextlib.contextmanager
def opened(page, wait, size=(1400, 1000), console_first=True, console_last=True):
    """The page in a browser of its own (start), for the body of a with;
    the errors it raised looked at as it gets ready and after the body
    (console), and the browser closed however the body ends."""
    d = start(page, wait, size)
    try:
        if console_first:
            console(d)
        yield d
        if console_last:
            console(d)
    finally:
        d.quit()


def console(d):
    """Errors the page raised, or a file it could not load."""
    for entry in d.get_log("browser"):
        if entry["level"] == "SEVERE":
            fail("console: " + entry["message"])


def key(d, name, times=1):
    for _ in range(times):
        ActionChains(d).send_keys(name).perform()


def stepinfo(d):
    return d.find_element(By.ID, "stepinfo").text


def export(d, folder, name, build=0):
    """The frame canvas of one build, as the page shows it, to FOLDER/NAME.png."""
    uri = d.execute_script("return document.querySelectorAll('canvas.frame')[arguments[0]].toDataURL('image/png')",
                           build)
    with open(os.path.join(folder, name + ".png"), "wb") as f:
        f.write(base64.b64decode(uri.split(",", 1)[1]))


def click(d, x, y, build=0):
    """Clicks the middle of pixel (x, y) of a build's frame; the history rows."""
    canvas = d.find_elements(By.CSS_SELECTOR, "canvas.frame")[build]
    r = d.execute_script("var r = arguments[0].getBoundingClientRect(); return [r.width, r.height, arguments[0].width, arguments[0].height]",
                         canvas)
    zx, zy = r[0] / r[2], r[1] / r[3]
    # Offsets count from the middle of the element.
    ActionChains(d).move_to_element_with_offset(canvas, int((x + 0.5) * zx - r[0] / 2),
                                                 int((y + 0.5) * zy - r[1] / 2)).click().perform()
    title = d.find_element(By.ID, "historytitle").text
    check(title == "Pixel history of %d,%d" % (x, y), "clicked %d,%d, the page shows '%s'" % (x, y, title))
    return [(int(li.get_attribute("data-build")), int(li.get_attribute("data-batch")),
             li.get_attribute("data-before"), li.get_attribute("data-after"))
            for li in d.find_elements(By.CSS_SELECTOR, "#history li[data-batch]")]


def hover(d, x, y, build=0):
    """Rests the pointer on the middle of pixel (x, y) of a build's frame."""
    canvas = d.find_elements(By.CSS_SELECTOR, "canvas.frame")[build]
    r = d.execute_script("var r = arguments[0].getBoundingClientRect(); return [r.width, r.height, arguments[0].width, arguments[0].height]",
                         canvas)
    ActionChains(d).move_to_element_with_offset(canvas, int((x + 0.5) * r[0] / r[2] - r[0] / 2),
                                                int((y + 0.5) * r[1] / r[3] - r[1] / 2)).perform()


def staterow(d, name, what="values"):
    """A state row of the batch shown: its values (A's, and B's with two
    builds), the call that set it ("setby") or whether it is marked as
    changed since the batch before ("changed")."""
    for tr in d.find_elements(By.CSS_SELECTOR, "#batch tr"):
        cells = tr.find_elements(By.CSS_SELECTOR, "th, td")
        if cells and cells[0].tag_name == "th" and cells[0].text == name:
            if what == "changed":
                return "changed" in (tr.get_attribute("class") or "").split()
            if what == "setby":
                return cells[-1].text
            if what == "disagrees":
                return "disagrees" in (tr.get_attribute("class") or "").split()
            return [c.text for c in cells[1:-1]]
    return None


def single(page, exports, scene, hasalpha="yes"):
    with opened(page, 30) as d:
        check(d.execute_script("return document.body.getAttribute('data-ready')") == "2",
              "one build: not the last frame (2) in detail")
        # From the frame before the first batch to the last, with the keys.
        key(d, Keys.HOME)
        for n in range(5):
            want = "before the first batch (0 of 4)" if n == 0 else "after batch %d of 4" % n
            check(stepinfo(d) == want, "step %d: '%s', not '%s'" % (n, stepinfo(d), want))
            export(d, exports, "after-%d" % n)
            if n == 3:
                # The batch drew with the fog that x_fog set before it, and
                # the calls since batch 2 name that line.
                check(staterow(d, "fog") == ["on"], "batch 3's fog: %s" % staterow(d, "fog"))
                line = [i + 1 for i, t in enumerate(open(scene)) if t.startswith("x_fog")][0]
                calls = d.find_element(By.CSS_SELECTOR, "#batch .calls").text
                check("%d: x_fog X_FOG_LINEAR 2 12 0 0 0" % line in calls, "batch 3's calls: %s" % calls)
            if n == 4:
                check(staterow(d, "fog") == ["off"], "batch 4's fog: %s" % staterow(d, "fog"))
            key(d, Keys.ARROW_RIGHT)
        key(d, Keys.ARROW_RIGHT)
        check(stepinfo(d) == "after batch 4 of 4", "a step past the last batch: '%s'" % stepinfo(d))
        # The batches that drew on each pixel, as the scene lays them out;
        # batch 3 is magenta in this build.
        for x, y, want in [(30, 30, [(1, "000000", "0000ff"), (3, "0000ff", "ff00ff")]),
                           (50, 5, [(2, "000000", "00ff00")]),
                           (5, 56, [(1, "000000", "0000ff"), (4, "0000ff", "ffff00")]),
                           (45, 40, [(2, "000000", "00ff00"), (3, "00ff00", "ff00ff")])]:
            got = [h[1:] for h in click(d, x, y)]
            check(got == want, "history of %d,%d: %s, not %s" % (x, y, got, want))
        # A row of the history steps to its batch.
        d.find_elements(By.CSS_SELECTOR, "#history li[data-batch]")[0].click()
        check(stepinfo(d) == "after batch 2 of 4", "a history row: '%s'" % stepinfo(d))
        # The value under the pointer, at the image's coordinates, after
        # the batch shown.
        for keyname, x, y, want in [(Keys.END, 30, 30, "30,30: rgba 255 0 255 255, depth 0.505051"),
                                    (Keys.END, 5, 56, "5,56: rgba 255 255 0 255, depth 0.505051"),
                                    (Keys.END, 79, 0, "79,0: rgba 0 255 0 255, depth 0.505051"),
                                    # (The clear's alpha 0 reads back as 255 where the
                                    # surface has no alpha bits: a 16-bit screen.)
                                    (Keys.HOME, 30, 30, "30,30: rgba 0 0 0 %d, depth 1.000000"
                                     % (0 if hasalpha == "yes" else 255))]:
            key(d, keyname)
            hover(d, x, y)
            got = d.find_element(By.ID, "pointer").text
            check(got == want, "under the pointer at %d,%d: '%s', not '%s'" % (x, y, got, want))


def two(page):
    with opened(page, 30) as d:
        check(d.execute_script("return document.body.getAttribute('data-ready')") == "2",
              "two builds: not frame 2, the first that differs")
        marked = d.find_element(By.ID, "firstdiff")
        check(marked.get_attribute("data-batch") == "3",
              "the first batch that differs: %s (%s)" % (marked.get_attribute("data-batch"), marked.text))
        differs = [li.get_attribute("data-batch") for li in d.find_elements(By.CSS_SELECTOR, "#batches li.differs")]
        check(differs == ["3"], "batches marked as differing: %s" % differs)
        check(stepinfo(d) == "after batch 3 of 4", "the page opens at the batch that differs: '%s'" % stepinfo(d))
        frames = {f.get_attribute("data-frame"): "differs" in f.get_attribute("class").split()
                  for f in d.find_elements(By.CSS_SELECTOR, "#strip figure")}
        check(frames == {"1": False, "2": True}, "frames marked as differing: %s" % frames)
        note = d.find_element(By.ID, "stripnote").text
        check(note == "1 frame differs, the first is 2.", "the strip's note: '%s'" % note)
        check(len(d.find_elements(By.CSS_SELECTOR, "canvas.frame")) == 2, "not two frames side by side")
        got = click(d, 30, 30)
        want = [(0, 1, "000000", "0000ff"), (0, 3, "0000ff", "ff0000"),
                (1, 1, "000000", "0000ff"), (1, 3, "0000ff", "ff00ff")]
        check(got == want, "history of 30,30 in both builds: %s, not %s" % (got, want))


def textures(page):
    """tools/host/example.vxs: one 64x64 checker of 8-texel squares with 7
    levels, bound on unit 0 for the second batch."""
    with opened(page, 30) as d:
        boxes = d.find_elements(By.CSS_SELECTOR, "#textures .texture")
        check(len(boxes) == 1, "textures listed: %d, not 1" % len(boxes))
        if not boxes:
            return
        title = boxes[0].find_element(By.TAG_NAME, "h3").text
        check(title == "texture board, bound on unit 0: batch 2", "the texture's title: '%s'" % title)
        sizes = [c.text for c in boxes[0].find_elements(By.TAG_NAME, "figcaption")]
        want = ["level %d: %dx%d" % (k, 64 >> k, 64 >> k) for k in range(7)]
        check(sizes == want, "its levels: %s" % sizes)
        # Texels of level 0 as the page holds them: the two colours of the
        # checker, a square apart.
        texels = d.execute_script("""
            var img = document.querySelector('#textures img'), c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            var g = c.getContext('2d'); g.drawImage(img, 0, 0);
            function at(x, y) { var p = g.getImageData(x, y, 1, 1).data;
                return [p[0], p[1], p[2]].map(function (v) { return (256 + v).toString(16).slice(1); }).join(''); }
            return [at(1, 1), at(9, 1), at(9, 9)];""")
        check(sorted(texels[:2]) == ["2040c0", "ffffff"] and texels[2] == texels[0],
              "level 0's texels: %s" % texels)
        key(d, Keys.END)
        check(staterow(d, "texturing") == ["on"], "batch 2, unit 0's texturing: %s" % staterow(d, "texturing"))
        check(staterow(d, "texture", "changed") is True and staterow(d, "depth test", "changed") is False,
              "batch 2: the texture row not marked as changed, or the depth test row marked")
        check(staterow(d, "texture", "setby") == "line 29: x_texture board",
              "batch 2's texture set by: '%s'" % staterow(d, "texture", "setby"))
        check(staterow(d, "environment", "setby") == "line 30: x_procombine X_COMB_MODULATE X_COMB_MODULATE",
              "batch 2's environment set by: '%s'" % staterow(d, "environment", "setby"))
        check(staterow(d, "texture") == ["board (64x64)"], "batch 2, unit 0's texture: %s" % staterow(d, "texture"))
        check(staterow(d, "filters (min, mag)") == ["GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR"],
              "batch 2, unit 0's filters: %s" % staterow(d, "filters (min, mag)"))
        key(d, Keys.ARROW_LEFT)
        check(staterow(d, "fog") == ["on"], "batch 1's fog: %s" % staterow(d, "fog"))
        check(staterow(d, "mode", "setby") == "line 20: x_fog X_FOG_LINEAR 2 12 0.1 0.1 0.15",
              "batch 1's fog set by: '%s'" % staterow(d, "mode", "setby"))
        check(staterow(d, "texture") == ["off"], "batch 1, texturing off: %s" % staterow(d, "texture"))


def choose(d, n):
    """Frame N from the strip, until the page has it ready."""
    d.find_element(By.CSS_SELECTOR, '#strip figure[data-frame="%d"]' % n).click()
    until = time.time() + 30
    while time.time() < until and d.execute_script("return document.body.getAttribute('data-ready')") != str(n):
        time.sleep(0.05)
    check(d.execute_script("return document.body.getAttribute('data-ready')") == str(n), "frame %d did not open" % n)


def texture_reads(d):
    """The textures panel: each read's title and its first texel."""
    return [tuple(g) for g in d.execute_script("""
                return Array.prototype.map.call(document.querySelectorAll('#textures .texture'), function (b) {
                  var img = b.querySelector('img'), c = document.createElement('canvas');
                  c.width = img.naturalWidth; c.height = img.naturalHeight;
                  var g = c.getContext('2d'); g.drawImage(img, 0, 0);
                  var p = g.getImageData(0, 0, 1, 1).data;
                  return [b.querySelector('h3').textContent,
                          [p[0], p[1], p[2]].map(function (v) { return (256 + v).toString(16).slice(1); }).join('')];
                });""")]


def parts(page, exports):
    """A frame of 3000 textured batches, read back by two plays of 1500
    each, its texture uploaded again after batch 1000: the page tells it as
    one play would, to the last batch."""
    with opened(page, 60) as d:
        check(stepinfo(d) == "after batch 3000 of 3000", "parts: '%s'" % stepinfo(d))
        want = [("texture t (upload 1 of 2 in this frame), bound on unit 0: batches 1-1000", "ff0000"),
                ("texture t (upload 2 of 2 in this frame), bound on unit 0: batches 1001-3000", "00ff00")]
        got = texture_reads(d)
        check(got == want, "parts: the textures: %s, not %s" % (got, want))
        export(d, exports, "final")
        # The first batch of the second play's share, and the one before:
        # the same state, set by the same calls.
        rows = []
        for n in (1500, 1501):
            d.execute_script("vxpage.go(arguments[0])", n)
            rows.append((stepinfo(d), staterow(d, "texture"), staterow(d, "texture", "setby"),
                         staterow(d, "depth test"), staterow(d, "depth test", "setby")))
        check(rows[0][0] == "after batch 1500 of 3000" and rows[1][0] == "after batch 1501 of 3000" and
              rows[0][1] == rows[1][1] == ["t (8x8)"] and rows[0][2:] == rows[1][2:] and rows[0][3] == ["on"],
              "parts: batches 1500 and 1501: %s" % rows)


def retexture(page):
    """A texture uploaded in each frame of three, and again before frame 3's
    second batch; frames 2..3 inspected: each batch's texture as it stood."""
    with opened(page, 30) as d:
        want = {2: [("texture t, bound on unit 0: batch 1", "00ff00")],
                3: [("texture t (upload 1 of 2 in this frame), bound on unit 0: batch 1", "0000ff"),
                    ("texture t (upload 2 of 2 in this frame), bound on unit 0: batch 2", "ffff00")]}
        for n in (2, 3):
            choose(d, n)
            got = texture_reads(d)
            check(got == want[n], "frame %d's textures: %s, not %s" % (n, got, want[n]))


def capture(page):
    """The capture of scenes/blend.vxs: its calls, primitives and state read
    with the names of include/valdorix.h."""
    with opened(page, 30) as d:
        rows = [li.text for li in d.find_elements(By.CSS_SELECTOR, "#batches li[data-batch]")][1:]
        check(rows and all(" X_QUADS " in r for r in rows), "a capture's batch rows: %s" % rows[:3])
        check(rows and rows[0].startswith("1 X_QUADS "), "a capture's first batch: %s" % rows[:1])
        found = None
        for n in range(1, len(rows) + 1):
            d.execute_script("vxpage.go(arguments[0])", n)
            calls = d.find_element(By.CSS_SELECTOR, "#batch .calls").text
            if "x_blend X_BLEND_OWNALPHA X_BLEND_INVOTHERALPHA" in calls:
                found = n
                break
        check(found, "no batch of the capture names x_blend X_BLEND_OWNALPHA X_BLEND_INVOTHERALPHA")
        # A search finds it first, by the names the capture's calls read with.
        got = find(d, "x_blend X_BLEND_OWNALPHA X_BLEND_INVOTHERALPHA")
        check(got[0][:1] == [found], "a capture, search: batches %s, not first %s" % (got[0], found))
        d.execute_script("vxpage.go(arguments[0])", found)
        if found:
            by = staterow(d, "blend factors", "setby")
            check(by.endswith(": x_blend X_BLEND_OWNALPHA X_BLEND_INVOTHERALPHA"), "blend factors set by '%s'" % by)
            check(staterow(d, "blend factors") == ["GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA"],
                  "blend factors: %s" % staterow(d, "blend factors"))


def rejected(page, hasalpha):
    """tests/wine/inspect/rejected.vxs: the history of pixel 40,30 names
    every batch that covered it, and why the ones that changed nothing did
    not."""
    with opened(page, 30) as d:
        click(d, 40, 30)
        rows = [(int(li.get_attribute("data-batch")), li.get_attribute("data-changed"), li.get_attribute("data-covered"),
                 li.get_attribute("data-before"), li.get_attribute("data-after"), int(li.get_attribute("data-alpha-before")),
                 int(li.get_attribute("data-alpha-after")), li.get_attribute("data-why"))
                for li in d.find_elements(By.CSS_SELECTOR, "#history li[data-batch]")]
        check([r[0] for r in rows] == [1, 2, 3, 4, 5], "rejected: the batches at 40,30: %s" % rows)
        if len(rows) == 5:
            check(rows[0][1:5] == ("true", "true", "000000", "ff0000"), "rejected: batch 1 drew red: %s" % (rows[0],))
            check(rows[1][1] == "false" and rows[1][2] == "true" and rows[1][7].startswith("the depth test failed: fragment depth ")
                  and " GL_LESS stored " in rows[1][7], "rejected: batch 2: %s" % (rows[1],))
            check(rows[2][1] == "false" and rows[2][7] == "the alpha test failed: alpha 0.251 GL_GREATER 0.5 is false",
                  "rejected: batch 3: %s" % (rows[2],))
            check(rows[3][1] == "true" and rows[3][3] == rows[3][4] == "ff0000" and
                  (abs(rows[3][6] - 128) <= 1 and rows[3][5] == 255 if hasalpha == "yes" else True),
                  "rejected: batch 4, alpha only (and depth): %s" % (rows[3],))
            check(rows[4][1] == "false" and rows[4][7] == "blending (GL_ZERO, GL_ONE) left it equal",
                  "rejected: batch 5: %s" % (rows[4],))
        # Depth as a picture: after batch 1 the quad (z = 2 of 1..100) darker
        # than the cleared far plane around it.
        d.execute_script("vxpage.go(1)")
        d.find_element(By.ID, "showdepth").click()
        grey = d.execute_script("""
            var c = document.querySelector('canvas.frame').getContext('2d');
            return [c.getImageData(40, 30, 1, 1).data[0], c.getImageData(2, 2, 1, 1).data[0]];""")
        check(grey[0] < grey[1] and grey[1] == 255, "rejected: depth shown after batch 1 at 40,30 and 2,2: %s" % grey)
        d.find_element(By.ID, "showdepth").click()
        text = d.find_element(By.CSS_SELECTOR, '#history li[data-batch="2"]').text
        check("covered it, changed nothing" in text and " z " in text, "rejected: batch 2's line: '%s'" % text)


def link_done(d):
    """Waits (30 s at most) until the page has opened what its link names."""
    until = time.time() + 30
    while time.time() < until and d.execute_script("return document.body.getAttribute('data-link')") != "done":
        time.sleep(0.05)


def link(page):
    """rejected.vxs through index.html#frame=1&batch=3&pixel=40,30 (and a
    zoom): the frame after batch 3, the pixel's history, the zoom with that
    pixel in the middle of the view; stepping and zooming keep the address.
    A zoom that is none of the page's levels opens at the fit."""
    # fragment | history | zoom shown | the pixel in the middle of the view
    # (x.5: the point between pixels) | the address after a step and after
    # a zoom out
    for fragment, title, zoom, middle, stepped, out in [
            ("frame=1&batch=3&pixel=40,30", "Pixel history of 40,30", None, None,
             "#frame=1&batch=4&pixel=40,30", None),
            ("frame=1&batch=3&pixel=52,37&zoom=16", "Pixel history of 52,37", "zoom 16x", [52, 37],
             "#frame=1&batch=4&pixel=52,37&zoom=16", "#frame=1&batch=4&pixel=52,37&zoom=12"),
            ("frame=1&batch=3&pixel=25,21&zoom=12", "Pixel history of 25,21", "zoom 12x", [25, 21],
             "#frame=1&batch=4&pixel=25,21&zoom=12", "#frame=1&batch=4&pixel=25,21&zoom=8"),
            ("frame=1&batch=3&zoom=16", "", "zoom 16x", [39.5, 29.5], "#frame=1&batch=4&zoom=16", "#frame=1&batch=4&zoom=12"),
            ("frame=1&batch=3&zoom=5", "", None, None, "#frame=1&batch=4", None),
            ("frame=1&batch=3&zoom=x4", "", None, None, "#frame=1&batch=4", None),
            ("frame=1&batch=3&zoom=0", "", None, None, "#frame=1&batch=4", None)]:
        with opened(page + "#" + fragment, 30, console_first=False) as d:
            link_done(d)
            console(d)
            check(stepinfo(d) == "after batch 3 of 5", "link %s: '%s'" % (fragment, stepinfo(d)))
            got = d.find_element(By.ID, "historytitle").text
            check(got == (title or "Pixel history"),
                  "link %s: the history is '%s'" % (fragment, got))
            info = d.find_element(By.ID, "zoominfo").text
            check(info == zoom if zoom else info.startswith("zoom to fit ("), "link %s: '%s'" % (fragment, info))
            if middle:
                # The view scrolls, and its middle is at the pixel.
                at = d.execute_script("""
                    var c = document.querySelector('canvas.frame'), s = c.parentNode, r = c.getBoundingClientRect();
                    var b = s.getBoundingClientRect(), x = b.left + s.clientWidth / 2, y = b.top + s.clientHeight / 2;
                    return [s.scrollWidth > s.clientWidth && s.scrollHeight > s.clientHeight,
                            (x - r.left) * c.width / r.width - 0.5, (y - r.top) * c.height / r.height - 0.5];""")
                check(at[0] and all(abs(a - m) <= 0.5 if m % 1 else int(a + 0.5) == m for a, m in zip(at[1:], middle)),
                      "link %s: the view (scrolls, the pixel in its middle): %s" % (fragment, at))
            key(d, Keys.ARROW_RIGHT)
            address = d.execute_script("return location.hash")
            check(address == stepped, "link %s: the address after a step: '%s'" % (fragment, address))
            if out:
                key(d, "-")
                address = d.execute_script("return location.hash")
                check(address == out, "link %s: the address after a zoom out: '%s'" % (fragment, address))
                key(d, "0")
                address = d.execute_script("return location.hash")
                check(address == stepped.partition("&zoom=")[0], "link %s: the address at the fit: '%s'" % (fragment, address))
    with opened(page + "#frame=7&batch=2", 30, console_first=False, console_last=False) as d:
        link_done(d)
        text = d.find_element(By.ID, "status").text
        check("Frame 7 of the link was not read back batch by batch" in text and stepinfo(d) == "after batch 5 of 5",
              "link to a frame not read back: '%s', '%s'" % (text, stepinfo(d)))


def host_depths(d, host, folder):
    """The depth buffer of the frame shown after each of its batches, as the
    host read it back: the frame's depth before its first batch and each
    batch's rectangle of changed depth, taken out of the page's data as the
    PNG files they are and read by the host's own reader (--pixels).  A list
    of frames of 24-bit words, rows from the top; the kinds of data each
    batch's rectangle came as."""
    got = d.execute_script("""
        var v = vxpage.views[0];
        return [v.w, v.h, v.d.basedepth, v.d.batches.map(function (b) { return [b.depthrect, b.depth || null]; })];""")
    w, h, base, batches = got

    def words(uri, name):
        path = os.path.join(folder, name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(uri.split(",", 1)[1]))
        out = subprocess.run(["wine", host, "--pixels", "Z:" + path], capture_output=True, text=True)
        lines = out.stdout.replace("\r", "").split("\n")
        check(out.returncode == 0, "--pixels %s: status %d: %s" % (name, out.returncode, out.stderr))
        rw, rh = [int(t) for t in lines[0].split()]
        return rw, rh, [[int(row[k:k + 6], 16) for k in range(0, 6 * rw, 6)] for row in lines[1:1 + rh]]

    bw, bh, now = words(base, "depth-0")
    check((bw, bh) == (w, h), "the frame's depth is %dx%d, not %dx%d" % (bw, bh, w, h))
    frames, kinds = [[row[:] for row in now]], []
    for i, (rect, uri) in enumerate(batches):
        kinds.append(None if rect is None else uri.split(",", 1)[0])
        if rect is not None and uri.startswith("data:image/png"):
            rw, rh, px = words(uri, "depth-%d" % (i + 1))
            check((rw, rh) == tuple(rect[2:]), "batch %d's depth is %dx%d, its rectangle %s" % (i + 1, rw, rh, rect))
            for y in range(rh):
                now[rect[1] + y][rect[0]:rect[0] + rw] = px[y]
        frames.append([row[:] for row in now])
    return frames, kinds


def depth(page, host, folder):
    """sloped.vxs: depth that differs at every pixel of two batches, which
    the page gets as PNG pictures.  The depth under the pointer, the depth
    picture and the pixel history's depth before and after each batch are
    the host's read-back there, to the 24-bit word, at every step."""
    with opened(page, 30) as d:
        frames, kinds = host_depths(d, host, folder)
        check(kinds == ["data:image/png;base64", "data:image/png;base64", None],
              "sloped.vxs: not a PNG of depth for batches 1 and 2, none for 3: %s" % kinds)
        w, h = len(frames[0][0]), len(frames[0])
        # Some pixels of both PNGs differ from the depth under them.
        for n in (1, 2):
            changed = sum(frames[n][y][x] != frames[n - 1][y][x] for y in range(h) for x in range(w))
            check(changed > 100, "sloped.vxs: batch %d changed the depth of %d pixels" % (n, changed))
        d.find_element(By.ID, "showdepth").click()
        for n in range(len(frames)):
            d.execute_script("vxpage.go(arguments[0])", n)
            # The depth picture, grey from near (black) to far (white), at
            # every pixel.
            wc, hc, p = canvases(d)[0]
            wrong = [(x, y, p[(y * w + x) * 3], frames[n][y][x]) for y in range(h) for x in range(w)
                     if p[(y * w + x) * 3] != int(frames[n][y][x] * 255 / 16777215 + 0.5)]
            check((wc, hc) == (w, h) and not wrong, "after batch %d, the depth picture (grey, host's word): %s"
                  % (n, wrong[:5]))
            # Under the pointer: the corners and middle of the rectangle of
            # the batch just drawn, and two more pixels.
            points = [(17 + n * 11, 37 - n * 5), (62 - n * 9, 20 + n * 8)]
            r = n and d.execute_script("return vxpage.views[0].d.batches[arguments[0]].depthrect", n - 1)
            if r:
                points += [(r[0], r[1]), (r[0] + r[2] - 1, r[1]), (r[0], r[1] + r[3] - 1),
                           (r[0] + r[2] - 1, r[1] + r[3] - 1), (r[0] + r[2] // 2, r[1] + r[3] // 2)]
            for x, y in points:
                hover(d, x, y)
                text, word = d.execute_script("var e = document.getElementById('pointer');"
                                              "return [e.textContent, e.getAttribute('data-depth')];")
                want = frames[n][y][x]
                check(text.startswith("%d,%d: " % (x, y)) and text.endswith(", depth %.6f" % (want / 16777215))
                      and word == str(want), "after batch %d, under the pointer at %d,%d: '%s' (%s), the host read %d"
                      % (n, x, y, text, word, want))
        d.find_element(By.ID, "showdepth").click()
        # The history: each batch's depth before and after, where it wrote
        # depth, where the depth test rejected it, where it wrote none.
        seen = set()
        for x, y in [(10, 50), (30, 30), (45, 20), (55, 45), (40, 10), (70, 5), (5, 58), (50, 30)]:
            click(d, x, y)
            rows = d.execute_script("""
                return Array.prototype.map.call(document.querySelectorAll('#history li[data-batch]'), function (li) {
                  return [+li.getAttribute('data-batch'), li.getAttribute('data-depth-before'),
                          li.getAttribute('data-depth-after'), li.textContent]; });""")
            for b, before, after, text in rows:
                want = (frames[b - 1][y][x], frames[b][y][x])
                check((before, after) == (str(want[0]), str(want[1])) and " z %.6f" % (want[0] / 16777215) in text and
                      (want[0] == want[1] or " z %.6f" % (want[1] / 16777215) in text),
                      "history of %d,%d, batch %d: depth %s -> %s ('%s'), the host read %d -> %d"
                      % (x, y, b, before, after, text, want[0], want[1]))
                seen.add((b, want[0] != want[1]))
        check(seen >= {(1, True), (2, True), (2, False), (3, False)},
              "sloped.vxs: the pixels' histories have not each kind of row: %s" % sorted(seen))


def crash(page, line):
    """The scene through the faulty build, its fourth batch crashing it at LINE."""
    with opened(page, 30) as d:
        check(stepinfo(d) == "after batch 3 of 3", "a crash in batch 4: '%s'" % stepinfo(d))
        text = d.find_element(By.ID, "status").text
        check("ended early: the plug-in crashed in frame 2, in batch 4, at line %s (x_vx " % line in text,
              "a crash: the page says '%s'" % text)
        got = [h[1:] for h in click(d, 30, 30)]
        check(got == [(1, "000000", "0000ff"), (3, "0000ff", "ff00ff")], "a crash: history of 30,30: %s" % got)


def crash2(page, line):
    """The crash through both builds: frame 1 equal by its hash, B crashed in frame 2."""
    with opened(page, 30) as d:
        frames = {f.get_attribute("data-frame"): "differs" in f.get_attribute("class").split()
                  for f in d.find_elements(By.CSS_SELECTOR, "#strip figure")}
        check(frames.get("1") is False and frames.get("2") is True, "a crash, frames marked as differing: %s" % frames)
        text = d.find_element(By.ID, "status").text
        check("B (" in text and "crashed in frame 2, in batch 4, at line %s" % line in text,
              "a crash through two builds: the page says '%s'" % text)
        check(len(d.find_elements(By.CSS_SELECTOR, "canvas.frame")) == 2, "a crash: not both builds' frames")
        marked = d.find_element(By.ID, "firstdiff").get_attribute("data-batch")
        check(marked == "3", "a crash: the first batch that differs: %s" % marked)


def stateonly(page):
    """The scene through the plug-in (A) and the build whose third batch sets
    a polygon offset that changes no pixel (B)."""
    with opened(page, 30) as d:
        marked = d.find_element(By.ID, "firstdiff")
        check(marked.get_attribute("data-batch") == "3" and "(in state only)" in marked.text,
              "state only: the first batch that differs: %s (%s)" % (marked.get_attribute("data-batch"), marked.text))
        check(not d.find_elements(By.CSS_SELECTOR, "#batches li.differs"), "state only: a batch marked as differing in pixels")
        state = [li.get_attribute("data-batch") for li in d.find_elements(By.CSS_SELECTOR, "#batches li.statediffers")]
        check(state and state[0] == "3", "state only: batches marked: %s" % state)
        caption = d.find_element(By.CSS_SELECTOR, '#strip figure[data-frame="2"] figcaption').text
        check(caption == "frame 2 differs in state", "state only: the strip says '%s'" % caption)
        check(staterow(d, "offset factor, units") is not None and
              len(d.find_elements(By.CSS_SELECTOR, "#batch td.other")) >= 1, "state only: no row of B's state marked")
        # B set the offset behind the plug-in's back: its value is not what
        # its calls give, and A's is.
        b = staterow(d, "offset factor, units")
        check(b[1] == "3, 5\nB's calls give 0, 0" and not staterow(d, "offset factor, units", "disagrees"),
              "state only: B's offset row reads %s" % b)
        # The label goes to the batch; n and p walk the differing batches.
        key(d, Keys.HOME)
        marked.click()
        check(stepinfo(d) == "after batch 3 of 4", "state only, the label clicked: '%s'" % stepinfo(d))
        key(d, Keys.HOME)
        walked = []
        for _ in range(len(state) + 1):
            key(d, "n")
            walked.append(stepinfo(d))
        want = ["after batch %s of 4" % b for b in state] + ["after batch %s of 4" % state[-1]]
        check(walked == want, "state only, n from the start: %s, not %s" % (walked, want))
        key(d, Keys.END)
        key(d, "p")
        back = "after batch %s of 4" % (state[-1] if state[-1] != "4" else state[-2] if len(state) > 1 else "4")
        check(stepinfo(d) == back, "state only, p from the end: '%s', not '%s'" % (stepinfo(d), back))


def alphaonly(page, hasalpha):
    """The build whose third batch has alpha 0.5 and the right colour (B)."""
    with opened(page, 30) as d:
        marked = d.find_element(By.ID, "firstdiff")
        if hasalpha == "no":
            check(marked.text == "A and B draw this frame the same" and marked.get_attribute("class") == "same",
                  "alpha only, no alpha bits: '%s'" % marked.text)
            return
        check(marked.get_attribute("data-batch") == "3", "alpha only: the first batch that differs: %s (%s)"
              % (marked.get_attribute("data-batch"), marked.text))
        differs = [li.get_attribute("data-batch") for li in d.find_elements(By.CSS_SELECTOR, "#batches li.differs")]
        check(differs == ["3"], "alpha only: batches marked: %s" % differs)
        rows = [(int(li.get_attribute("data-build")), int(li.get_attribute("data-batch")), li.get_attribute("data-after"),
                 int(li.get_attribute("data-alpha-after"))) for li in click_rows(d, 30, 30)]
        third = [r for r in rows if r[1] == 3]
        check(len(third) == 2 and third[0][2] == third[1][2] == "ff0000" and third[0][3] == 255 and
              abs(third[1][3] - 128) <= 1, "alpha only: batch 3 at 30,30 in A and B: %s" % rows)
        # A - B counts alpha: lit over batch 3's quad, though the colours
        # shown are equal.
        d.execute_script("vxpage.go(3)")
        showdiff(d, True)
        count, box, _ = heat(d)
        check((count, box) == (1200, (20, 15, 59, 44)), "alpha only: A - B lit at %d pixels in %s" % (count, box))


def canvases(d):
    """Each build's frame canvas as the page shows it now: its RGB, one
    list of width*height*3 values a build, and the size."""
    return d.execute_script("""
        return Array.prototype.map.call(document.querySelectorAll('canvas.frame'), function (c) {
          var p = c.getContext('2d').getImageData(0, 0, c.width, c.height).data, out = [];
          for (var q = 0; q < p.length; q += 4) out.push(p[q], p[q + 1], p[q + 2]);
          return [c.width, c.height, out];
        });""")


def heat(d):
    """The pixels that the A - B picture shows as not black: their count and
    bounding box (x0, y0, x1, y1), and the set of them."""
    w, h, p = canvases(d)[0]
    lit = set(i // 3 for i in range(0, len(p), 3) if p[i] or p[i + 1] or p[i + 2])
    box = None
    if lit:
        xs, ys = [i % w for i in lit], [i // w for i in lit]
        box = (min(xs), min(ys), max(xs), max(ys))
    return len(lit), box, lit


def showdiff(d, on):
    box = d.find_element(By.ID, "showdiff")
    if box.is_selected() != on:
        box.click()


def heatmap(page):
    """The scene through the plug-in (A) and the build whose third batch is
    magenta (B): A - B is lit exactly where the two frames shown differ, at
    every step; after batch 3 and at the end that is the quad of batch 3,
    columns 20..59 and rows 15..44, and nowhere before it."""
    with opened(page, 30) as d:
        check(d.find_element(By.ID, "difflabel").is_displayed(), "heat map: no switch to A - B with two builds")
        key(d, Keys.HOME)
        for n in range(5):
            showdiff(d, False)
            (w, h, a), (_, _, b) = canvases(d)
            differ = set(i // 3 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
            showdiff(d, True)
            count, box, lit = heat(d)
            check(lit == differ, "heat map after %d batches: lit at %d pixels, the frames differ at %d (%d of them unlit)"
                  % (n, count, len(differ), len(differ - lit)))
            want = (1200, (20, 15, 59, 44)) if n >= 3 else (0, None)
            check((count, box) == want, "heat map after %d batches: %d pixels in %s, not %s" % (n, count, box, want))
            info = d.find_element(By.ID, "diffinfo")
            check(info.get_attribute("data-pixels") == str(want[0]),
                  "heat map after %d batches: the page counts '%s'" % (n, info.text))
            if n == 3:
                hover(d, 30, 30)
                got = d.find_element(By.ID, "pointer").text
                check(got.endswith("; A \u2212 B 0 0 -255 0"), "heat map: under the pointer at 30,30: '%s'" % got)
            key(d, Keys.ARROW_RIGHT)
        # Depth and A - B take turns.
        d.find_element(By.ID, "showdepth").click()
        check(not d.find_element(By.ID, "showdiff").is_selected(), "heat map: depth and A - B both on")


def zoomed_at(d, x, y, build=0):
    """Scrolls a build's zoomed view so that pixel (x, y) is in it; the
    window point of the pixel's middle."""
    return d.execute_script("""
        var c = document.querySelectorAll('canvas.frame')[arguments[0]], s = c.parentNode;
        var z = c.getBoundingClientRect().width / c.width;
        s.scrollLeft = (arguments[1] + 0.5) * z - s.clientWidth / 2;
        s.scrollTop = (arguments[2] + 0.5) * z - s.clientHeight / 2;
        var r = c.getBoundingClientRect();
        return [Math.round(r.left + (arguments[1] + 0.5) * z), Math.round(r.top + (arguments[2] + 0.5) * z)];""",
                            build, x, y)


def at_point(d, p, click=True):
    a = ActionBuilder(d)
    a.pointer_action.move_to_location(p[0], p[1])
    if click:
        a.pointer_action.click()
    a.perform()


def zoom(page):
    """wide.vxs (the scene at 640x480: batch 3's quad covers columns
    160..479 and rows 120..359) through both builds: at 4x a click at a
    pixel on each side of the quad's edges picks that pixel's history, and
    the pointer names it; the wheel zooms about the pixel under it."""
    with opened(page, 30, (1400, 900)) as d:
        key(d, "0")
        info = d.find_element(By.ID, "zoominfo")
        check(info.text.startswith("zoom to fit ("), "zoom: '%s' after 0" % info.text)
        for _ in range(8):
            if info.text == "zoom 4x":
                break
            key(d, "+")
        check(info.text == "zoom 4x", "zoom: '%s', not 'zoom 4x'" % info.text)
        width = d.execute_script("return document.querySelector('canvas.frame').getBoundingClientRect().width")
        check(width == 2560, "zoom 4x: the frame drawn %s wide, not 2560" % width)
        # A view scrolled again before the other view's scroll event for
        # following it has come: that event must not pull the first view
        # back (a click then picked a pixel some way off).  Whether the
        # event comes within the frame is up to the browser: eight tries,
        # the second scroll one to three frames after the first.
        for t in range(8):
            got = d.execute_async_script("""
                var frames = arguments[0], done = arguments[arguments.length - 1];
                var s = document.querySelectorAll('#views .stack');
                s[0].scrollLeft = 300 + arguments[1]; s[0].scrollTop = 200;
                function after(n, f) { if (!n) f(); else requestAnimationFrame(function () { after(n - 1, f); }); }
                after(frames, function () {
                  s[0].scrollLeft = 700; s[0].scrollTop = 500;
                  after(4, function () { done([s[0].scrollLeft, s[0].scrollTop, s[1].scrollLeft, s[1].scrollTop]); });
                });""", 1 + t % 3, t)
            check(got == [700, 500, 700, 500], "zoom 4x, scrolled to 700,500 %d frames after %d,200: the views at %s"
                  % (1 + t % 3, 300 + t, got))
        for x, y, want in [(159, 122, [1]), (160, 122, [1, 3]), (160, 120, [1, 3]), (160, 119, [1]),
                           (479, 359, [2, 3]), (480, 359, [2]), (479, 360, [2]), (0, 0, [1]), (639, 479, [2])]:
            p = zoomed_at(d, x, y)
            at_point(d, p)
            title = d.find_element(By.ID, "historytitle").text
            rows = [int(li.get_attribute("data-batch")) for li in d.find_elements(By.CSS_SELECTOR, '#history li[data-build="0"]')]
            check(title == "Pixel history of %d,%d" % (x, y) and rows == want,
                  "zoom 4x, a click at %d,%d: '%s', A's batches %s, not %s" % (x, y, title, rows, want))
        p = zoomed_at(d, 160, 120)
        at_point(d, p, False)
        under = d.find_element(By.ID, "pointer").text
        check(under.startswith("A 160,120: rgba 255 0 0 255"), "zoom 4x, under the pointer: '%s'" % under)
        # The wheel, up then down, over that pixel: 6x and back, the pixel
        # still under the pointer.
        for delta, want in [(-120, "zoom 6x"), (120, "zoom 4x")]:
            ActionChains(d).scroll_from_origin(ScrollOrigin.from_viewport(p[0], p[1]), 0, delta).perform()
            check(info.text == want, "zoom, the wheel by %d: '%s', not '%s'" % (delta, info.text, want))
            under = d.find_element(By.ID, "pointer").text
            check(under.startswith("A 160,120: "), "zoom, the wheel by %d: under the pointer '%s'" % (delta, under))
        # Both views scrolled alike, beside each other, clear of the right
        # column; the window itself not scrolled.
        boxes = d.execute_script("""
            return Array.prototype.map.call(document.querySelectorAll('#views .stack'), function (s) {
              var r = s.getBoundingClientRect(); return [s.scrollLeft, s.scrollTop, r.left, r.right]; })
              .concat([[window.scrollX, window.scrollY, document.getElementById('right').getBoundingClientRect().left, 0]]);""")
        check(len(boxes) == 3 and boxes[0][:2] == boxes[1][:2] and boxes[0][3] <= boxes[1][2] and
              boxes[1][3] <= boxes[2][2] and boxes[2][:2] == [0, 0], "zoom: the views at 4x: %s" % boxes)
        key(d, "-")
        check(info.text == "zoom 3x", "zoom: '-' from 4x: '%s'" % info.text)
        d.find_element(By.ID, "zoomfit").click()
        check(info.text.startswith("zoom to fit ("), "zoom: the fit button: '%s'" % info.text)


def find(d, text):
    """Types TEXT into the search box, then Enter: the batches found and the
    batch shown."""
    box = d.find_element(By.ID, "search")
    box.clear()
    box.send_keys(text)
    box.send_keys(Keys.ENTER)
    found = d.find_element(By.ID, "searchinfo").get_attribute("data-found")
    return [int(b) for b in found.split()], stepinfo(d)


def search(page):
    """rejected.vxs: x_alphatest before batches 3 and 4, x_blend 0
    X_BLEND_ONE before batch 5, the alpha 0.25 in batch 3's x_vx lines
    alone; the search ignores letter case."""
    with opened(page, 30) as d:
        # (Once the script's text is read, the batches' x_vx lines too.)
        vertex_rows(d)
        line = [i + 1 for i, t in enumerate(open(os.path.join(os.path.dirname(__file__), "rejected.vxs")))
                if t.startswith("x_blend")][0]
        for text, want, shown in [("x_alphatest", [3, 4], "after batch 3 of 5"),
                                  ("x_blend 0", [5], "after batch 5 of 5"),
                                  ("x_blend_one", [5], "after batch 5 of 5"),
                                  ("0 0 1 0.25", [3], "after batch 3 of 5"),
                                  ("-0.75", [4], "after batch 4 of 5"),
                                  ("X_QUADS", [1, 2, 3, 4, 5], "after batch 5 of 5"),
                                  ("x_nothing", [], "after batch 5 of 5")]:
            got = find(d, text)
            check(got == (want, shown), "search '%s': batches %s, shown '%s'; not %s, '%s'" % (text, got[0], got[1], want, shown))
            marked = [int(li.get_attribute("data-batch")) for li in d.find_elements(By.CSS_SELECTOR, "#batches li.found")]
            check(marked == want, "search '%s': the list marks %s" % (text, marked))
        info = d.find_element(By.ID, "searchinfo").text
        check(info == "in no batch", "search 'x_nothing' says '%s'" % info)
        find(d, "0.25")
        lit = [tr.get_attribute("data-line") for tr in d.find_elements(By.CSS_SELECTOR, "#vertices tr.found")]
        check(len(lit) == 4, "search '0.25': the vertices marked at lines %s" % lit)
        # The calls found are marked in the batch shown.
        find(d, "x_blend 0 x_blend_one")
        hits = [e.text for e in d.find_elements(By.CSS_SELECTOR, "#batch .calls .found")]
        check(hits == ["%d: x_blend 0 X_BLEND_ONE" % line], "search: the calls marked %s" % hits)
        # Enter walks on, round from the end; Shift+Enter back; the buttons too.
        find(d, "x_alphatest")
        box = d.find_element(By.ID, "search")
        walked = []
        for k in [Keys.ENTER, Keys.ENTER, Keys.SHIFT + Keys.ENTER]:
            box.send_keys(k)
            walked.append(stepinfo(d))
        d.find_element(By.ID, "searchprev").click()
        walked.append(stepinfo(d))
        d.find_element(By.ID, "searchnext").click()
        walked.append(stepinfo(d))
        want = ["after batch %d of 5" % b for b in (4, 3, 4, 3, 4)]
        check(walked == want, "search, next and previous: %s, not %s" % (walked, want))
        check(d.find_element(By.ID, "searchinfo").text == "2 of 2 batches",
              "search: '%s' at batch 4" % d.find_element(By.ID, "searchinfo").text)


def vertex_rows(d):
    """The vertex table of the batch shown, once the script's text is read:
    [line, x, y, z, r, g, b, a, s0, t0, r0, s1, t1, r1] a row."""
    until = time.time() + 20
    while time.time() < until and "reading" in d.find_element(By.ID, "vertices").text:
        time.sleep(0.05)
    return [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
            for tr in d.find_elements(By.CSS_SELECTOR, "#vertices tr[data-line]")]


def vertices(page, scene):
    """Each batch of the scene's last frame: its table holds the words of
    its x_vx lines, the spare float left out, with their lines."""
    lines = open(scene).read().split("\n")
    begins = [i + 1 for i, t in enumerate(lines) if t.startswith("x_begin")]
    with opened(page, 30) as d:
        n = int(d.execute_script("return +document.getElementById('step').max"))
        for k in range(1, n + 1):
            d.execute_script("vxpage.go(arguments[0])", k)
            first = begins[len(begins) - n + k - 1]
            want = []
            for i in range(first, len(lines)):
                w = lines[i].split()
                if w and w[0] == "x_end":
                    break
                if w and w[0] == "x_vx":
                    want.append([str(i + 1)] + w[1:4] + w[5:15])
            got = vertex_rows(d)
            check(got == want and len(want) == 4, "batch %d's vertices: %s, not %s" % (k, got, want))


def copied(d, kind):
    """The call script the page gives for the step shown: KIND "upto" (the
    frame up to it) or "alone" (the batch's calls); its text and the name
    it downloads as, after checking that the download holds that text."""
    d.find_element(By.CSS_SELECTOR, '#batch button[data-copy="%s"]' % kind).click()
    until = time.time() + 20
    while time.time() < until and not d.find_elements(By.ID, "scripttext"):
        time.sleep(0.05)
    text = d.find_element(By.ID, "scripttext").get_attribute("value")
    link = d.find_element(By.ID, "scriptdownload")
    blob = d.execute_async_script("""
        var done = arguments[arguments.length - 1];
        fetch(arguments[0]).then(function (r) { return r.text(); }).then(done, function (e) { done('failed: ' + e); });""",
                                  link.get_attribute("href"))
    check(blob == text, "copy %s: the download holds other text than the box" % kind)
    d.find_element(By.ID, "copytext").click()
    # (The clipboard answers when it will; the page gives it a second.)
    until = time.time() + 10
    while time.time() < until and d.find_element(By.ID, "copied").text in ("", "copying ..."):
        time.sleep(0.05)
    said = d.find_element(By.ID, "copied").text
    check(said in ("copied", "selected: Ctrl+C copies it"), "copy %s: the copy button says '%s'" % (kind, said))
    return text, link.get_attribute("download")


def copy(page, folder):
    with opened(page, 30) as d:
        frame = int(d.execute_script("return document.body.getAttribute('data-ready')"))
        n = int(d.execute_script("return +document.getElementById('step').max"))
        os.makedirs(os.path.join(folder, "shown"), exist_ok=True)
        for k in range(n + 1):
            d.execute_script("vxpage.go(arguments[0])", k)
            export(d, os.path.join(folder, "shown"), "frame%d-batch%d" % (frame, k))
            text, name = copied(d, "upto")
            check(name == "frame%d-batch%d.vxs" % (frame, k), "copy: the download's name '%s'" % name)
            check("\ncapture frame%d-batch%d\nx_finish\n" % (frame, k) in text, "copy up to batch %d: no capture at its end" % k)
            with open(os.path.join(folder, "upto-%d.vxs" % k), "w") as f:
                f.write(text)
            if k:
                text, name = copied(d, "alone")
                with open(os.path.join(folder, "alone-%d.vxs" % k), "w") as f:
                    f.write(text)


def click_rows(d, x, y):
    click(d, x, y)
    return d.find_elements(By.CSS_SELECTOR, "#history li[data-batch]")


def large(page, exports, n):
    n = int(n)
    began = time.time()
    with opened(page, 150, console_first=False) as d:
        print("large: the page was ready in %.1f s" % (time.time() - began), flush=True)
        console(d)
        check(stepinfo(d) == "after batch %d of %d" % (n, n), "large: '%s'" % stepinfo(d))
        export(d, exports, "final")
        slider = d.find_element(By.ID, "step")
        d.execute_script("arguments[0].value = %d; arguments[0].dispatchEvent(new Event('input'))" % (n // 2), slider)
        check(stepinfo(d) == "after batch %d of %d" % (n // 2, n), "large, the slider half way: '%s'" % stepinfo(d))
        export(d, exports, "mid")
        # The list holds the rows about the batch shown, that one marked
        # and in view; scrolled far away, a click on a row there steps to it.
        current = d.find_element(By.CSS_SELECTOR, "#batches li.current")
        check(current.get_attribute("data-batch") == str(n // 2) and shown(d, current),
              "large, the slider half way: the list's row %s, in view: %s" % (current.get_attribute("data-batch"), shown(d, current)))
        d.execute_script("var ul = document.getElementById('batches'); ul.scrollTop = ul.scrollHeight * 0.2;"
                         "ul.dispatchEvent(new Event('scroll'))")
        rows = [li for li in d.find_elements(By.CSS_SELECTOR, "#batches li[data-batch]") if shown(d, li)]
        check(rows, "large, the list scrolled to a fifth: no row in view")
        if rows:
            far = int(rows[0].get_attribute("data-batch"))
            check(abs(far - n // 5) < 40 and rows[0].text.startswith("%d X_QUADS 4 vertices line " % far),
                  "large, the list scrolled to a fifth: its first row in view is '%s'" % rows[0].text)
            rows[0].click()
            check(stepinfo(d) == "after batch %d of %d" % (far, n), "large, a click on row %d: '%s'" % (far, stepinfo(d)))
            d.execute_script("arguments[0].value = %d; arguments[0].dispatchEvent(new Event('input'))" % (n // 2), slider)
        # The batch's vertices come from the script's text, read when first
        # needed.
        rows = vertex_rows(d)
        check(len(rows) == 4 and all(len(r) == 14 for r in rows), "large, the vertices of batch %d: %s" % (n // 2, rows))
        key(d, Keys.ARROW_LEFT, 3)
        check(stepinfo(d) == "after batch %d of %d" % (n // 2 - 3, n), "large, three steps back: '%s'" % stepinfo(d))
        key(d, Keys.HOME)
        check(stepinfo(d) == "before the first batch (0 of %d)" % n, "large, Home: '%s'" % stepinfo(d))


def renderer_memory(d):
    """The resident and peak memory (VmRSS, VmHWM, in kB) of the page's
    renderer: the largest chromium renderer under this run's chromedriver."""
    parents = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parents[int(pid)] = int(f.read().rpartition(")")[2].split()[1])
            except OSError:
                pass
    ours, grew = {d.service.process.pid}, True
    while grew:
        more = {p for p, q in parents.items() if q in ours} - ours
        grew = bool(more)
        ours |= more
    best = (0, 0)
    for pid in ours:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open("/proc/%d/status" % pid) as f:
                kb = {k: int(v.split()[0]) for k, _, v in (l.partition(":") for l in f) if k in ("VmRSS", "VmHWM")}
            best = max(best, (kb.get("VmRSS", 0), kb.get("VmHWM", 0)))
        except OSError:
            pass
    return best


def figures(page, n):
    """What a page of N batches costs in the browser, printed: the time from
    opening it until it can be stepped, the renderer's memory, the
    JavaScript heap, and a few steps' times.  A measurement, not a test."""
    n = int(n)
    with opened(page, 300, console_first=False) as d:
        ready = time.time() - d.opened
        rss, peak = renderer_memory(d)
        heap = d.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : 0")
        print("figures: ready in %.2f s; renderer resident %.0f MB (peak %.0f MB), JavaScript heap %.0f MB"
              % (ready, rss / 1024, peak / 1024, heap / 1e6), flush=True)
        slider = d.find_element(By.ID, "step")
        for name, js in [("a jump to batch %d" % (n // 2),
                          "arguments[0].value = %d; arguments[0].dispatchEvent(new Event('input'))" % (n // 2)),
                         ("the arrow key", None), ("End", Keys.END)]:
            t = time.time()
            if js is None:
                key(d, Keys.ARROW_RIGHT)
            elif not js.startswith("arguments"):
                key(d, js)
            else:
                d.execute_script(js, slider)
            stepinfo(d)
            print("figures: %s took %.3f s" % (name, time.time() - t), flush=True)


def shown(d, e):
    """Whether element E lies wholly within the window and is what the page
    shows at its middle (not hidden by something over it or scrolled away
    inside its column)."""
    return d.execute_script("""
        var e = arguments[0], r = e.getBoundingClientRect();
        if (r.width <= 0 || r.height <= 0 || r.left < 0 || r.top < 0 ||
            r.right > window.innerWidth || r.bottom > window.innerHeight) return false;
        var at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return at !== null && (at === e || e.contains(at));""", e)


def layout(page, pixel):
    x, y = [int(v) for v in pixel.split(",")]
    with opened(page, 60, (1400, 900)) as d:
        # A window whose page is 1400x900, whatever the browser's frame
        # takes; the page lays itself out again for it.
        inner = d.execute_script("return [window.innerWidth, window.innerHeight]")
        outer = d.get_window_size()
        d.set_window_size(outer["width"] + 1400 - inner[0], outer["height"] + 900 - inner[1])
        until = time.time() + 30
        while time.time() < until and d.execute_script("return document.body.getAttribute('data-layout')") != "1400x900":
            time.sleep(0.1)
        check(d.execute_script("return document.body.getAttribute('data-layout')") == "1400x900",
              "layout: the page is not 1400x900: %s" % d.execute_script("return [window.innerWidth, window.innerHeight]"))
        # With the panels a user opens: a search's batches marked, a call
        # script in its box, A - B where there are two builds.
        find(d, "x_begin")
        copied(d, "upto")
        if d.find_element(By.ID, "difflabel").is_displayed():
            showdiff(d, True)
        views = d.find_elements(By.CSS_SELECTOR, "#views .view")
        frames = d.find_elements(By.CSS_SELECTOR, "canvas.frame")
        # The last build's frame, at the pixel nearest X,Y that a whole
        # CSS pixel reaches (a frame drawn smaller than 1:1 has pixels no
        # click can name exactly).
        c = frames[-1]
        r = d.execute_script("var r = arguments[0].getBoundingClientRect(); return [r.width, r.height]", c)
        w, h = int(c.get_attribute("width")), int(c.get_attribute("height"))
        ActionChains(d).move_to_element_with_offset(c, int((x + 0.5) * r[0] / w - r[0] / 2),
                                                    int((y + 0.5) * r[1] / h - r[1] / 2)).click().perform()
        title = d.find_element(By.ID, "historytitle").text
        check(title.startswith("Pixel history of "), "layout: a click on the frame shows '%s'" % title)
        check(d.execute_script("return window.scrollX === 0 && window.scrollY === 0"),
              "layout: the window scrolled to show the pixel")
        for k, c in enumerate(frames):
            check(shown(d, c), "layout: frame %d of %d is not wholly in view" % (k + 1, len(frames)))
        rows = d.find_elements(By.CSS_SELECTOR, "#history li")
        check(rows and all(shown(d, li) for li in rows),
              "layout: the history of %d,%d is not in view (%d rows)" % (x, y, len(rows)))
        check(shown(d, d.find_element(By.ID, "historytitle")), "layout: the history's title is not in view")
        check(shown(d, d.find_element(By.CSS_SELECTOR, "#batches li.current")), "layout: the batch shown is not in view in the list")
        check(shown(d, d.find_element(By.ID, "batchtitle")), "layout: the batch's title is not in view")
        # Side by side, apart, and clear of the column on the right.
        boxes = [d.execute_script("var r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]", e)
                 for e in views + [d.find_element(By.ID, "batches")]]
        for i in range(len(boxes)):
            for j in range(i + 1, len(boxes)):
                a, b = boxes[i], boxes[j]
                check(a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1],
                      "layout: boxes %s and %s overlap" % (a, b))


def strip(page, frame, frames):
    """The strip of a long script at the frame shown, marked, and a label
    that names it."""
    with opened(page, 60, (1400, 900)) as d:
        chosen = d.find_elements(By.CSS_SELECTOR, "#strip figure.chosen")
        check([f.get_attribute("data-frame") for f in chosen] == [frame],
              "strip: frames marked as shown: %s, not %s" % ([f.get_attribute("data-frame") for f in chosen], frame))
        if chosen:
            box = d.execute_script("var s = document.getElementById('strip').getBoundingClientRect(), "
                                   "f = arguments[0].getBoundingClientRect(); return [s.left, s.right, f.left, f.right]",
                                   chosen[0])
            check(box[0] <= box[2] and box[3] <= box[1] and shown(d, chosen[0]),
                  "strip: the frame shown is not in view in the strip: %s" % box)
        label = d.find_element(By.ID, "frameinfo").text
        check(label == "frame %s of %s" % (frame, frames), "strip: the label of the frame shown: '%s'" % label)


def exact(page, exports, marked):
    with opened(page, 60, console_last=False) as d:
        frames = [int(f.get_attribute("data-frame")) for f in d.find_elements(By.CSS_SELECTOR, "#strip figure.detail")]
        check(frames, "exact: no frame read back batch by batch")
        said = []
        for n in frames:
            choose(d, n)
            # Every state row is what the calls that made it give.
            batches = len(d.find_elements(By.CSS_SELECTOR, "#batches li[data-batch]")) - 1
            for b in range(1, batches + 1):
                d.execute_script("vxpage.go(arguments[0])", b)
                check(not disagreeing(d), "exact, frame %d, batch %d: rows unlike their calls: %s" % (n, b, disagreeing(d)))
            key(d, Keys.END)
            export(d, exports, "frame%d" % n)
            # One step back: the image read back after the last batch but one.
            key(d, Keys.ARROW_LEFT)
            note = d.find_element(By.ID, "exactness").text
            italic = d.find_elements(By.CSS_SELECTOR, "#batches li.inexact")
            if note or italic:
                check(note and italic, "exact, frame %d: the note '%s' and %d batches marked" % (n, note, len(italic)))
                said.append(n)
                print("exact: frame %d: %s" % (n, note), flush=True)
        if marked == "no":
            check(not said, "exact: frames %s marked as inexact on a driver whose read-backs change nothing" % said)
        else:
            check(said, "exact: no frame marked as inexact where read-backs change what is drawn")


def disagreeing(d):
    """The names of the rows of the batch shown whose OpenGL value is not
    what the calls that made it give."""
    return [tr.find_element(By.TAG_NAME, "th").text
            for tr in d.find_elements(By.CSS_SELECTOR, "#batch tr.disagrees")]


def setby(page, script):
    """tests/wine/inspect/setby.vxs: each state row names the calls that
    made its value, where that is not the last call of its export."""
    lines = [t.rstrip("\n") for t in open(script)]

    def at(text, last=False):
        n = len(lines) - lines[::-1].index(text) if last else lines.index(text) + 1
        return "line %d: %s" % (n, text)
    with opened(page, 30) as d:
        want = {
            1: [("blend factors", ["GL_ONE, GL_ONE"], at("x_blend X_BLEND_ONE X_BLEND_ONE")),
                ("polygon offset", ["off"], at("x_zdecal 1")),
                ("offset factor, units", ["2, 0"], at("x_zdecal 2")),
                ("start, end, density", ["2, 12, 0.5"],
                 at("x_fog X_FOG_LINEAR 2 12 0 0 0") + "; " + at("x_fog X_FOG_EXP 0 0.5 0 0 0")),
                ("unit 0/texture", ["t (8x8)"], at("x_texture t")),
                ("unit 0/environment", ["GL_COMBINE"], at("x_procombine X_COMB_ADD X_COMB_TEXTURE")),
                ("unit 1/texture", ["u (8x8)"], at("x_texture2 t u")),
                ("unit 1/environment", ["GL_COMBINE"], at("x_procombine X_COMB_MODULATE X_COMB_MODULATE")),
                ("unit 1/filters (min, mag)", ["GL_LINEAR, GL_LINEAR"], at("x_loadtexturelevel u 0 solid:00ff00ff")),
                ("viewport", ["0, 0, 40x30"], at("x_viewport 0 0 40 30")),
                ("x87 precision", ["24 bits"], at("x_fastfpu 1"))],
            # After x_close and x_open every part is the new context's.
            2: [("blend factors", ["GL_ONE, GL_ZERO"], at("x_open 0 40 30") + " (default)"),
                ("offset factor, units", ["0, 0"], at("x_open 0 40 30") + " (default)"),
                ("unit 0/texture", ["off"], at("x_open 0 40 30") + " (default)"),
                ("unit 1/environment", ["GL_MODULATE"], at("x_open 0 40 30") + " (default)"),
                ("viewport", ["0, 0, 40x30"], at("x_viewport 0 0 40 30", last=True)),
                ("x87 precision", ["24 bits"], at("x_fastfpu 1"))],
            3: [("unit 0/texturing", ["on"], at("x_texture2 v v")),
                ("unit 0/texture", ["v (8x8)"], at("x_texture2 v v")),
                ("unit 1/texturing", ["off"], at("x_geometry 0")),
                ("unit 1/texture", ["off"], at("x_geometry 0"))],
            4: [("polygon mode", ["GL_LINE, GL_FILL"], at("x_geometry X_WIREFRAME")),
                ("wireframe", ["off"], at("x_init", last=True) + " (default)")],
        }
        # Before any x_geometry the flag is as the host's x_init left it.
        choose(d, 1)
        d.execute_script("vxpage.go(1)")
        check(unitrow(d, "wireframe") == (["off"], "the host's x_init (default)"),
              "frame 1's wireframe flag: %s" % (unitrow(d, "wireframe"),))
        for frame, rows in want.items():
            choose(d, frame)
            d.execute_script("vxpage.go(1)")
            for name, value, by in rows:
                got = unitrow(d, name)
                check(got == (value, by), "frame %d, %s: %s set by '%s', not %s set by '%s'" %
                      (frame, name, got[0], got[1], value, by))
            check(not disagreeing(d), "frame %d: rows unlike what their calls give: %s" % (frame, disagreeing(d)))


def unitrow(d, name):
    """A row's values and set-by text; "unit N/row" for a row of unit N."""
    group, _, row = name.rpartition("/")
    current = None
    for tr in d.find_elements(By.CSS_SELECTOR, "#batch tr"):
        cells = tr.find_elements(By.CSS_SELECTOR, "th, td")
        if "group" in (tr.get_attribute("class") or "").split():
            current = cells[0].text
        elif cells and cells[0].tag_name == "th" and cells[0].text == row and (not group or current == group):
            return [c.text for c in cells[1:-1]], cells[-1].text
    return None, None


def madeby(page, name, want):
    """The first batch's row NAME names the calls WANT."""
    with opened(page, 30, console_last=False) as d:
        d.execute_script("vxpage.go(1)")
        check(unitrow(d, name)[1] == want, "%s set by '%s', not '%s'" % (name, unitrow(d, name)[1], want))


def disagrees(page):
    """The build whose third batch sets a polygon offset behind the
    plug-in's back: from batch 3 on, the offset row says what the calls
    give and what OpenGL has; no other row, and no batch before, does."""
    with opened(page, 30) as d:
        for n in range(1, 5):
            d.execute_script("vxpage.go(arguments[0])", n)
            want = ["offset factor, units"] if n >= 3 else []
            check(disagreeing(d) == want, "batch %d: rows unlike their calls: %s, not %s" % (n, disagreeing(d), want))
        d.execute_script("vxpage.go(3)")
        by = staterow(d, "offset factor, units", "setby")
        check(by.endswith("the calls give 0, 0, OpenGL has 3, 5"), "batch 3's offset row says '%s'" % by)


def main():
    # Each case by its name, its arguments those after the name.
    cases = {"single": single, "two": two, "textures": textures, "crash": crash, "heatmap": heatmap, "zoom": zoom,
             "search": search, "vertices": vertices, "copy": copy, "large": large, "link": link,
             "rejected": rejected, "depth": depth, "capture": capture, "retexture": retexture, "stateonly": stateonly,
             "alphaonly": alphaonly, "crash2": crash2, "strip": strip, "layout": layout, "exact": exact,
             "parts": parts, "figures": figures, "setby": setby, "madeby": madeby, "disagrees": disagrees}
    what = sys.argv[1]
    if what in cases:
        cases[what](*sys.argv[2:])
    else:
        fail("no case " + what)
    sys.exit(1 if failures else 0)


main()
