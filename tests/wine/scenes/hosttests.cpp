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

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

const std::string sourcedir = VXSOURCEDIR;
const std::string outdir = VXOUTDIR;

struct result {
    DWORD status = 999;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
    return t;
}

HANDLE inheritable(const std::string &path) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs valdorix-host.exe with the arguments and waits for it.
result runhost(const std::vector<std::string> &args) {
    CreateDirectoryA(outdir.c_str(), nullptr);
    std::string cmd = "\"" VXHOST "\"";
    for (const std::string &a : args)
        cmd += " \"" + a + "\"";
    std::string outpath = outdir + "/host-stdout.txt", errpath = outdir + "/host-stderr.txt";
    HANDLE out = inheritable(outpath), err = inheritable(errpath);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    result r;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &r.status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    r.out = slurp(outpath);
    r.err = slurp(errpath);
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

std::vector<std::string> listfiles(const std::string &pattern) {
    std::vector<std::string> v;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return v;
    do
        v.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(v.begin(), v.end());
    return v;
}

struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

bool load(const std::string &path, image &im) {
    int n;
    unsigned char *d = stbi_load(path.c_str(), &im.w, &im.h, &n, 3);
    if (!d)
        return false;
    im.rgb.assign(d, d + (size_t)im.w * im.h * 3);
    stbi_image_free(d);
    return true;
}

// llvmpipe may round a channel differently from one version to the next;
// anything beyond that is a change in what was drawn.
const int tolerance = 3;

// Compares a frame with its reference; on failure writes a diff image
// (the reference dimmed, pixels beyond the tolerance in magenta).
void compareframe(const std::string &frame, const std::string &reference) {
    image got, want;
    ASSERT_TRUE(load(reference, want)) << "no reference " << reference;
    ASSERT_TRUE(load(frame, got)) << "no frame " << frame;
    ASSERT_EQ(got.w, want.w) << frame;
    ASSERT_EQ(got.h, want.h) << frame;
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
        stbi_write_png(d.c_str(), got.w, got.h, 3, diff.data(), got.w * 3);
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
    for (const std::string &f : listfiles(sourcedir + "/scenes/*.vxs")) {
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
    for (const std::string &old : listfiles(dir + "/*.png"))
        DeleteFileA((dir + "/" + old).c_str());
    std::vector<std::string> args = {"--out", dir, "--prefix", name + "-", scriptpath};
    if (singleunit)
        args.insert(args.begin(), "--trace");
    result r = runhost(args);
    ASSERT_EQ(r.status, 0u) << r.out << r.err;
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
            EXPECT_EQ(result, " -> 1") << "the scene played with multitexture: run this "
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
    std::vector<std::string> produced, refs = listfiles(refdir + "/" + name + "-*.png");
    for (const std::string &f : frames) {
        produced.push_back(basename(f));
        compareframe(f, refdir + "/" + basename(f));
    }
    std::sort(produced.begin(), produced.end());
    EXPECT_EQ(produced, refs) << "the frames of " << name << " and its references differ in number or name";
}

class Scene : public ::testing::TestWithParam<std::string> {};

TEST_P(Scene, PlaysThroughTheRealPluginAndMatchesItsReferenceFrames) {
    for (const scenefile &sc : scenefiles())
        if (sc.stem == GetParam())
            playandcompare(sc.name, sourcedir + "/scenes/" + sc.stem + ".vxs", sc.singleunit);
}

INSTANTIATE_TEST_SUITE_P(Bundled, Scene, ::testing::ValuesIn(scenestems()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST(Scenes, EveryReferenceBelongsToABundledScene) {
    std::vector<scenefile> scenes = scenefiles();
    ASSERT_FALSE(scenes.empty());
    for (const std::string &ref : listfiles(sourcedir + "/tests/scenes-ref/*.png")) {
        bool owned = ref.compare(0, 8, "example-") == 0;
        for (const scenefile &s : scenes)
            owned |= ref.compare(0, s.name.size() + 1, s.name + "-") == 0;
        EXPECT_TRUE(owned) << ref << " has no scene";
    }
}

TEST(Example, TheDocumentedExamplePlaysAsDescribed) {
    playandcompare("example", sourcedir + "/tools/host/example.vxs");
    result r = runhost({"--out", outdir + "/example", sourcedir + "/tools/host/example.vxs"});
    std::vector<std::string> l = lines(r.out);
    ASSERT_GE(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0].substr(0, 42), "plugin: OpenGL Plugin for Valdorix V1.0.2 ");
    EXPECT_EQ(l[1], "open: x_open(320x240) -> 1");
    EXPECT_EQ(l[2], "frame: " + outdir + "/example/example.png 320x240");
    EXPECT_EQ(l[3], "close: x_close -> 1, x_deinit -> 0");
    EXPECT_EQ(l[4].substr(0, 28), "played 29 lines, 1 frame in ") << l[4];
}

TEST(Frames, EveryFrameWritesWhatEachFinishPresentsAndReadfbLinesAreFrames) {
    // In the read-back scene the first x_finish follows the whole-surface
    // capture with nothing drawn between, so both files hold the same frame.
    std::string dir = outdir + "/every";
    result r = runhost({"--out", dir, "--every-frame", sourcedir + "/scenes/readback.vxs"});
    ASSERT_EQ(r.status, 0u) << r.err;
    std::vector<std::string> names;
    for (const std::string &f : framepaths(r.out))
        names.push_back(basename(f));
    EXPECT_EQ(names, (std::vector<std::string>{"whole.png", "frame-002.png", "finish-001.png",
                                                "viewport.png", "finish-002.png"}));
    image whole, finish, rect;
    ASSERT_TRUE(load(dir + "/whole.png", whole));
    ASSERT_TRUE(load(dir + "/finish-001.png", finish));
    EXPECT_TRUE(whole.rgb == finish.rgb);
    // x_readfb 0 32 24 128 96: 128 by 96 pixels from (32, 24), the origin at
    // the bottom left, so its top right corner is the surface's (160, 120).
    ASSERT_TRUE(load(dir + "/frame-002.png", rect));
    ASSERT_EQ(rect.w, 128);
    ASSERT_EQ(rect.h, 96);
    for (int y = 0; y < 96; y++)
        for (int x = 0; x < 128; x++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(rect.rgb[(y * 128 + x) * 3 + k],
                          whole.rgb[((240 - 120 + y) * 320 + 32 + x) * 3 + k])
                    << x << "," << y;
}

// ---------------------------------------------------------------- ways out

std::string writescript(const std::string &name, const std::string &text) {
    CreateDirectoryA(outdir.c_str(), nullptr);
    std::string p = outdir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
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
    }
    std::vector<std::string> calls() const { return lines(slurp(log)); }
};

TEST(BadScripts, AParseErrorStopsTheRunBeforeThePluginIsTouched) {
    recorded rec;
    std::string s = writescript("bad-parse.vxs", "size 64 64\n# a comment\nx_bogus 1\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/bad", s});
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err, s + ":3: unknown function 'x_bogus'\n");
    EXPECT_TRUE(rec.calls().empty()) << slurp(rec.log);
}

TEST(BadScripts, EachKindOfMistakeExitsTwoWithItsLine) {
    struct {
        const char *text, *message;
    } cases[] = {
        {"x_clear 1 1 0 0 0\nx_blend 1\n", ":2: x_blend takes 2 arguments, found 1\n"},
        {"x_end\nx_begin X_TRIANGLES\n", ":2: argument 1 of x_begin: unknown code name 'X_TRIANGLES'\n"},
        {"x_end\n\nx_texture wall\n", ":3: argument 1 of x_texture: texture 'wall' is not defined\n"},
        {"texture t = x_createtexture 0 4 4\nx_loadtexturelevel t 0 gone.png\n",
         ":2: argument 3 of x_loadtexturelevel: cannot read 'gone.png': can't fopen\n"},
        {"x_alphatest half\n", ":1: argument 1 of x_alphatest: 'half' is not a float\n"},
    };
    recorded rec;
    int n = 0;
    for (auto &c : cases) {
        std::string s = writescript("bad-" + std::to_string(++n) + ".vxs", c.text);
        result r = runhost({"--plugin", VXRECPLUGIN, s});
        EXPECT_EQ(r.status, 2u) << c.text;
        EXPECT_EQ(r.err, s + c.message);
    }
    EXPECT_TRUE(rec.calls().empty());
}

TEST(BadScripts, AnErrorFoundWhilePlayingClosesThePluginFirst) {
    // Handle 5 was never returned by x_createtexture, so the host cannot know
    // the size of the image; the line must not reach the plug-in.
    recorded rec;
    std::string s = writescript("bad-run.vxs",
                                "size 64 64\nx_clear 1 1 0 0 0\nx_createtexture 0 8 8\n"
                                "x_loadtexturelevel 5 0 solid:ffffffff\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, s});
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err, s + ":4: argument 1 of x_loadtexturelevel: no x_createtexture of this run "
                         "returned handle 5, so the image size is unknown\n");
    EXPECT_EQ(rec.calls(), (std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_clear",
                                                      "x_createtexture", "x_close", "x_deinit"}));
}

TEST(BadScripts, TheRealPluginIsReleasedWhenARunStopsOnAnError) {
    // x_close answers with the result of removing its window class, which is
    // nonzero only when an open display was really taken down.
    std::string s = writescript("bad-real.vxs", "size 64 64\nx_clear 1 1 0 0 0\n"
                                                "x_loadtexturelevel 9 0 solid:ffffffff\n");
    result r = runhost({"--out", outdir + "/bad", s});
    EXPECT_EQ(r.status, 2u);
    EXPECT_NE(r.err.find(s + ":3: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("close: x_close -> 1, x_deinit -> 0\n"), std::string::npos) << r.out;
}

TEST(Plugins, APluginThatCannotOpenIsClosedAndTheRunFails) {
    recorded rec;
    SetEnvironmentVariableA("VX_RECFAILOPEN", "1");
    std::string s = writescript("fine.vxs", "size 64 64\nx_clear 1 1 0 0 0\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, s});
    EXPECT_EQ(r.status, 1u);
    EXPECT_NE(r.err.find("could not open its display"), std::string::npos) << r.err;
    EXPECT_EQ(rec.calls(), (std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_close",
                                                      "x_deinit"}));
}

TEST(Plugins, ALibraryWithoutTheExportsIsRefused) {
    std::string s = writescript("fine.vxs", "size 64 64\nx_finish\n");
    result r = runhost({"--plugin", "C:\\windows\\system32\\version.dll", s});
    EXPECT_EQ(r.status, 1u);
    EXPECT_NE(r.err.find("lacks the exports p_getinfo, x_init,"), std::string::npos) << r.err;
    r = runhost({"--plugin", outdir + "/no-such-plugin.dll", s});
    EXPECT_EQ(r.status, 1u);
    EXPECT_NE(r.err.find("cannot load"), std::string::npos) << r.err;
}

TEST(Plugins, TheRecordingPluginSeesEveryScriptCallInOrder) {
    recorded rec;
    std::string s = writescript("calls.vxs",
                                "size 64 64\ntexture t = x_createtexture 0 2 2\n"
                                "x_loadtexturelevel t 0 solid:ff0000ff\nx_texture t\n"
                                "x_begin X_TRIS\nx_vx 0 0 1 0 1 1 1 1 0 0 0 0 0 0\nx_end\n"
                                "capture\nx_finish\n");
    result r = runhost({"--plugin", VXRECPLUGIN, "--out", outdir + "/calls", "--trace", s});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(rec.calls(),
              (std::vector<std::string>{"p_getinfo", "x_init", "x_open", "x_createtexture",
                                        "x_loadtexturelevel", "x_texture", "x_begin", "x_vx",
                                        "x_end", "x_readfb", "x_finish", "x_close", "x_deinit"}));
    EXPECT_NE(r.out.find("2: texture t = x_createtexture 0 2 2 -> 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame: " + outdir + "/calls/frame-001.png 64x64\n"), std::string::npos)
        << r.out;
}

} // namespace
