// The stand-in host under Wine: every bundled scene played through the real
// DLL and compared with its reference frames, the documented example, and the
// ways out of a run (bad scripts, a plug-in that cannot open, one that lacks
// exports), watched through a plug-in that records every call it gets.
//
// VX_UPDATE_REFS=1 in the environment writes the frames of this run into
// tests/scenes-ref instead of comparing them; look at them before keeping them.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver.h"
#include "png.h"
#include "vxcommon.h"

using namespace std::string_literals;

namespace {

const std::string sourcedir = VXSOURCEDIR;
const std::string outdir = VXOUTDIR;

struct result {
    DWORD status = 999;
    std::string out, err;
};

// Paths are UTF-8 here and wide at every Windows call, as in the host.
using vxcommon::to_utf16;

std::string slurp(const std::string &path) {
    std::string t, why;
    vxcommon::readfile(path, t, why);
    t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
    return t;
}

bool exists(const std::string &path) {
    return GetFileAttributesW(to_utf16(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs valdorix-host.exe with the arguments and waits for it.
result runhost(const std::vector<std::string> &args) {
    CreateDirectoryA(outdir.c_str(), nullptr);
    vxcommon::process_spec child;
    child.commandline = vxcommon::quote_argument(VXHOST);
    for (const std::string &a : args)
        child.commandline += " " + vxcommon::quote_argument(a);
    child.outfile = outdir + "/host-stdout.txt";
    child.errfile = outdir + "/host-stderr.txt";
    vxcommon::processrun run = vxcommon::runprocess(child);
    result r;
    if (run.started && !run.timedout)
        r.status = run.status;
    r.out = slurp(child.outfile);
    r.err = slurp(child.errfile);
    return r;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

// The file names of the frames a run printed ("frame: PATH WxH ...").
std::vector<std::string> framepaths(const std::string &out) {
    std::vector<std::string> v;
    for (const std::string &l : lines(out))
        if (l.compare(0, 7, "frame: ") == 0)
            v.push_back(l.substr(7, l.find(' ', 7) - 7));
    return v;
}

std::string basename(const std::string &p) {
    size_t s = p.find_last_of("/\\");
    return s == std::string::npos ? p : p.substr(s + 1);
}


struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

bool load(const std::string &path, image &im) {
    vxcommon::pngimage png;
    std::string why;
    if (!vxcommon::read_png(path, 3, png, why))
        return false;
    im.w = png.width;
    im.h = png.height;
    im.rgb.swap(png.pixels);
    return true;
}

// llvmpipe may round a channel differently from one version to the next;
// anything beyond that is a change in what was drawn.
const int tolerance = 3;

// Compares a frame with its reference; on failure writes a diff image
// (the reference dimmed, pixels beyond the tolerance in magenta).
void compare_frame(const std::string &frame, const std::string &reference) {
    image got, want;
    ASSERT_TRUE(load(reference, want)) << "no reference " << reference;
    ASSERT_TRUE(load(frame, got)) << "no frame " << frame;
    ASSERT_EQ(want.w, got.w) << frame;
    ASSERT_EQ(want.h, got.h) << frame;
    // OpenGL leaves open how a quad is split, which pixels a line covers,
    // which mip level is picked and how a channel rounds: the reference
    // frames hold llvmpipe's choices at 8 bits a channel, and are exact there
    // only.  Elsewhere the scenes' own checks judge the frames.
    if (!vx::referencedriver()) {
        printf("  %-28s not compared with its reference: reference frames are "
               "exact on llvmpipe with 8 bits a channel only, this is %s, "
               "%d/%d/%d bits\n",
               basename(frame).c_str(), vx::thedriver().renderer.c_str(),
               vx::thedriver().red, vx::thedriver().green, vx::thedriver().blue);
        return;
    }
    int maxdiff = 0;
    size_t differing = 0, beyond = 0, pixels = (size_t)got.w * got.h;
    std::vector<uint8_t> diff(pixels * 3);
    for (size_t i = 0; i < pixels; i++) {
        int m = 0;
        for (int k = 0; k < 3; k++)
            m = std::max(m, abs(got.rgb[i * 3 + k] - want.rgb[i * 3 + k]));
        maxdiff = std::max(maxdiff, m);
        differing += m > 0;
        beyond += m > tolerance;
        for (int k = 0; k < 3; k++)
            diff[i * 3 + k] = m > tolerance ? (k == 1 ? 0 : 255) : (uint8_t)(want.rgb[i * 3 + k] / 3);
    }
    double share = 100.0 * (double)differing / (double)pixels;
    printf("  %-28s largest channel difference %d, %.3f%% of pixels differ\n",
           basename(frame).c_str(), maxdiff, share);
    if (beyond > 0) {
        std::string d = frame.substr(0, frame.size() - 4) + "-diff.png";
        std::string why;
        vxcommon::write_png(d, got.w, got.h, 3, diff.data(), got.w * 3, why);
        ADD_FAILURE() << basename(frame) << ": " << beyond << " pixels differ by more than "
                      << tolerance << " (largest " << maxdiff << ", " << share
                      << "% differ at all); diff image " << d;
    }
}

// A scene file NAME.vxs, or NAME.singleunit.vxs for one that plays on a
// driver without ARB multitexture, the plug-in's single-unit path: the host
// then runs with MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture, as under
// ./run demo.  Either way its frames are NAME-*.png.
struct scenefile {
    std::string stem, name;
    bool singleunit = false;
};

std::vector<scenefile> scenefiles() {
    const std::string suffix = ".singleunit";
    std::vector<scenefile> v;
    for (const std::string &f : vxcommon::listfiles(sourcedir + "/scenes/*.vxs")) {
        scenefile sc;
        sc.stem = sc.name = f.substr(0, f.size() - 4);
        if (sc.stem.size() > suffix.size() &&
            sc.stem.compare(sc.stem.size() - suffix.size(), suffix.size(), suffix) == 0) {
            sc.name = sc.stem.substr(0, sc.stem.size() - suffix.size());
            sc.singleunit = true;
        }
        v.push_back(sc);
    }
    return v;
}

std::vector<std::string> scenestems() {
    std::vector<std::string> v;
    for (const scenefile &sc : scenefiles())
        v.push_back(sc.stem);
    return v;
}

// Plays a script and checks its frames against tests/scenes-ref/NAME-*.png.
void playandcompare(const std::string &name, const std::string &scriptpath,
                    bool singleunit = false) {
    std::string dir = outdir + "/" + name;
    for (const std::string &old : vxcommon::listfiles(dir + "/*.png"))
        DeleteFileA((dir + "/" + old).c_str());
    std::vector<std::string> args = {"--out", dir, "--prefix", name + "-", scriptpath};
    if (singleunit)
        args.insert(args.begin(), "--trace");
    result r = runhost(args);
    ASSERT_EQ(0u, r.status) << r.out << r.err;
    if (singleunit) {
        // The override has to be in this program's environment when it
        // starts (see CMakeLists.txt): Wine hands the host the Unix
        // environment it started with, not one set here.  Mesa still names
        // the extension; what counts is that the plug-in found no entry
        // points, and x_combine2 tells: 1 without multitexture, 0 with it.
        std::vector<std::string> combine2;
        for (const std::string &l : lines(r.out))
            if (l.find(": x_combine2") != std::string::npos)
                combine2.push_back(l.substr(l.rfind(" -> ")));
        ASSERT_FALSE(combine2.empty()) << "a single-unit scene calls x_combine2, whose result "
                                          "shows the path it played on";
        for (const std::string &result : combine2)
            EXPECT_EQ(" -> 1", result) << "the scene played with multitexture: run this "
                                          "program with MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture";
    }
    std::vector<std::string> frames = framepaths(r.out);
    ASSERT_FALSE(frames.empty()) << r.out;
    std::string refdir = sourcedir + "/tests/scenes-ref";
    const char *update = getenv("VX_UPDATE_REFS");
    if (update && *update == '1') {
        for (const std::string &f : frames)
            ASSERT_TRUE(CopyFileA(f.c_str(), (refdir + "/" + basename(f)).c_str(), FALSE)) << f;
        printf("  wrote %d reference frames of %s\n", (int)frames.size(), name.c_str());
        return;
    }
    std::vector<std::string> produced, refs = vxcommon::listfiles(refdir + "/" + name + "-*.png");
    for (const std::string &f : frames) {
        produced.push_back(basename(f));
        compare_frame(f, refdir + "/" + basename(f));
    }
    std::sort(produced.begin(), produced.end());
    EXPECT_EQ(refs, produced) << "the frames of " << name << " and its references differ in number or name";
}

class scene : public ::testing::TestWithParam<std::string> {};

TEST_P(scene, plays_through_the_real_plugin_and_matches_its_reference_frames) {
    for (const scenefile &sc : scenefiles())
        if (sc.stem == GetParam())
            playandcompare(sc.name, sourcedir + "/scenes/" + sc.stem + ".vxs", sc.singleunit);
}

INSTANTIATE_TEST_SUITE_P(bundled, scene, ::testing::ValuesIn(scenestems()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST(scenes, every_reference_belongs_to_a_bundled_scene) {
    std::vector<scenefile> scenes = scenefiles();
    ASSERT_FALSE(scenes.empty());
    for (const std::string &ref : vxcommon::listfiles(sourcedir + "/tests/scenes-ref/*.png")) {
        bool owned = ref.compare(0, 8, "example-") == 0;
        for (const scenefile &s : scenes)
            owned |= ref.compare(0, s.name.size() + 1, s.name + "-") == 0;
        EXPECT_TRUE(owned) << ref << " has no scene";
    }
}

TEST(example, the_documented_example_plays_as_described) {
    playandcompare("example", sourcedir + "/tools/host/example.vxs");
    result r = runhost({"--out", outdir + "/example", sourcedir + "/tools/host/example.vxs"});
    std::vector<std::string> l = lines(r.out);
    ASSERT_GE(l.size(), 5u) << r.out;
    EXPECT_EQ("plugin: OpenGL Plugin for Valdorix V1.0.2 ", l[0].substr(0, 42));
    EXPECT_EQ("open: x_open(320x240) -> 1", l[1]);
    EXPECT_EQ("frame: " + outdir + "/example/example.png 320x240", l[2]);
    EXPECT_EQ("close: x_close -> 1, x_deinit -> 0", l[3]);
    EXPECT_EQ("played 29 lines, 1 frame in ", l[4].substr(0, 28)) << l[4];
}

TEST(frames, every_frame_writes_what_each_finish_presents_and_readfb_lines_are_frames) {
    // In the read-back scene the first x_finish follows the whole-surface
    // capture with nothing drawn between, so both files hold the same frame.
    std::string dir = outdir + "/every";
    result r = runhost({"--out", dir, "--every-frame", sourcedir + "/scenes/readback.vxs"});
    ASSERT_EQ(0u, r.status) << r.err;
    std::vector<std::string> names;
    for (const std::string &f : framepaths(r.out))
        names.push_back(basename(f));
    EXPECT_EQ((std::vector<std::string>{"whole.png", "frame-002.png", "finish-001.png",
                                        "viewport.png", "finish-002.png"}), names);
    image whole, finish, rect;
    ASSERT_TRUE(load(dir + "/whole.png", whole));
    ASSERT_TRUE(load(dir + "/finish-001.png", finish));
    EXPECT_TRUE(whole.rgb == finish.rgb);
    // x_readfb 0 32 24 128 96: 128 by 96 pixels from (32, 24), the origin at
    // the bottom left, so its top right corner is the surface's (160, 120).
    ASSERT_TRUE(load(dir + "/frame-002.png", rect));
    ASSERT_EQ(128, rect.w);
    ASSERT_EQ(96, rect.h);
    for (int y = 0; y < 96; y++)
        for (int x = 0; x < 128; x++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(whole.rgb[((240 - 120 + y) * 320 + 32 + x) * 3 + k],
                          rect.rgb[(y * 128 + x) * 3 + k])
                    << x << "," << y;
}

// ---------------------------------------------------------------- ways out

std::string writefile(const std::string &p, const std::string &text) {
    FILE *f = vxcommon::openfile(p, "wb");
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return p;
}

std::string writescript(const std::string &name, const std::string &text) {
    CreateDirectoryA(outdir.c_str(), nullptr);
    return writefile(outdir + "/" + name, text);
}

// What the recording plug-in saw, one call a line.
struct recorded {
    std::string log;
    recorded() : log(outdir + "/reclog.txt") {
        DeleteFileA(log.c_str());
        SetEnvironmentVariableA("VX_RECLOG", log.c_str());
    }
    ~recorded() {
        SetEnvironmentVariableA("VX_RECLOG", nullptr);
        SetEnvironmentVariableA("VX_RECFAILOPEN", nullptr);
        SetEnvironmentVariableA("VX_RECBOX", nullptr);
        SetEnvironmentVariableA("VX_RECCRASH", nullptr);
        SetEnvironmentVariableA("VX_RECHANG", nullptr);
    }
    std::vector<std::string> calls() const { return lines(slurp(log)); }
};

TEST(bad_scripts, a_parse_error_stops_the_run_before_the_plugin_is_touched) {
    recorded rec;
    std::string s = writescript("bad-parse.vxs", "size 64 64\n# a comment\nx_bogus 1\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/bad", s});
    EXPECT_EQ(2u, r.status);
    EXPECT_EQ(s + ":3: unknown function 'x_bogus'\n", r.err);
    EXPECT_TRUE(rec.calls().empty()) << slurp(rec.log);
}

TEST(bad_scripts, each_kind_of_mistake_exits_two_with_its_line) {
    struct {
        const char *text, *message;
    } cases[] = {
        {"x_clear 1 1 0 0 0\nx_blend 1\n", ":2: x_blend takes 2 arguments, found 1\n"},
        {"x_end\nx_begin X_TRIANGLES\n", ":2: argument 1 of x_begin: unknown code name 'X_TRIANGLES'\n"},
        {"x_end\n\nx_texture wall\n", ":3: argument 1 of x_texture: texture 'wall' is not defined\n"},
        {"texture t = x_createtexture 0 4 4\nx_loadtexturelevel t 0 gone.png\n",
         ":2: argument 3 of x_loadtexturelevel: cannot read 'gone.png': No such file or directory\n"},
        {"x_alphatest half\n", ":1: argument 1 of x_alphatest: 'half' is not a float\n"},
    };
    recorded rec;
    int n = 0;
    for (auto &c : cases) {
        std::string s = writescript("bad-" + std::to_string(++n) + ".vxs", c.text);
        result r = runhost({"--plugin", VXRECPLUGIN, s});
        EXPECT_EQ(2u, r.status) << c.text;
        EXPECT_EQ(s + c.message, r.err);
    }
    EXPECT_TRUE(rec.calls().empty());
}

TEST(bad_scripts, an_error_found_while_playing_closes_the_plugin_first) {
    // Handle 5 was never returned by x_createtexture, so the host cannot know
    // the size of the image; the line must not reach the plug-in.
    recorded rec;
    std::string s = writescript("bad-run.vxs",
                                "size 64 64\nx_clear 1 1 0 0 0\nx_createtexture 0 8 8\n"
                                "x_loadtexturelevel 5 0 checker:ffffffff:000000ff:2\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, s});
    EXPECT_EQ(2u, r.status);
    EXPECT_EQ(s + ":4: argument 1 of x_loadtexturelevel: no x_createtexture of this run "
              "returned handle 5, so the image size is unknown\n", r.err);
    EXPECT_EQ((std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_clear",
                                        "x_createtexture", "x_close", "x_deinit"}), rec.calls());
}

TEST(bad_scripts, the_real_plugin_is_released_when_a_run_stops_on_an_error) {
    // x_close answers with the result of removing its window class, which is
    // nonzero only when an open display was really taken down.
    std::string s = writescript("bad-real.vxs", "size 64 64\nx_clear 1 1 0 0 0\n"
                                                "x_loadtexturelevel 9 0 gradient:ffffffff:000000ff:s\n");
    result r = runhost({"--out", outdir + "/bad", s});
    EXPECT_EQ(2u, r.status);
    EXPECT_NE(r.err.find(s + ":3: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("close: x_close -> 1, x_deinit -> 0\n"), std::string::npos) << r.out;
}

TEST(plugins, a_plugin_that_cannot_open_is_closed_and_the_run_fails) {
    recorded rec;
    SetEnvironmentVariableA("VX_RECFAILOPEN", "1");
    std::string s = writescript("fine.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, s});
    EXPECT_EQ(1u, r.status);
    EXPECT_NE(r.err.find("could not open its display"), std::string::npos) << r.err;
    EXPECT_EQ((std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_close",
                                        "x_deinit"}), rec.calls());
}

TEST(plugins, a_library_without_the_exports_is_refused) {
    std::string s = writescript("fine.vxs", "size 64 64\nx_finish\n");
    result r = runhost({"--plugin", "C:\\windows\\system32\\version.dll", s});
    EXPECT_EQ(2u, r.status); // no plug-in: bad input
    EXPECT_NE(r.err.find("lacks the exports p_getinfo, x_open,"), std::string::npos) << r.err;
    r = runhost({"--plugin", outdir + "/no-such-plugin.dll", s});
    EXPECT_EQ(1u, r.status);
    EXPECT_EQ("valdorix-host: cannot load " + outdir +
              "/no-such-plugin.dll: the DLL or one it needs was not found (error 126)\n", r.err);
    r = runhost({"--plugin", s, s});
    EXPECT_EQ(2u, r.status);
    EXPECT_EQ("valdorix-host: cannot load " + s + ": not a 32-bit Windows DLL (error 193)\n", r.err);
}

TEST(plugins, the_recording_plugin_sees_every_script_call_in_order) {
    recorded rec;
    std::string s = writescript("calls.vxs",
                                "size 64 64\ntexture t = x_createtexture 0 2 2\n"
                                "x_loadtexturelevel t 0 solid:ff0000ff\nx_texture t\n"
                                "x_begin X_TRIS\nx_vx 0 0 1 0 1 1 1 1 0 0 0 0 0 0\nx_end\n"
                                "capture\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/calls", "--trace", s});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_createtexture",
                                        "x_loadtexturelevel", "x_texture", "x_begin", "x_vx",
                                        "x_end", "x_readfb", "x_finish", "x_close", "x_deinit"}),
              rec.calls());
    EXPECT_NE(r.out.find("2: texture t = x_createtexture 0 2 2 -> 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame: " + outdir + "/calls/frame-001.png 64x64\n"), std::string::npos)
        << r.out;
}

// A script whose checked steps are too many to keep is read a second time
// to play: both ways give the same calls, results and frames.
TEST(plugins, a_script_too_large_to_keep_plays_as_a_kept_one) {
    std::string s = writescript("again.vxs",
                                "size 64 64\ntexture t = x_createtexture 0 2 2\n"
                                "x_loadtexturelevel t 0 solid:ff0000ff\nx_texture t\n"
                                "x_begin X_TRIS\nx_vx 0 0 1 0 1 1 1 1 0 0 0 0 0 0\n"
                                "x_vx 0.5 0 1 0 1 1 1 1 0 0 0 0 0 0\nx_end\n"
                                "capture\nx_readfb 0 0 0 8 8\nx_finish\n");
    result kept, again;
    std::vector<std::string> keptcalls, againcalls;
    {
        recorded rec;
        kept = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/kept", "--trace", s});
        keptcalls = rec.calls();
    }
    {
        recorded rec;
        SetEnvironmentVariableA("VX_HOST_KEPT_BYTES", "16");
        again = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/again", "--trace", s});
        SetEnvironmentVariableA("VX_HOST_KEPT_BYTES", nullptr);
        againcalls = rec.calls();
    }
    ASSERT_EQ(0u, kept.status) << kept.err;
    ASSERT_EQ(0u, again.status) << again.err;
    EXPECT_EQ(keptcalls, againcalls);
    EXPECT_EQ(2, std::count(againcalls.begin(), againcalls.end(), "x_vx"));
    // The traced lines, "LINE: TEXT -> RESULT", are the same.
    auto traced = [](const std::string &out) {
        std::string t;
        for (const std::string &l : lines(out))
            if (!l.empty() && isdigit((unsigned char)l[0]))
                t += l + "\n";
        return t;
    };
    EXPECT_FALSE(traced(kept.out).empty());
    EXPECT_EQ(traced(kept.out), traced(again.out)) << again.out;
    for (const char *frame : {"frame-001.png", "frame-002.png"})
        EXPECT_EQ(slurp(outdir + "/kept/" + frame), slurp(outdir + "/again/" + frame)) << frame;
    EXPECT_FALSE(slurp(outdir + "/kept/frame-002.png").empty());
}

// The helper threads that read a script's plain lines beside the check
// change nothing the user sees: with none, with four, and with the steps
// too many to keep, a script of many blocks gives the same frames, and with
// a wrong line near its end the same message, nothing written.
TEST(plugins, a_script_checked_beside_helper_threads_plays_and_fails_as_on_one) {
    std::string text = "size 64 64\nx_viewport 0 0 64 64\nx_projmatrix 0\nx_projection 90 0.5 100\n"
                       "x_clear 1 1 0 0 0\n";
    unsigned seed = 28;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 8) % 2001) - 1000; // -1000 to 1000
    };
    for (int batch = 0; batch < 40; batch++) {
        text += "x_begin X_TRIS\n";
        for (int v = 0; v < 150; v++) {
            char b[320];
            snprintf(b, sizeof b, "x_vx %a %a 0x1.4p+3 0x0p+0 %a %a %a 0x1p+0 0 0 0 0 0 0\n",
                     next() / 100.0, next() / 100.0, (next() + 1000) / 2000.0,
                     (next() + 1000) / 2000.0, (next() + 1000) / 2000.0);
            text += b;
        }
        text += "x_end\n";
        if (batch == 20)
            text += "x_readfb 0 0 0 64 64\n";
    }
    text += "capture\n";
    ASSERT_GT(text.size(), (size_t)500000); // past the first blocks
    std::string good = writescript("helpers.vxs", text);
    std::string bad = writescript("helpers-bad.vxs", text + "x_vx 1 2 3\nx_finish\n");
    struct run {
        const char *helpers, *kept, *name;
    } runs[] = {{"0", nullptr, "none"}, {"4", nullptr, "four"}, {"4", "16", "again"}};
    std::string badmessage;
    for (const run &r : runs) {
        SCOPED_TRACE(r.name);
        SetEnvironmentVariableA("VX_HOST_CHECK_HELPERS", r.helpers);
        SetEnvironmentVariableA("VX_HOST_KEPT_BYTES", r.kept);
        result played = runhost({"--out", outdir + "/helpers-" + r.name, good});
        result refused = runhost({"--out", outdir + "/helpers-bad-" + r.name, bad});
        SetEnvironmentVariableA("VX_HOST_CHECK_HELPERS", nullptr);
        SetEnvironmentVariableA("VX_HOST_KEPT_BYTES", nullptr);
        ASSERT_EQ(0u, played.status) << played.err;
        for (const char *frame : {"frame-001.png", "frame-002.png"}) {
            std::string got = slurp(outdir + "/helpers-" + r.name + "/" + frame);
            EXPECT_FALSE(got.empty()) << frame;
            EXPECT_EQ(slurp(outdir + "/helpers-none/" + frame), got) << frame;
        }
        EXPECT_EQ(2u, refused.status) << refused.err;
        EXPECT_NE(refused.err.find("helpers-bad.vxs:" + std::to_string(std::count(text.begin(), text.end(), '\n') + 1) +
                                   ": x_vx takes 14 arguments, found 3"), std::string::npos)
            << refused.err;
        if (badmessage.empty())
            badmessage = refused.err;
        EXPECT_EQ(badmessage, refused.err);
        EXPECT_FALSE(exists(outdir + "/helpers-bad-" + std::string(r.name) + "/frame-001.png"));
    }
}

// ---------------------------------------------------------------- hostile input

// Whatever a script holds, the host answers with a line that a terminal
// shows as it is: no control bytes, no broken UTF-8.
bool printableonly(const std::string &s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f)
            return false;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), (int)s.size(), nullptr, 0) > 0 ||
           s.empty();
}

TEST(hostile_scripts, each_is_refused_before_the_plugin_loads_with_its_line) {
    std::string binary = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x1b[2J\x07\xff\xfe"s;
    std::string nul = "size 64 64\nx_clear 1 1 0\0 0 0\ncapture\n"s;
    struct {
        std::string text, message;
    } cases[] = {
        {"texture t = x_createtexture 0 8192 8192\nx_loadtexturelevel t 0 checker:00000000:ffffffff:1\n"
         "x_loadtexturelevel t 0 checker:00000000:ffffffff:1\nx_readfb 0 0 0 65536 65536\n",
         ":4: x_readfb: 65536x65536 is larger than the surface (640x480)\n"},
        {"size 64 64\nx_readfb 0 0 0 46341 46341\n", ":2: x_readfb: 46341x46341 is larger than the surface (64x64)\n"},
        {"x_open 0 100000 100000\ncapture\n",
         ":1: x_open: width and height lie between 1 and 8192 (found 100000x100000)\n"},
        {"texture t = x_createtexture 0 16384 16384\nx_loadtexturelevel t 0 checker:000000ff:ffffffff:8\n",
         ":2: argument 3 of x_loadtexturelevel: the level is 16384x16384 (level 0 of 't'): the host's "
         "limits are 16384 texels a side and 256 MiB a level, and only a solid image may stand for a "
         "level past them\n"},
        {"x_readfb 0 0 0 0 10\n", ":1: x_readfb: a read-back is at least 1 by 1 pixel (found 0x10)\n"},
        {"capture Frame\ncapture frame\n",
         ":2: frame name 'frame' is taken already (by line 1; frame names ignore case)\n"},
        {nul, ":2: a NUL byte at column 14: this is not a call script\n"},
        {binary, ":1: byte 0x89 at column 1 is not UTF-8 text: this is not a call script\n"},
        {"x_end\n\x1b]0;title\x07\n", ":2: byte 0x1b at column 1 is a control character: this is not a call script\n"},
    };
    recorded rec;
    int n = 0;
    for (auto &c : cases) {
        std::string s = writescript("hostile-" + std::to_string(++n) + ".vxs", c.text);
        result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/hostile", s});
        EXPECT_EQ(2u, r.status) << n;
        EXPECT_EQ(s + c.message, r.err) << n;
        EXPECT_TRUE(printableonly(r.out + r.err)) << n;
    }
    EXPECT_TRUE(rec.calls().empty()) << slurp(rec.log);
}

TEST(hostile_scripts, a_byte_order_mark_and_cr_lf_lines_play) {
    recorded rec;
    std::string s = writescript("bom.vxs", "\xef\xbb\xbfsize 64 64\r\nx_clear 1 1 0 0 0\r\nx_finish\r\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/bom", "--trace", s});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_NE(r.out.find("2: x_clear 1 1 0 0 0 -> -\n"), std::string::npos) << r.out;
    EXPECT_EQ((std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_clear",
                                        "x_finish", "x_close", "x_deinit"}), rec.calls());
}

// The capture writes a solid image for a level too large to keep; the host
// leaves that upload out, says so, and plays on.  Where the size is known
// only while playing (a handle by number) the same holds.  For a handle
// that no x_createtexture returned, the plug-in has no size and reads no
// texels: that placeholder is sent.
TEST(hostile_scripts, the_captures_placeholder_for_a_huge_level_replays) {
    recorded rec;
    std::string s = writescript("placeholder.vxs",
                                "size 64 64\ntexture t = x_createtexture 0 32768 32768\n"
                                "x_loadtexturelevel t 0 solid:00000000\n"
                                "x_createtexture 0 2147483647 16\nx_loadtexturelevel 2 0 solid:00000000\n"
                                "x_loadtexturelevel 2 17 solid:00000000\n"
                                "x_loadtexturelevel 99 0 solid:00000000\n"
                                "x_texture t\ncapture\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/placeholder", "--trace", s});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_EQ(s + ":3: x_loadtexturelevel not sent: the level is 32768x32768: the host's limits "
              "are 16384 texels a side and 256 MiB a level\n" +
              s + ":5: x_loadtexturelevel not sent: the level is 2147483647x16: the host's "
              "limits are 16384 texels a side and 256 MiB a level\n", r.err);
    EXPECT_NE(r.out.find("3: x_loadtexturelevel t 0 solid:00000000 -> not sent\n"), std::string::npos) << r.out;
    EXPECT_EQ((std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_createtexture",
                                        "x_createtexture", "x_loadtexturelevel",
                                        "x_loadtexturelevel", "x_texture",
                                        "x_readfb", "x_finish", "x_close", "x_deinit"}), rec.calls());
    // Any other image on such a level, known only while playing, stops
    // the run after closing the plug-in.
    std::string t = writescript("placeholder-bad.vxs", "size 64 64\nx_createtexture 0 65536 65536\n"
                                                       "x_loadtexturelevel 1 0 checker:00000000:ffffffff:4\n");
    r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/placeholder", t});
    EXPECT_EQ(2u, r.status);
    EXPECT_EQ(t + ":3: argument 3 of x_loadtexturelevel: the level is 65536x65536: the host's "
              "limits are 16384 texels a side and 256 MiB a level\n", r.err);
    EXPECT_NE(r.out.find("close: x_close -> 1, x_deinit -> 0\n"), std::string::npos) << r.out;
}

// Each upload's texels live only while its line plays: twelve levels of
// 8192 by 8192 (256 MiB each) would not fit in the address space together.
TEST(hostile_scripts, large_uploads_are_released_one_by_one) {
    std::string text = "size 64 64\ntexture t = x_createtexture 0 8192 8192\n";
    for (int k = 0; k < 12; k++)
        text += "x_loadtexturelevel t 0 solid:ff0000ff\n";
    std::string s = writescript("large-uploads.vxs", text);
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/large", s});
    EXPECT_EQ(0u, r.status) << r.err;
    // Nothing on stderr but the progress of a run that takes seconds.
    for (const std::string &l : lines(r.err))
        EXPECT_EQ(0, l.compare(0, 11, "play: line ")) << l;
}

TEST(hostile_scripts, non_ascii_paths_work_for_script_images_and_output) {
    // Latin, Greek and Chinese letters: no single ANSI code page holds all.
    std::string dir = outdir + "/sc\xc3\xa8ne-\xce\xb1\xce\xb2-\xe5\x9c\xba\xe6\x99\xaf";
    ASSERT_TRUE(vxcommon::make_folders(dir));
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    std::string why;
    ASSERT_TRUE(vxcommon::write_png(dir + "/b\xc3\xa4r-\xce\xb3.png", 2, 2, 3, rgb, 6, why)) << why;
    std::string s = writefile(dir + "/\xe5\x9c\xba\xe6\x99\xaf.vxs",
                              "size 64 64\ntexture t = x_createtexture 0 2 2\n"
                              "x_loadtexturelevel t 0 b\xc3\xa4r-\xce\xb3.png\ncapture bild k\xc3\xb6pfe\n");
    std::string out = dir + "/\xc3\xb6ut-\xce\xb4";
    result r = runhost({"--out", out, s});
    ASSERT_EQ(0u, r.status) << r.err;
    // The frame's path prints as it was typed (UTF-8), and the file is there.
    EXPECT_NE(r.out.find("frame: " + out + "/bild.png 64x64 k\xc3\xb6pfe\n"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(out + "/bild.png"));
    // A missing script by such a name is named as typed too.
    r = runhost({dir + "/\xce\xb1-gone.vxs"});
    EXPECT_EQ(2u, r.status);
    EXPECT_EQ(dir + "/\xce\xb1-gone.vxs: cannot read the script\n", r.err);
}

TEST(frame_names, an_unnamed_read_back_takes_the_next_free_name) {
    std::string dir = outdir + "/names";
    std::string s = writescript("names.vxs", "size 64 64\nx_clear 1 1 0 0 0\ncapture frame-002\n"
                                             "x_readfb 0 0 0 64 64\nx_readfb 0 0 0 8 8\n");
    result r = runhost({"--out", dir, s});
    ASSERT_EQ(0u, r.status) << r.err;
    std::vector<std::string> names;
    for (const std::string &f : framepaths(r.out))
        names.push_back(basename(f));
    EXPECT_EQ((std::vector<std::string>{"frame-002.png", "frame-003.png", "frame-004.png"}), names);
}

// ---------------------------------------------------------------- ways out

TEST(exit_status, each_way_out_has_its_status) {
    std::string fine = writescript("status-fine.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_finish\n");
    std::string file = writescript("status-file.txt", "x");
    std::string wrong =
        writescript("status-wrong.vxs", "size 64 64\nx_bogus 1\nx_finish\n\001x\nx_finish\n");
    std::string pixels = outdir + "/status-2x2.png";
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3};
    std::string why;
    ASSERT_TRUE(vxcommon::write_png(pixels, 2, 2, 3, rgb, 6, why)) << why;
    // A whole PNG header of 100000 by 100000 RGB pixels, nothing after it.
    std::string huge = writefile(outdir + "/status-huge.png",
                                 "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0"
                                 "\x08\x02\0\0\0\0\0\0\0"s);
    struct {
        std::vector<std::string> args;
        DWORD status;
        std::string message; // the first line on stderr
    } cases[] = {
        {{}, 64, "valdorix-host: no script given"},
        {{"--bogus", fine}, 64, "valdorix-host: unknown option --bogus"},
        {{"--out"}, 64, "valdorix-host: --out needs a folder"},
        {{fine, fine}, 64, "valdorix-host: one script at a time"},
        {{"--prefix", "a/b", fine}, 64, "valdorix-host: --prefix is part of a file name: no / \\ : * ? \" < > |"},
        {{"--sheet", outdir + "/sheet.png", "--columns", "x", "a=b.png"}, 64,
         "valdorix-host: --columns takes a number from 1 to 64"},
        {{"--out", file, "--plugin", VXRECPLUGIN, fine}, 1, "valdorix-host: cannot create the folder " + file},
        {{"--plugin", "", fine}, 64,
         "valdorix-host: --plugin needs a file (an empty name is not the default plug-in; leave the option out for that)"},
        {{"--out", "", fine}, 64, "valdorix-host: --out needs a folder"},
        {{"--dump", file}, 2, file + ":1: 'x' is neither a call nor a directive"},
        {{"--dump", wrong}, 2, wrong + ":2: unknown function 'x_bogus' (2 wrong lines: 2 4)"},
        {{"--out", outdir + "/trailing.", fine}, 2,
         "valdorix-host: --out " + outdir + "/trailing.: Windows cannot name this path as typed "
         "(the name 'trailing.' ends in a dot or a space, which Windows drops)"},
        {{"--out", outdir + "/space /x", fine}, 2,
         "valdorix-host: --out " + outdir + "/space /x: Windows cannot name this path as typed "
         "(the name 'space ' ends in a dot or a space, which Windows drops)"},
        {{outdir + "/q\"uote/s.vxs"}, 2,
         "valdorix-host: the script " + outdir + "/q\"uote/s.vxs: Windows cannot name this path as typed "
         "(the name 'q\"uote' holds one of \" * ? < > | :)"},
        {{"--timeout", "soon", fine}, 64,
         "valdorix-host: --timeout needs a number of seconds, 0 to 86400 (0: no time-out)"},
        {{"--timeout", "-1", fine}, 64,
         "valdorix-host: --timeout needs a number of seconds, 0 to 86400 (0: no time-out)"},
        {{"--timeout"}, 64, "valdorix-host: --timeout needs a number of seconds, 0 to 86400 (0: no time-out)"},
        {{"--pixels"}, 64, "valdorix-host: --pixels takes a frame, and optionally X Y WIDTH HEIGHT"},
        {{"--pixels", file}, 2, "valdorix-host: " + file + ": not a PNG file"},
        {{"--pixels", huge}, 2,
         "valdorix-host: " + huge + ": the image (100000x100000) is too large: at most 256 MiB of pixels are read"},
        {{"--pixels", pixels, "1", "0", "2", "1"}, 64, "valdorix-host: the rectangle lies outside the 2x2 frame"},
        {{"--pixels", pixels, "0", "0", "-1", "1"}, 64, "valdorix-host: the rectangle lies outside the 2x2 frame"},
    };
    for (auto &c : cases) {
        result r = runhost(c.args);
        EXPECT_EQ(c.status, r.status) << c.message;
        EXPECT_EQ(c.message, r.err.substr(0, r.err.find('\n')));
    }
}

// The other tools read frames and scripts through the host.
TEST(reading, pixels_print_the_size_then_each_row_top_first) {
    std::string png = outdir + "/pixels-2x2.png";
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3};
    std::string why;
    ASSERT_TRUE(vxcommon::write_png(png, 2, 2, 3, rgb, 6, why)) << why;
    result r = runhost({"--pixels", png});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_EQ("2 2\nff000000ff00\n0000ff010203\n", r.out);
    r = runhost({"--pixels", png, "1", "1", "1", "1"});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_EQ("1 1\n010203\n", r.out);
}

// The dump goes on past a wrong line to the end of the script, whatever
// the line, the lines around it and their ends, as the host runs under
// Wine (each line one object on standard output).
TEST(reading, a_dump_goes_on_past_a_wrong_line_to_the_last) {
    struct {
        const char *name, *text;
        int first_wrong;
    } cases[] = {
        {"dump-bogus.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_bogus 1 2\nx_finish\nx_end\n", 3},
        {"dump-unsized.vxs", "x_clear 1 1 0 0 0\nx_bogus 1 2\nx_finish\nx_end\nx_finish\n", 2},
        {"dump-crlf.vxs", "size 64 64\r\nx_clear 1 1 0 0 0\r\nx_bogus 1 2\r\nx_finish\r\nx_end\r\n", 3},
        {"dump-texture.vxs",
         "size 64 64\ntexture t1 = x_createtexture 0 8 8\nx_bogus t1\nx_texture t1\nx_finish\n", 3},
        {"dump-first.vxs", "x_bogus\nsize 64 64\nx_viewport 0 0 64 64\nx_finish\nx_end\n", 1},
        {"dump-last.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_finish\nx_end\nx_bogus 1 2", 5},
    };
    for (const auto &c : cases) {
        std::string path = writescript(c.name, c.text);
        result r = runhost({"--dump", path});
        EXPECT_EQ(2u, r.status) << c.name << ": " << r.err;
        EXPECT_EQ(0u, r.err.find(path + ":" + std::to_string(c.first_wrong) + ": ")) << r.err;
        int line = 0;
        size_t at = 0;
        for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
            line++;
            std::string begins = "{\"line\":" + std::to_string(line) + ",";
            EXPECT_EQ(0, r.out.compare(at, begins.size(), begins)) << c.name << ": " << r.out;
        }
        EXPECT_EQ(5, line) << c.name << ": the dump ended early:\n" << r.out;
    }
}

TEST(reading, a_broken_capture_is_named_by_its_record_and_its_dump_keeps_the_text) {
    // The signature, then a record that no capture writes.
    std::string dir = outdir + "/capture-in";
    ASSERT_TRUE(vxcommon::make_folders(dir));
    std::string bytes = "\x89VXC\r\n\x1a\n"s + "\xff"s;
    std::string capture = writefile(dir + "/broken.vxc", bytes);
    // (A text left by an earlier run of this build, which converted a
    // capture before it played, would pass for one written now.)
    DeleteFileA((outdir + "/capture-out/broken.vxs").c_str());
    result r = runhost({"--out", outdir + "/capture-out", capture});
    EXPECT_EQ(2u, r.status);
    EXPECT_EQ(0u, r.err.find(capture + ": record 1: byte 8: no capture writes a record 0xff"))
        << r.err;
    // Played from its records: no text is written.
    EXPECT_FALSE(exists(outdir + "/capture-out/broken.vxs"));
    r = runhost({"--dump", "--out", outdir + "/capture-dump", capture});
    EXPECT_EQ(2u, r.status);
    EXPECT_EQ(0u, r.err.find(capture + ": record 1: ")) << r.err;
    EXPECT_NE(r.err.find(outdir + "/capture-dump/broken.vxs"), std::string::npos) << r.err;
}

TEST(exit_status, a_plugin_that_crashes_ends_the_run_with_three) {
    recorded rec;
    SetEnvironmentVariableA("VX_RECCRASH", "1");
    std::string s = writescript("crash.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/crash", s});
    EXPECT_EQ(3u, r.status);
    EXPECT_EQ(0u, r.err.find("valdorix-host: the plug-in crashed with exception 0xc0000005 at ")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_clear"}), rec.calls());
}

// A plug-in call that never returns ends the run by the host's own time-out,
// with the plug-in's failure status and a line that names the call: one of
// the script's (with its line), or one that the host makes itself before and
// after the script.
TEST(exit_status, a_plugin_call_that_hangs_ends_the_run_by_the_time_out_with_three) {
    std::string s = writescript("hang.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_finish\n");
    struct {
        const char *call;
        std::string where;
        std::vector<std::string> calls;
    } cases[] = {
        {"x_clear", "(line 2 of " + s + ")", {"p_getinfo", "x_init", "x_open", "x_clear"}},
        {"x_open", "(the host's own call)", {"p_getinfo", "x_init", "x_open"}},
        {"x_deinit", "(the host's own call)",
         {"p_getinfo", "x_init", "x_open", "x_clear", "x_finish", "x_close", "x_deinit"}},
    };
    for (auto &c : cases) {
        recorded rec;
        SetEnvironmentVariableA("VX_RECHANG", c.call);
        result r = runhost({"--plugin", VXRECPLUGIN, "--timeout", "1", "--out", outdir + "/hang", s});
        EXPECT_EQ(3u, r.status) << c.call << ": " << r.err;
        EXPECT_EQ("valdorix-host: the plug-in hangs: "s + c.call + " has not returned after 1 s " +
                      c.where + "; the play is stopped (--timeout SECONDS sets the limit, 0 for none)\n",
                  r.err);
        EXPECT_EQ(c.calls, rec.calls()) << c.call;
    }
}

// A name keeps its handle when its texture is freed, and x_createtexture may
// give the handle to a texture of another size.  An upload through the old
// name is made at the size of the texture the handle holds now, which is
// what the plug-in reads: a buffer made at the name's 64x16 would be read
// 256x256, past its end, which under Wine leaves the driver waiting for ever
// in the next upload (upload_past_buffer.an_upload_past_its_buffer_end_...).  The
// script is the reduced form of a session that hung so.
TEST(textures, an_upload_through_a_name_whose_handle_went_to_another_texture_is_made_at_its_size) {
    std::string s = writescript("reused-handle.vxs", "size 256 192\n"
                                                     "texture a = x_createtexture 0 1 1\n"
                                                     "texture b = x_createtexture 0 64 16\n"
                                                     "x_freetexture a\n"
                                                     "x_freetexture b\n"
                                                     "texture c = x_createtexture 0xa00 16 4\n"
                                                     "texture d = x_createtexture 0x0 256 256\n"
                                                     "x_loadtexturelevel b 0 solid:ffffffff\n"
                                                     "x_loadtexturelevel c 0 solid:ffffffff\n"
                                                     "x_texture b\n"
                                                     "capture\n"
                                                     "x_finish\n");
    result r = runhost({"--timeout", "20", "--out", outdir + "/reused-handle", s});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_EQ(s + ":8: x_loadtexturelevel: handle 2 now holds a 256x256 texture (x_createtexture "
                  "gave it out again after this name's texture was freed): level 0 is made 256x256, "
                  "not 64x16\n",
              r.err);
    EXPECT_NE(r.out.find("played 11 lines"), std::string::npos) << r.out;
}

// A box of the plug-in's is printed and, in a headless run, pressed: the run
// goes on as when a user had pressed OK.
TEST(boxes, a_plugins_box_is_printed_and_pressed) {
    recorded rec;
    SetEnvironmentVariableA("VX_RECBOX", "Graphics mode not available\r\nsecond line");
    std::string s = writescript("box.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/box", s});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_NE(r.out.find("box: recording plug-in: Graphics mode not available  second line\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ((std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_clear",
                                        "x_finish", "x_close", "x_deinit"}), rec.calls());
}

// ---------------------------------------------------------------- expect

TEST(expect, a_pixel_that_holds_passes_and_one_that_does_not_fails_with_four) {
    // Red cleared, then a read-back of a corner: (0, 0) is the top left, as
    // in the frame's file.
    std::string head = "size 64 64\nx_clear 1 1 1 0 0\n";
    std::string good = writescript("expect-good.vxs", head + "capture\nexpect 10 10 ff0000\n"
                                                           "expect 63 63 fe0101 1\nexpect 0 0 ff0000\n"
                                                           "x_readfb 0 8 8 4 2\nexpect 3 1 ff0000\nx_finish\n");
    result r = runhost({"--out", outdir + "/expect", good});
    EXPECT_EQ(0u, r.status) << r.err;
    EXPECT_EQ("", r.err);
    std::string bad = writescript("expect-bad.vxs", head + "capture\nexpect 10 10 00ff00\n"
                                                          "expect 20 20 fd0000 1\nexpect 1 1 ff0000\n"
                                                          "x_readfb 0 0 0 4 4\nexpect 3 3 0000ff80 255\nx_finish\n");
    r = runhost({"--out", outdir + "/expect", bad});
    EXPECT_EQ(4u, r.status);
    EXPECT_EQ(bad + ":4: expect 10 10: expected 00ff00, found ff0000 (difference 255, tolerance 0)\n" +
              bad + ":5: expect 20 20: expected fd0000, found ff0000 (difference 2, tolerance 1)\n" +
              "valdorix-host: 2 expect lines did not hold\n", r.err);
    // The run still played to its end and closed the plug-in.
    EXPECT_NE(r.out.find("close: x_close -> 1, x_deinit -> 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(2u, framepaths(r.out).size());
}

} // namespace
