// The capture DLL under Wine, driven by the stand-in host over a bundled
// scene, with the tracer DLL as an independent record of the calls that
// reach a plug-in:
//
//   direct:  host -> tracer -> plug-in               (what the host sends)
//   live:    host -> capture -> tracer -> plug-in    (what the capture passes on)
//   replay:  host(capture.vxs) -> tracer -> plug-in  (what the script says)
//
// The three traces must be the same word for word, and the frames the same
// pixel for pixel.  The capture writes capture.vxc, its binary record; the
// converter's own code (convert.cpp, linked in) turns it into the
// capture.vxs that is played, as ./run play does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "convert.h"
#include "keytap.h"
#include "vxcformat.h"
#include "winetest.h"

namespace {

typedef uint32_t w32;

// ctest runs groups of this program side by side (the sessions again on
// the single-unit path); each run names its own work folder then.
std::string workfolder() {
    char sub[64];
    DWORD length = GetEnvironmentVariableA("VX_CAPTURE_WORK", sub, sizeof sub);
    return length && length < sizeof sub ? std::string(VXWORK) + "\\" + sub : VXWORK;
}
const std::string work = workfolder();

// ------------------------------------------------------------ files

void removetree(const std::string &path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removetree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// An empty folder of the work area for one test.
std::string freshdir(const std::string &name) {
    CreateDirectoryA(work.c_str(), NULL);
    std::string dir = work + "\\" + name;
    removetree(dir);
    CreateDirectoryA(dir.c_str(), NULL);
    return dir;
}

// The size of a file, for a store too big to read into this 32-bit
// process's memory beside the plug-in's; 0 when there is none.
uint64_t filesize(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

std::string readfile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesof(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The script's lines of one call, in their order.
std::vector<std::string> callsof(const std::string &script, const std::string &call) {
    std::vector<std::string> calls;
    for (const std::string &line : linesof(script))
        if (line.rfind(call + " ", 0) == 0)
            calls.push_back(line);
    return calls;
}

// The image each x_loadtexturelevel line of the script names, in order.
std::vector<std::string> imagesnamed(const std::string &script) {
    std::vector<std::string> images;
    for (const std::string &line : callsof(script, "x_loadtexturelevel"))
        images.push_back(line.substr(line.rfind(' ') + 1));
    return images;
}

std::vector<std::string> pngsin(const std::string &dir) {
    return vxcommon::listfiles(dir + "\\*.png");
}

// The capture in folder converted to folder\NAME.vxs, its text returned,
// and unless images is false the PNG files it names made beside it; a
// conversion that fails is a test failure.
std::string converted(const std::string &folder, const std::string &name = "capture",
                      bool maybecut = false, bool images = true) {
    std::string binary = folder + "\\" + name + ".vxc", script = folder + "\\" + name + ".vxs";
    FILE *out = fopen(script.c_str(), "wb");
    EXPECT_NE(out, nullptr) << "cannot write " << script;
    if (!out)
        return "";
    capture_job job;
    job.capture = binary;
    if (images)
        job.image_folder = folder;
    capture_outcome outcome;
    convert_capture_file(job, out, script, outcome);
    fclose(out);
    EXPECT_EQ(0, outcome.status) << binary << ": " << outcome.error;
    EXPECT_TRUE(maybecut || !outcome.result.truncated) << binary << " ends inside a record";
    for (const std::string &note : outcome.notes)
        if (images && note.rfind("the texture images", 0) == 0)
            ADD_FAILURE() << binary << ": " << note;
    return readfile(script);
}

// ------------------------------------------------------------ processes

struct envsetting {
    const char *name;
    std::string value;
};

// Runs a program with these settings in its environment and its output in
// a file; returns its exit status, or -1 when it did not end in time.
int runwith(const std::string &commandline, const std::vector<envsetting> &env,
            const std::string &outputfile, HANDLE *keep = nullptr) {
    for (const envsetting &e : env)
        SetEnvironmentVariableA(e.name, e.value.c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE out = CreateFileA(outputfile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::vector<char> line(commandline.begin(), commandline.end());
    line.push_back(0);
    BOOL started = CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, 0, NULL,
                                  NULL, &startup, &process);
    for (const envsetting &e : env)
        SetEnvironmentVariableA(e.name, NULL);
    CloseHandle(out);
    if (!started)
        return -2;
    CloseHandle(process.hThread);
    if (keep) {
        *keep = process.hProcess;
        return 0;
    }
    DWORD status = (DWORD)-1;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    else
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hProcess);
    return (int)status;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// The stand-in host playing a script through a plug-in, frames into out.
std::string hostline(const std::string &plugin, const std::string &out,
                     const std::string &script, const char *extra = "") {
    return quoted(VXHOST) + " " + extra + " --plugin " + quoted(plugin) +
           " --out " + quoted(out) + " " + quoted(script);
}

// The capture beside a converted script, played directly from its
// records: the same frames, byte for byte, as the script's play into
// replay gave.
void expect_direct_play_alike(const std::string &script, const std::string &replay,
                              const char *extra = "") {
    std::string capture = script.substr(0, script.size() - 4) + ".vxc";
    std::string direct = replay + "-direct";
    ASSERT_EQ(runwith(hostline(VXPLUGIN, direct, capture, extra), {}, direct + ".out"), 0)
        << readfile(direct + ".out");
    std::vector<std::string> frames = pngsin(replay);
    ASSERT_FALSE(frames.empty()) << replay;
    EXPECT_EQ(frames, pngsin(direct)) << direct;
    for (const std::string &name : frames)
        EXPECT_TRUE(readfile(replay + "\\" + name) == readfile(direct + "\\" + name))
            << name << " differs played directly from " << capture;
}

// ------------------------------------------------------------ comparing

// The first line where two traces part, or "" when they are the same.
std::string firstdifference(const std::string &a, const std::string &b) {
    std::vector<std::string> x = linesof(a), y = linesof(b);
    for (size_t i = 0; i < x.size() || i < y.size(); i++) {
        std::string one = i < x.size() ? x[i] : "(end)";
        std::string two = i < y.size() ? y[i] : "(end)";
        if (one != two)
            return "line " + std::to_string(i + 1) + ":\n  " + one + "\n  " + two;
    }
    return "";
}

struct image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

image loadpng(const std::string &path) {
    image result;
    int channels;
    unsigned char *data = stbi_load(path.c_str(), &result.width, &result.height,
                                    &channels, 3);
    if (data) {
        result.rgb.assign(data, data + (size_t)result.width * result.height * 3);
        stbi_image_free(data);
    }
    return result;
}

// Every frame of one folder is in the other, pixel for pixel.
void expectsameframes(const std::string &expected, const std::string &actual) {
    std::vector<std::string> names = pngsin(expected);
    EXPECT_FALSE(names.empty()) << "no frames in " << expected;
    EXPECT_EQ(names, pngsin(actual));
    for (const std::string &name : names) {
        image a = loadpng(expected + "\\" + name), b = loadpng(actual + "\\" + name);
        ASSERT_FALSE(a.rgb.empty()) << name;
        EXPECT_EQ(a.width, b.width) << name;
        EXPECT_EQ(a.height, b.height) << name;
        EXPECT_TRUE(a.rgb == b.rgb) << name << " differs between " << expected
                                    << " and " << actual;
    }
}

// The host's own report of each call and its result, from the first call
// on: the line naming the plug-in is the one that may differ.
std::string hostcalls(const std::string &output) {
    std::string kept;
    for (const std::string &line : linesof(output))
        if (line.rfind("plugin:", 0) != 0 && line.rfind("played", 0) != 0)
            kept += line.substr(0, line.find(" Z:")) + "\n";
    return kept;
}

std::vector<envsetting> tracing(const std::string &trace) {
    return {{"VALDORIX_TRACE", trace}, {"VALDORIX_TRACE_PLUGIN", VXPLUGIN}};
}

std::vector<envsetting> capturing(const std::string &trace,
                                  const std::string &folder,
                                  const std::string &log) {
    std::vector<envsetting> env = tracing(trace);
    env.push_back({"VALDORIX_CAPTURE_PLUGIN", VXTRACER});
    env.push_back({"VALDORIX_CAPTURE_FOLDER", folder});
    env.push_back({"VALDORIX_CAPTURE_LOG", log});
    return env;
}

// The scene played straight through the tracer: what the host sends.
struct directrun {
    std::string dir, trace, output;
};

const directrun &direct() {
    static directrun run;
    if (run.dir.empty()) {
        run.dir = freshdir("direct");
        std::string trace = run.dir + "\\calls.trace";
        int status = runwith(hostline(VXTRACER, run.dir + "\\frames", VXSCENE, "--trace"),
                             tracing(trace), run.dir + "\\host.out");
        EXPECT_EQ(status, 0) << readfile(run.dir + "\\host.out");
        run.trace = readfile(trace);
        run.output = readfile(run.dir + "\\host.out");
    }
    return run;
}

// A run through the capture in dir gave the host what the plug-in alone
// gave it: the same calls reached the plug-in, the same results came back
// call by call, and the same frames were drawn.
void expecthostunaffected(const directrun &sent, const std::string &dir) {
    EXPECT_EQ(firstdifference(sent.trace, readfile(dir + "\\calls.trace")), "");
    EXPECT_EQ(hostcalls(sent.output), hostcalls(readfile(dir + "\\host.out")));
    expectsameframes(sent.dir + "\\frames", dir + "\\frames");
}

// ------------------------------------------------------------ tests

TEST(capture_replay, the_capture_passes_on_exactly_what_the_host_sends) {
    const directrun &sent = direct();
    ASSERT_NE(sent.trace.find("x_vx"), std::string::npos) << "the scene drew nothing";
    std::string dir = freshdir("live");
    int status = runwith(hostline(VXCAPTURE, dir + "\\frames", VXSCENE, "--trace"),
                         capturing(dir + "\\calls.trace", dir + "\\capture",
                                   dir + "\\capture.log"),
                         dir + "\\host.out");
    ASSERT_EQ(status, 0) << readfile(dir + "\\host.out");
    expecthostunaffected(sent, dir);
    EXPECT_NE(readfile(dir + "\\host.out").find("V1.0.2 (capture)"), std::string::npos);
}

TEST(capture_replay, the_script_replays_the_same_calls_and_frames) {
    const directrun &sent = direct();
    std::string dir = freshdir("replay");
    ASSERT_EQ(runwith(hostline(VXCAPTURE, dir + "\\live", VXSCENE),
                      capturing(dir + "\\live.trace", dir + "\\capture",
                                dir + "\\capture.log"),
                      dir + "\\live.out"),
              0)
        << readfile(dir + "\\live.out");
    std::string captured = converted(dir + "\\capture");
    std::string script = dir + "\\capture\\capture.vxs";
    int status = runwith(hostline(VXTRACER, dir + "\\frames", script),
                         tracing(dir + "\\replay.trace"), dir + "\\replay.out");
    ASSERT_EQ(status, 0) << readfile(dir + "\\replay.out");
    // Argument for argument, floats bit for bit, texels by their hash.
    EXPECT_EQ(firstdifference(sent.trace, readfile(dir + "\\replay.trace")), "");
    // The first word of x_readfb is one the plug-in never reads; the scene's
    // 7 must still reach it, or a host that passes 0 would look the same.
    EXPECT_NE(sent.trace.find("\nx_readfb 00000007 00000000 00000000 000000a0 00000078 ->"),
              std::string::npos);
    EXPECT_NE(captured.find("\nx_readfb 7 0 0 160 120\n"), std::string::npos);
    // NaNs other than the quiet one, bit for bit: a signalling NaN in the
    // alpha test, and in the spare words of three vertices a signalling NaN
    // with a payload, a negative quiet NaN with a payload, and -nan.  The
    // traces above are equal, so this shows what reached the plug-in both
    // times, and the script says which form carried each.
    EXPECT_NE(sent.trace.find("\nx_alphatest 7f800001 ->"), std::string::npos);
    EXPECT_NE(captured.find("\nx_alphatest bits:7f800001\n"), std::string::npos) << captured;
    const char *spares[][2] = {{"7fa00001", "bits:7fa00001"},
                               {"ffc00123", "bits:ffc00123"},
                               {"ffc00000", "-nan"}};
    for (const auto &spare : spares) {
        EXPECT_NE(sent.trace.find(std::string(" 41100000 ") + spare[0] + " "), std::string::npos)
            << "no vertex at z = 9 with the spare word " << spare[0];
        EXPECT_NE(captured.find(std::string(" 9 ") + spare[1] + " "), std::string::npos)
            << spare[1];
    }
    expectsameframes(sent.dir + "\\frames", dir + "\\frames");
    expectsameframes(dir + "\\live", dir + "\\frames");
    expect_direct_play_alike(script, dir + "\\frames");
}

// Each distinct image is stored once however often it is uploaded, and
// converts to one file.
TEST(capture_replay, a_same_image_uploaded_twice_is_one_file) {
    std::string dir = freshdir("images");
    std::string scene = dir + "\\twice.vxs";
    std::ofstream(scene) << "size 64 64\n"
                            "texture a = x_createtexture 0 8 8\n"
                            "x_loadtexturelevel a 0 checker:ff0000ff:00ff00ff:2\n"
                            "texture b = x_createtexture 0 8 8\n"
                            "x_loadtexturelevel b 0 checker:ff0000ff:00ff00ff:2\n"
                            "x_loadtexturelevel a 0 checker:00ff00ff:ff0000ff:2\n";
    ASSERT_EQ(runwith(hostline(VXCAPTURE, dir + "\\frames", scene),
                      capturing(dir + "\\t.trace", dir + "\\capture", dir + "\\log"),
                      dir + "\\host.out"),
              0);
    std::vector<std::string> uploads = imagesnamed(converted(dir + "\\capture"));
    std::vector<std::string> files = pngsin(dir + "\\capture");
    EXPECT_EQ(files.size(), 2u);
    // The store holds the two images once each: its header, then two
    // entries of 8 by 8 texels.
    EXPECT_EQ(readfile(dir + "\\capture\\images.vxi").size(),
              vxc::file_header_length + 2 * (24 + 8 * 8 * 4));
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0], uploads[1]);
    EXPECT_NE(uploads[0], uploads[2]);
}

// A folder recorded into again whose image store was damaged in between:
// the store is set aside under a name of its own, untouched, with a line in
// the log, and the new recording is whole, in a new store.
TEST(capture_failure, a_damaged_store_in_a_reused_folder_is_set_aside_and_nothing_is_lost) {
    struct {
        const char *what;
        size_t at;  // where the store is overwritten
        std::string bytes;
    } const cases[] = {
        {"not a store", 0, "not an image store"},
        {"an entry of no width", vxc::file_header_length, std::string(4, '\0')},
        {"a newer build's", 12, std::string("\x09\0\0\0", 4)},
    };
    for (const auto &c : cases) {
        std::string dir = freshdir("reused"), folder = dir + "\\capture";
        std::string log = dir + "\\capture.log";
        ASSERT_EQ(runwith(hostline(VXCAPTURE, dir + "\\first", VXSCENE),
                          capturing(dir + "\\first.trace", folder, log), dir + "\\first.out"),
                  0)
            << c.what;
        std::string store = readfile(folder + "\\images.vxi");
        ASSERT_GT(store.size(), c.at + c.bytes.size()) << c.what;
        store.replace(c.at, c.bytes.size(), c.bytes);
        std::ofstream(folder + "\\images.vxi", std::ios::binary) << store;
        ASSERT_EQ(runwith(hostline(VXCAPTURE, dir + "\\second", VXSCENE),
                          capturing(dir + "\\second.trace", folder, log), dir + "\\second.out"),
                  0)
            << c.what;
        std::string said = readfile(log);
        EXPECT_NE(said.find("images.vxi is damaged: set aside, and a new one begun"),
                  std::string::npos)
            << c.what << ": " << said;
        EXPECT_EQ(said.find("capture stopped"), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(readfile(folder + "\\images-damaged-1.vxi"), store) << c.what;
        EXPECT_GT(readfile(folder + "\\capture.vxc").size(), vxc::file_header_length) << c.what;
        // The new recording converts with every image it names.
        std::string script = converted(folder);
        EXPECT_FALSE(imagesnamed(script).empty()) << c.what;
    }
}

// A blocked folder: the capture stays off, the host sees nothing of it.
TEST(capture_failure, an_unwritable_folder_leaves_rendering_alone) {
    const directrun &sent = direct();
    std::string dir = freshdir("unwritable");
    std::string blocker = dir + "\\blocker";
    std::ofstream(blocker) << "a file where the folder would go\n";
    std::string log = dir + "\\capture.log";
    int status = runwith(hostline(VXCAPTURE, dir + "\\frames", VXSCENE, "--trace"),
                         capturing(dir + "\\calls.trace", blocker + "\\capture", log),
                         dir + "\\host.out");
    ASSERT_EQ(status, 0) << readfile(dir + "\\host.out");
    expecthostunaffected(sent, dir);
    std::vector<std::string> lines = linesof(readfile(log));
    ASSERT_EQ(lines.size(), 1u) << readfile(log);
    EXPECT_NE(lines[0].find("capture off: cannot make the folder"), std::string::npos)
        << lines[0];
}

// The disk fills at the first write (the script file is /dev/full): the
// capture stops with one line and the host renders on, unaffected.
TEST(capture_failure, a_full_disk_stops_the_capture_but_not_the_rendering) {
    const directrun &sent = direct();
    std::string dir = freshdir("diskfull");
    std::string log = dir + "\\capture.log";
    int status = runwith(hostline(VXCAPTURE, dir + "\\frames", VXSCENE, "--trace"),
                         capturing(dir + "\\calls.trace", VXFULLFOLDER, log),
                         dir + "\\host.out");
    ASSERT_EQ(status, 0) << readfile(dir + "\\host.out");
    expecthostunaffected(sent, dir);
    std::vector<std::string> lines = linesof(readfile(log));
    ASSERT_EQ(lines.size(), 2u) << readfile(log);
    EXPECT_NE(lines[0].find("capture on"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("capture stopped: writing the capture failed (error 0x00000070)"),
              std::string::npos)
        << lines[1];
}

// A plug-in that crashes inside an upload leaves that upload in the
// capture with its texels, which the capture stores from the host's memory
// as the process ends: the recording shows the call the plug-in died in.
TEST(capture_failure, a_crash_inside_an_upload_leaves_the_upload_in_the_capture) {
    std::string dir = freshdir("uploadcrash");
    std::string scene = dir + "\\crash.vxs";
    // The 2048x2048 upload, too big for a texel queue of 16 MiB, is stored
    // from the host's texels while the host waits: the writer has then taken
    // every record before it and is between two looks when the plug-in
    // crashes (when it is busy at that moment, what it holds is lost).
    std::ofstream(scene) << "size 64 64\n"
                            "texture a = x_createtexture 0 256 256\n"
                            "texture b = x_createtexture 0 2048 2048\n"
                            "x_loadtexturelevel a 0 solid:ff0000ff\n"
                            "x_finish\n"
                            "x_loadtexturelevel b 0 solid:00ff00ff\n"
                            "x_loadtexturelevel a 0 solid:dec0ad0b\n"
                            "x_finish\n";
    std::vector<envsetting> env = {{"VALDORIX_CAPTURE_PLUGIN", VXCALLSBACK},
                                   {"VALDORIX_CAPTURE_FOLDER", dir + "\\capture"},
                                   {"VALDORIX_CAPTURE_LOG", dir + "\\capture.log"},
                                   {"VALDORIX_CAPTURE_QUEUE", "16"}};
    EXPECT_EQ(runwith(hostline(VXCAPTURE, dir + "\\frames", scene), env, dir + "\\host.out"), 3)
        << readfile(dir + "\\host.out");
    std::vector<std::string> uploads = imagesnamed(converted(dir + "\\capture"));
    ASSERT_EQ(uploads.size(), 3u) << readfile(dir + "\\capture\\capture.vxs");
    EXPECT_NE(uploads[2].find("tex-256x256-"), std::string::npos) << uploads[2];
    EXPECT_NE(uploads[2], uploads[0]);
    int width = 0, height = 0, channels = 0;
    unsigned char *texels = stbi_load((dir + "\\capture\\" + uploads[2]).c_str(), &width,
                                      &height, &channels, 4);
    ASSERT_NE(texels, nullptr) << uploads[2];
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    EXPECT_EQ(texels[0], 0xde);
    EXPECT_EQ(texels[(256 * 256 - 1) * 4 + 3], 0x0b);
    stbi_image_free(texels);
}

// A host killed while it draws leaves a capture of whole records that
// converts and plays.
TEST(capture_failure, a_host_killed_mid_frame_leaves_a_well_formed_capture) {
    std::string dir = freshdir("killed");
    std::string scene = dir + "\\long.vxs";
    {
        // 60 frames of 4000 vertices, some 60 KB of capture each: the file
        // grows at every frame end.
        std::ofstream out(scene);
        out << "size 64 64\nx_projmatrix 0\nx_projection 90 1 100\n";
        for (int frame = 0; frame < 60; frame++) {
            out << "x_clear 1 1 0 0 0\nx_begin X_TRIS\n";
            for (int v = 0; v < 4000; v++)
                out << "x_vx " << (v % 3) * 0.37 - 0.5 << " " << (v % 7) * 0.11 - 0.3
                    << " 2 0 0.1 0.2 0.3 1 0.125 0.25 0 0 0 0\n";
            out << "x_end\nx_finish\n";
        }
    }
    std::string capturefolder = dir + "\\capture";
    std::string binary = capturefolder + "\\capture.vxc";
    HANDLE process = NULL;
    runwith(hostline(VXCAPTURE, dir + "\\frames", scene),
            capturing(dir + "\\calls.trace", capturefolder, dir + "\\log"),
            dir + "\\host.out", &process);
    ASSERT_NE(process, (HANDLE)NULL);
    // Kill it once a good part of the script is on disk, but not all.
    bool killed = false;
    for (int i = 0; i < 3000 && !killed; i++) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(binary.c_str(), GetFileExInfoStandard, &data) &&
            data.nFileSizeLow > 200000) {
            killed = TerminateProcess(process, 9) != 0;
            break;
        }
        if (WaitForSingleObject(process, 5) == WAIT_OBJECT_0)
            break;
    }
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    ASSERT_TRUE(killed) << "the host ended before it could be killed";
    // A kill during a write may cut the last record; the rest converts.
    std::string text = converted(capturefolder, "capture", true);
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 10000) << "little of it was kept";
    std::string script = capturefolder + "\\capture.vxs";
    // What is there plays: every line parses, every texture is there.
    int status = runwith(hostline(VXPLUGIN, dir + "\\replay", script), {},
                         dir + "\\replay.out");
    EXPECT_EQ(status, 0) << readfile(dir + "\\replay.out");
}

// ------------------------------------------------------------ the moment

std::vector<envsetting> plusframes(std::vector<envsetting> env, const char *frames) {
    env.push_back({"VALDORIX_CAPTURE_FRAMES", frames});
    return env;
}

// The frames finish-FIRST.. of one folder against finish-001.. of another.
void expectframesfrom(const std::string &live, int first, const std::string &replay,
                      int count) {
    size_t finished = 0;
    for (const std::string &name : pngsin(replay))
        finished += name.rfind("finish-", 0) == 0;
    ASSERT_EQ(finished, (size_t)count) << replay;
    for (int i = 0; i < count; i++) {
        char a[32], b[32];
        snprintf(a, sizeof a, "finish-%03d.png", first + i);
        snprintf(b, sizeof b, "finish-%03d.png", 1 + i);
        image x = loadpng(live + "\\" + a), y = loadpng(replay + "\\" + b);
        ASSERT_FALSE(x.rgb.empty()) << a;
        EXPECT_EQ(x.width, y.width) << b;
        EXPECT_TRUE(x.rgb == y.rgb) << "live " << a << " and replayed " << b << " differ";
    }
}

// Frames 3 to 5 of a six-frame session, recorded from the middle: the
// recording begins with the open, the textures (a freed slot's old level
// included) and the state of frames 1 and 2, and its replay draws the live
// frames 3 to 5 pixel for pixel.  The whole session, recorded from the
// start, replays to all six.
TEST(capture_moment, frames_three_to_five_replay_as_the_live_session_drew_them) {
    struct {
        const char *frames;
        int first, count;
        const char *opening;
    } const cases[] = {
        {"3..5", 3, 3, "# valdorix capture from frame 3\nsize 160 120\n"},
        {"1..", 1, 6, "# valdorix capture\nsize 160 120\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        std::string dir = freshdir(std::string("moment-") + (c.first == 1 ? "all" : "middle"));
        ASSERT_EQ(runwith(hostline(VXCAPTURE, dir + "\\live", VXSESSION, "--every-frame"),
                          plusframes(capturing(dir + "\\live.trace", dir + "\\capture",
                                               dir + "\\capture.log"),
                                     c.frames),
                          dir + "\\live.out"),
                  0)
            << readfile(dir + "\\live.out");
        ASSERT_EQ(pngsin(dir + "\\live").size(), 6u);
        std::string script = converted(dir + "\\capture");
        EXPECT_EQ(script.rfind(c.opening, 0), 0u) << script.substr(0, 200);
        ASSERT_EQ(runwith(hostline(VXPLUGIN, dir + "\\replay",
                                   dir + "\\capture\\capture.vxs", "--every-frame"),
                          {}, dir + "\\replay.out"),
                  0)
            << readfile(dir + "\\replay.out");
        expectframesfrom(dir + "\\live", c.first, dir + "\\replay", c.count);
        expect_direct_play_alike(dir + "\\capture\\capture.vxs", dir + "\\replay", "--every-frame");
        std::string log = readfile(dir + "\\capture.log");
        if (c.first == 3) {
            EXPECT_NE(log.find("capture ended after frame 5 (the frame range)"),
                      std::string::npos)
                << log;
        }
    }
}

// A host that streams its textures: ten new 256x256 images a frame for 30
// frames into ten of eleven textures, each frame drawn with the eleventh,
// which the frame before filled.  Every image reaches the store, and the
// recording, from the start or from a frame in the middle (whose opening
// names the images stored before it, one of which its first frame draws),
// replays to the frames the live session drew.
TEST(capture_replay, a_session_streaming_new_textures_replays_to_its_frames) {
    std::string dir = freshdir("stream");
    std::string scene = dir + "\\stream.vxs";
    {
        std::ofstream out(scene);
        out << "size 160 120\nx_projmatrix 0\nx_projection 60 1 100\n";
        for (int t = 0; t < 11; t++)
            out << "texture t" << t << " = x_createtexture 0 256 256\n";
        char colour[16];
        for (int frame = 1; frame <= 30; frame++) {
            for (int t = 0; t < 11; t++) {
                if (t == frame % 11)
                    continue;
                snprintf(colour, sizeof colour, "%02x%02x%02xff", frame * 8, t * 25, 255 - frame);
                out << "x_loadtexturelevel t" << t << " 0 checker:" << colour << ":102030ff:"
                    << 1 + (frame + t) % 7 << "\n";
            }
            out << "x_clear 1 1 0.1 0.1 0.1\nx_texture t" << frame % 11 << "\n"
                << "x_procombine X_COMB_MODULATE X_COMB_MODULATE\nx_begin X_TRIS\n"
                << "x_vx -3 -2 8 0 1 1 1 1 0 0 0 0 0 0\n"
                << "x_vx 3 -2 8 0 1 1 1 1 1 0 0 0 0 0\n"
                << "x_vx 0 2.5 8 0 1 1 1 1 0.5 1 0 0 0 0\n"
                << "x_end\nx_finish\n";
        }
    }
    struct {
        const char *frames;
        int first, count;
    } const cases[] = {{"1..", 1, 30}, {"12..20", 12, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        std::string run = dir + "\\" + (c.first == 1 ? "all" : "middle");
        CreateDirectoryA(run.c_str(), NULL);
        ASSERT_EQ(runwith(hostline(VXCAPTURE, run + "\\live", scene, "--every-frame"),
                          plusframes(capturing(run + "\\live.trace", run + "\\capture",
                                               run + "\\capture.log"),
                                     c.frames),
                          run + "\\live.out"),
                  0)
            << readfile(run + "\\live.out");
        // The header and 300 distinct images.
        EXPECT_EQ(readfile(run + "\\capture\\images.vxi").size(),
                  vxc::file_header_length + 300 * (24 + 256 * 256 * 4));
        converted(run + "\\capture");
        ASSERT_EQ(runwith(hostline(VXPLUGIN, run + "\\replay",
                                   run + "\\capture\\capture.vxs", "--every-frame"),
                          {}, run + "\\replay.out"),
                  0)
            << readfile(run + "\\replay.out");
        expectframesfrom(run + "\\live", c.first, run + "\\replay", c.count);
        expect_direct_play_alike(run + "\\capture\\capture.vxs", run + "\\replay", "--every-frame");
    }
}

// Uploads of every size the queue meets, through the smallest texel queue
// (16 MiB, what a crowded 32-bit host gets) and the usual one, back to
// back, faster than they are stored: 1024x768, then 2048x1024 twice, four
// times over (the second of them once waited for room that a 16 MiB queue
// could never free, when it found the queue full), the largest
// upload the queue takes (a quarter of it) and one texel more, sizes that
// leave the queue's end unused, and a 2048x2048 level; then each is drawn
// in a frame of its own.  The host ends, every image is in the store, and
// the recording replays to the live frames.
TEST(capture_replay, uploads_of_every_size_pass_through_a_queue_of_any_size) {
    std::string dir = freshdir("queuesizes");
    std::string scene = dir + "\\sizes.vxs";
    const struct {
        int width, height;
    } sizes[] = {{1024, 768},  {2048, 1024}, {2048, 1024}, {1024, 768},  {2048, 1024},
                 {2048, 1024}, {1024, 768},  {2048, 1024}, {2048, 1024}, {1024, 768},
                 {2048, 1024}, {2048, 1024}, {1024, 1024}, {1025, 1024},
                 {1000, 1000}, {1024, 1024}, {2048, 1024}, {1449, 1449}, {2048, 2048},
                 {512, 512},  {1500, 1300}, {2048, 1024}, {256, 256}};
    const int count = sizeof sizes / sizeof sizes[0];
    uint64_t stored = vxc::file_header_length;
    {
        std::ofstream out(scene);
        out << "size 160 120\nx_projmatrix 0\nx_projection 60 1 100\n";
        for (int i = 0; i < count; i++) {
            char colour[16];
            snprintf(colour, sizeof colour, "%02x%02x%02xff", 40 + i * 7, 255 - i * 9, i * 11);
            out << "texture t" << i << " = x_createtexture 0 " << sizes[i].width << " "
                << sizes[i].height << "\nx_loadtexturelevel t" << i << " 0 checker:" << colour
                << ":102030ff:" << 1 + i % 5 << "\n";
            stored += 24 + (uint64_t)sizes[i].width * sizes[i].height * 4;
        }
        for (int i = 0; i < count; i++) {
            out << "x_clear 1 1 0.1 0.1 0.1\nx_texture t" << i << "\n"
                << "x_procombine X_COMB_MODULATE X_COMB_MODULATE\nx_begin X_TRIS\n"
                << "x_vx -3 -2 8 0 1 1 1 1 0 0 0 0 0 0\n"
                << "x_vx 3 -2 8 0 1 1 1 1 0.05 0 0 0 0 0\n"
                << "x_vx 0 2.5 8 0 1 1 1 1 0.02 0.04 0 0 0 0\n"
                << "x_end\nx_finish\n";
        }
    }
    for (const char *queue : {"16", "64"}) {
        SCOPED_TRACE(std::string("a queue of ") + queue + " MiB");
        std::string run = dir + "\\queue" + queue;
        CreateDirectoryA(run.c_str(), NULL);
        std::vector<envsetting> env = {{"VALDORIX_CAPTURE_PLUGIN", VXPLUGIN},
                                       {"VALDORIX_CAPTURE_FOLDER", run + "\\capture"},
                                       {"VALDORIX_CAPTURE_LOG", run + "\\capture.log"},
                                       {"VALDORIX_CAPTURE_QUEUE", queue}};
        ASSERT_EQ(runwith(hostline(VXCAPTURE, run + "\\live", scene, "--every-frame"), env,
                          run + "\\live.out"),
                  0)
            << readfile(run + "\\live.out") << readfile(run + "\\capture.log");
        EXPECT_EQ(filesize(run + "\\capture\\images.vxi"), stored);
        converted(run + "\\capture");
        ASSERT_EQ(runwith(hostline(VXPLUGIN, run + "\\replay",
                                   run + "\\capture\\capture.vxs", "--every-frame"),
                          {}, run + "\\replay.out"),
                  0)
            << readfile(run + "\\replay.out");
        expectframesfrom(run + "\\live", 1, run + "\\replay", count);
        expect_direct_play_alike(run + "\\capture\\capture.vxs", run + "\\replay", "--every-frame");
    }
}

// A size budget ends the recording at a frame end, with one log line, and
// what was recorded plays.
TEST(capture_moment, the_size_budget_ends_the_recording_cleanly) {
    std::string dir = freshdir("budget");
    std::string scene = dir + "\\long.vxs";
    {
        // 40 frames of some 60 KB of capture each, against a budget of 1 MB.
        std::ofstream out(scene);
        out << "size 64 64\nx_projmatrix 0\nx_projection 90 1 100\n";
        for (int frame = 0; frame < 40; frame++) {
            out << "x_clear 1 1 0 0 0\nx_begin X_TRIS\n";
            for (int v = 0; v < 4000; v++)
                out << "x_vx " << (v % 3) * 0.37 - 0.5 << " " << v * 0.0001 - 0.3 << " "
                    << 2 + frame * 0.001 << " 0 0.1 0.2 0.3 1 " << v * 0.00025 << " 0.25 0 0 0 0\n";
            out << "x_end\nx_finish\n";
        }
    }
    std::vector<envsetting> env =
        capturing(dir + "\\calls.trace", dir + "\\capture", dir + "\\capture.log");
    env.push_back({"VALDORIX_CAPTURE_BUDGET", "1"});
    ASSERT_EQ(runwith(hostline(VXCAPTURE, dir + "\\live", scene), env, dir + "\\live.out"), 0)
        << readfile(dir + "\\live.out");
    std::vector<std::string> log = linesof(readfile(dir + "\\capture.log"));
    ASSERT_EQ(log.size(), 2u) << readfile(dir + "\\capture.log");
    EXPECT_NE(log[1].find("(the size budget is used up)"), std::string::npos) << log[1];
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA((dir + "\\capture\\capture.vxc").c_str(),
                                     GetFileExInfoStandard, &data));
    EXPECT_GE(data.nFileSizeLow, 1u << 20);
    EXPECT_LT(data.nFileSizeLow, (1u << 20) + 200000) << "more than a frame past the budget";
    std::string script = converted(dir + "\\capture");
    size_t frames = 0;
    for (size_t at = script.find("x_finish"); at != std::string::npos;
         at = script.find("x_finish", at + 1))
        frames++;
    EXPECT_GT(frames, 5u);
    EXPECT_LT(frames, 40u);
    EXPECT_EQ(runwith(hostline(VXPLUGIN, dir + "\\replay", dir + "\\capture\\capture.vxs"), {},
                      dir + "\\replay.out"),
              0)
        << readfile(dir + "\\replay.out");
}

// No plug-in behind the capture, or a capture where the plug-in should be
// (which would record every call twice, or load each other without end):
// one log line, and the host's x_open fails at once, with no box that could
// stop a headless run.
TEST(capture_failure, a_chain_of_captures_or_a_missing_plugin_fails_back_to_the_host) {
    std::string dir = freshdir("noplugin");
    std::string other = dir + "\\other_capture.dll";
    ASSERT_TRUE(CopyFileA(VXCAPTURE, other.c_str(), FALSE));
    struct {
        const char *name;
        std::string plugin, logged;
    } const cases[] = {
        {"missing", dir + "\\nothing-here.dll", "cannot load the plug-in"},
        {"itself", VXCAPTURE, "(it is a capture; set plugin= to the real plug-in)"},
        {"another capture", other, "(it is a capture; set plugin= to the real plug-in)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = dir + "\\" + c.name + ".log";
        std::vector<envsetting> env = {{"VALDORIX_CAPTURE_PLUGIN", c.plugin},
                                       {"VALDORIX_CAPTURE_FOLDER", dir + "\\capture"},
                                       {"VALDORIX_CAPTURE_LOG", log}};
        DWORD start = GetTickCount();
        int status = runwith(hostline(VXCAPTURE, dir + "\\frames", VXSCENE), env,
                             dir + "\\host.out");
        std::string output = readfile(dir + "\\host.out");
        EXPECT_EQ(status, 1) << output;
        EXPECT_LT(GetTickCount() - start, 30000u) << "the host waited";
        EXPECT_NE(output.find("not found (capture)"), std::string::npos) << output;
        EXPECT_EQ(output.find("box:"), std::string::npos) << output;
        std::vector<std::string> lines = linesof(readfile(log));
        ASSERT_EQ(lines.size(), 1u) << readfile(log);
        EXPECT_NE(lines[0].find("capture off: cannot load the plug-in"), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
}

// ------------------------------------------------------------ in-process

typedef w32(__cdecl *word1fn)(w32);

struct loadedcapture {
    HMODULE module;
    vx::plugin byname, byordinal;
};

// The capture loaded into this test program, as a host loads it, behind
// the tracer.  Unloaded at the end of the test, which ends its trace.
class in_process : public ::testing::Test {
protected:
    void SetUp() override {
        dir = freshdir("inprocess");
        for (const envsetting &e : capturing(dir + "\\calls.trace", dir + "\\capture",
                                             dir + "\\capture.log"))
            SetEnvironmentVariableA(e.name, e.value.c_str());
        module = LoadLibraryA(VXCAPTURE);
        ASSERT_NE(module, (HMODULE)NULL);
        vx = vx::resolve_by_name(module);
    }
    void TearDown() override {
        if (module)
            FreeLibrary(module);
        for (const envsetting &e : capturing("", "", ""))
            SetEnvironmentVariableA(e.name, NULL);
        SetEnvironmentVariableA("VALDORIX_CAPTURE_HOLD", NULL);
    }
    // The host's opening with the frames setting given: the information
    // record, x_init and a 64x64 display in the host window.
    void open_recording(const char *frames, const vx::hostwindow &host) {
        SetEnvironmentVariableA("VALDORIX_CAPTURE_FRAMES", frames);
        vx.p_getinfo();
        ASSERT_EQ(vx.x_init(), 0);
        ASSERT_EQ(vx.x_open(0, host.hwnd(), 64, 64), 1);
    }
    // The host's ending: close, deinit, and the capture unloaded, which
    // writes the rest of the recording.
    void unload() {
        vx.x_close(0);
        vx.x_deinit();
        FreeLibrary(module);
        module = NULL;
    }
    std::string dir;
    HMODULE module = NULL;
    vx::plugin vx;
};

TEST_F(in_process, all_38_exports_resolve_by_name_and_by_ordinal) {
    vx::plugin byordinal = vx::resolve_by_ordinal(module);
#define CHECK_EXPORT(ordinal, name, result, args)                            \
    EXPECT_NE((void *)vx.name, nullptr) << #name;                            \
    EXPECT_EQ((void *)vx.name, (void *)byordinal.name) << #name;
    VX_EXPORTS(CHECK_EXPORT)
#undef CHECK_EXPORT
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(39)), (FARPROC)NULL);
}

TEST_F(in_process, the_info_record_marks_the_capture_and_forwards_its_boxes) {
    HMODULE real = LoadLibraryA(VXPLUGIN);
    ASSERT_NE(real, (HMODULE)NULL);
    auto realgetinfo = (decltype(&p_getinfo))(void *)GetProcAddress(real, "p_getinfo");
    const plugininfo *mine = vx.p_getinfo();
    const plugininfo *theirs = realgetinfo();
    EXPECT_EQ(vx.p_getinfo(), mine) << "one record for the life of the module";
    EXPECT_EQ(std::string(mine->name), std::string(theirs->name) + " (capture)");
    EXPECT_EQ(mine->kind, theirs->kind);
    {
        vx::boxwatcher watch("Configure OpenGL plugin");
        EXPECT_EQ(mine->configure(), IDOK);
        vx::boxwatcher::seen box = watch.result();
        EXPECT_TRUE(box.found) << box.others;
        EXPECT_EQ(box.text, "Nothing to configure yet.");
    }
    {
        vx::boxwatcher watch("About the OpenGL plugin");
        EXPECT_EQ(mine->about(), IDOK);
        vx::boxwatcher::seen box = watch.result();
        EXPECT_TRUE(box.found) << box.others;
        std::string text = box.text;
        EXPECT_EQ(text.substr(text.size() - 13), "\n\nLet's rock.");
    }
    FreeLibrary(real);
}

// A capture folder and log whose names are not ASCII: made and written
// under those names, and the log shows the path as UTF-8.
TEST_F(in_process, a_folder_with_any_name_holds_the_capture) {
    std::wstring wdir(dir.begin(), dir.end());
    std::wstring folder = wdir + L"\\capture-\u00fc\u20ac\u65e5", log = wdir + L"\\\u00e9.log";
    SetEnvironmentVariableW(L"VALDORIX_CAPTURE_FOLDER", folder.c_str());
    SetEnvironmentVariableW(L"VALDORIX_CAPTURE_LOG", log.c_str());
    vx::hostwindow host;
    vx.p_getinfo();
    ASSERT_EQ(vx.x_init(), 0);
    ASSERT_EQ(vx.x_open(0, host.hwnd(), 64, 64), 1);
    vx.x_clear(1, 1, 0, 0, 0);
    vx.x_finish();
    unload();
    DWORD attributes = GetFileAttributesW((folder + L"\\capture.vxc").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "no capture.vxc in the folder";
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "no log";
    char text[2048] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, NULL);
    CloseHandle(file);
    EXPECT_NE(std::string(text).find("capture-\xc3\xbc\xe2\x82\xac\xe6\x97\xa5\\capture.vxc"),
              std::string::npos)
        << text;
}

// A path as the system takes it at any length: backslashes, \\?\ before it.
std::wstring longform(const std::string &path) {
    std::wstring wide(path.begin(), path.end());
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return L"\\\\?\\" + wide;
}

// The frame calls of one short session through the capture.
void onesession(const vx::plugin &calls) {
    vx::hostwindow host;
    calls.p_getinfo();
    calls.x_init();
    ASSERT_EQ(calls.x_open(0, host.hwnd(), 64, 64), 1);
    calls.x_clear(1, 1, 0, 0, 0);
    calls.x_finish();
    calls.x_close(0);
    calls.x_deinit();
}

// Settings longer than MAX_PATH: a plug-in 300 characters deep is loaded,
// and a capture folder as deep is made and written.
TEST_F(in_process, a_plugin_path_and_a_folder_of_300_characters_work) {
    std::string deep = dir;
    for (int i = 0; deep.size() < 300; i++) {
        deep += "\\" + std::string(60, (char)('a' + i));
        // (Left from an earlier run: the work area's clean-up cannot reach
        // so deep.)
        ASSERT_TRUE(CreateDirectoryW(longform(deep).c_str(), NULL) ||
                    GetLastError() == ERROR_ALREADY_EXISTS)
            << deep;
    }
    std::string plugin = deep + "\\valdorix_deep.dll";
    ASSERT_GT(plugin.size(), 300u);
    ASSERT_TRUE(CopyFileW(longform(VXPLUGIN).c_str(), longform(plugin).c_str(), FALSE));
    std::string folder = deep + "\\capture";
    DeleteFileW((longform(folder) + L"\\capture.vxc").c_str());
    SetEnvironmentVariableA("VALDORIX_CAPTURE_PLUGIN", plugin.c_str());
    SetEnvironmentVariableA("VALDORIX_CAPTURE_FOLDER", folder.c_str());
    EXPECT_EQ(std::string(vx.p_getinfo()->name).find("not found"), std::string::npos)
        << vx.p_getinfo()->name;
    onesession(vx);
    FreeLibrary(module);
    module = NULL;
    EXPECT_NE(GetFileAttributesW((longform(folder) + L"\\capture.vxc").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "no capture.vxc in " << folder;
    std::string log = readfile(dir + "\\capture.log");
    EXPECT_NE(log.find("capture on: writing " + folder), std::string::npos) << log;
    EXPECT_EQ(log.find("ignored"), std::string::npos) << log;
}

// valdorix_capture.ini names a folder with characters beyond ASCII: in
// UTF-8 with or without its byte order mark, in UTF-16, and in the
// system's code page, the folder made has the name that was meant; section
// and key match in any case, and quotes around a value go.
TEST_F(in_process, an_ini_file_names_a_folder_in_any_encoding) {
    FreeLibrary(module);
    module = NULL;
    for (const char *name : {"VALDORIX_CAPTURE_FOLDER", "VALDORIX_CAPTURE_PLUGIN"})
        SetEnvironmentVariableA(name, NULL);
    std::wstring meant = L"J\u00fcrgen", wide(dir.begin(), dir.end());
    std::string plugin = VXPLUGIN;
    std::string lines = "[capture]\r\nplugin=" + plugin + "\r\n; a comment\r\nfolder = ";
    char acp[32] = {};
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, 0, meant.c_str(), -1, acp, sizeof acp, NULL, &lost);
    struct {
        const char *encoding;
        std::string bytes;
    } cases[] = {
        {"utf8", lines + "J\xc3\xbcrgen-utf8\r\n"},
        {"bom", "\xef\xbb\xbf" + lines + "J\xc3\xbcrgen-bom\r\n"},
        {"utf16", ""},
        {"codepage", lines + acp + "-codepage\r\n"},
        // Section and keys in other case, the value in quotes.
        {"quoted", "[Capture]\r\nPLUGIN = " + plugin + "\r\nFolder=\"J\xc3\xbcrgen-quoted\"\r\n"},
    };
    std::wstring utf16 = L"\ufeff" + std::wstring(lines.begin(), lines.end()) + meant +
                         L"-utf16\r\n";
    cases[2].bytes.assign((const char *)utf16.data(), utf16.size() * sizeof(wchar_t));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        if (std::string(c.encoding) == "codepage" && (lost || strlen(acp) != 6))
            continue;  // a code page without the letter
        std::string folder = dir + "\\" + c.encoding;
        CreateDirectoryA(folder.c_str(), NULL);
        std::string dll = folder + "\\inicapture.dll";
        ASSERT_TRUE(CopyFileA(VXCAPTURE, dll.c_str(), FALSE));
        std::ofstream(folder + "\\valdorix_capture.ini", std::ios::binary) << c.bytes;
        HMODULE capture = LoadLibraryA(dll.c_str());
        ASSERT_NE(capture, (HMODULE)NULL);
        onesession(vx::resolve_by_name(capture));
        FreeLibrary(capture);
        std::wstring made = std::wstring(folder.begin(), folder.end()) + L"\\" + meant + L"-" +
                            std::wstring(c.encoding, c.encoding + strlen(c.encoding));
        EXPECT_NE(GetFileAttributesW((made + L"\\capture.vxc").c_str()), INVALID_FILE_ATTRIBUTES)
            << readfile(dir + "\\capture.log");
    }
}

// A setting that cannot be read is named in the log and its default holds:
// the session is recorded from the start, up to the default budget.
TEST_F(in_process, a_setting_that_cannot_be_read_keeps_its_default) {
    FreeLibrary(module);
    module = NULL;
    struct {
        const char *variable, *value, *logged;
    } const cases[] = {
        {"VALDORIX_CAPTURE_FRAMES", "soon", "ignored the setting frames (expected K..L, K.., K or key)"},
        {"VALDORIX_CAPTURE_FRAMES", "5..3", "ignored the setting frames"},
        {"VALDORIX_CAPTURE_FRAMES", "0", "ignored the setting frames"},
        {"VALDORIX_CAPTURE_FRAMES", "99999999999", "ignored the setting frames"},
        {"VALDORIX_CAPTURE_KEY", "F99", "ignored the setting key (expected F1 to F12, Pause, ScrollLock or none)"},
        {"VALDORIX_CAPTURE_BUDGET", "-1", "ignored the setting budget (expected megabytes, 0 for none)"},
        {"VALDORIX_CAPTURE_BUDGET", "12MB", "ignored the setting budget"},
        {"VALDORIX_CAPTURE_QUEUE", "48", "ignored the setting queue (expected 16, 32, 64, 128 or 256 megabytes)"},
        {"VALDORIX_CAPTURE_QUEUE", "8", "ignored the setting queue"},
        {"VALDORIX_CAPTURE_HOLD", "yes", "ignored the setting hold (expected on or off)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        std::string folder = freshdir("settings");
        SetEnvironmentVariableA("VALDORIX_CAPTURE_FOLDER", (folder + "\\capture").c_str());
        SetEnvironmentVariableA("VALDORIX_CAPTURE_LOG", (folder + "\\capture.log").c_str());
        SetEnvironmentVariableA(c.variable, c.value);
        HMODULE capture = LoadLibraryA(VXCAPTURE);
        ASSERT_NE(capture, (HMODULE)NULL);
        vx::plugin calls = vx::resolve_by_name(capture);
        {
            vx::hostwindow host;
            calls.p_getinfo();
            calls.x_init();
            ASSERT_EQ(calls.x_open(0, host.hwnd(), 64, 64), 1);
            calls.x_clear(1, 1, 0, 0, 0);
            calls.x_finish();
            calls.x_close(0);
            calls.x_deinit();
        }
        FreeLibrary(capture);
        SetEnvironmentVariableA(c.variable, NULL);
        std::vector<std::string> lines = linesof(readfile(folder + "\\capture.log"));
        ASSERT_EQ(lines.size(), 2u) << readfile(folder + "\\capture.log");
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("capture on"), std::string::npos) << lines[1];
        EXPECT_NE(converted(folder + "\\capture").find("\nx_finish\n"), std::string::npos);
    }
}

// The hot key: with frames=key nothing is recorded until it goes down; a
// key held over frame ends counts once; the next press ends the recording
// after its frame.
TEST_F(in_process, the_hot_key_starts_and_ends_a_recording) {
    vx::hostwindow host;
    ASSERT_NO_FATAL_FAILURE(open_recording("key", host));
    auto press = [](bool down) {
        INPUT key = {};
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = VK_F11;
        key.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        SendInput(1, &key, sizeof key);
        vx::pump_messages();
    };
    // Frames 1 and 2 are not recorded; F11 is down at the end of frame 2,
    // held through frame 3 (which toggles nothing more), let go at the end
    // of frame 4, and pressed again at the end of frame 5.
    bool downs[] = {false, true, true, false, true, false};
    for (int frame = 1; frame <= 6; frame++) {
        vx.x_clear(1, 1, 0.1f * (float)frame, 0, 0);
        press(downs[frame - 1]);
        vx.x_finish();
    }
    SetEnvironmentVariableA("VALDORIX_CAPTURE_FRAMES", NULL);
    unload();
    std::string script = converted(dir + "\\capture");
    EXPECT_EQ(script.rfind("# valdorix capture from frame 3\nsize 64 64\n", 0), 0u) << script;
    std::vector<std::string> clears = callsof(script, "x_clear");
    // Frames 3 to 5: clears of red 0.3, 0.4 and 0.5.
    EXPECT_EQ(clears, (std::vector<std::string>{"x_clear 1 1 0x1.333334p-2 0 0",
                                                "x_clear 1 1 0x1.99999ap-2 0 0",
                                                "x_clear 1 1 0x1p-1 0 0"}));
    std::string log = readfile(dir + "\\capture.log");
    EXPECT_NE(log.find("capture ended after frame 5 (the hot key)"), std::string::npos) << log;
}

// A press that begins and ends inside one frame counts at that frame's
// end: the first starts a recording with the next frame, the second ends
// it after its own frame.
TEST_F(in_process, the_hot_key_pressed_and_let_go_inside_a_frame_counts) {
    vx::hostwindow host;
    ASSERT_NO_FATAL_FAILURE(open_recording("key", host));
    // Taps in frames 2 and 4, each over before its frame ends.
    for (int frame = 1; frame <= 6; frame++) {
        vx.x_clear(1, 1, 0.1f * (float)frame, 0, 0);
        if (frame == 2 || frame == 4) {
            keytap(VK_F11, 20);
            vx::pump_messages();
        }
        Sleep(50);
        vx.x_finish();
    }
    SetEnvironmentVariableA("VALDORIX_CAPTURE_FRAMES", NULL);
    unload();
    std::string script = converted(dir + "\\capture");
    EXPECT_EQ(script.rfind("# valdorix capture from frame 3\nsize 64 64\n", 0), 0u) << script;
    std::vector<std::string> clears = callsof(script, "x_clear");
    // Frames 3 and 4: clears of red 0.3 and 0.4.
    EXPECT_EQ(clears, (std::vector<std::string>{"x_clear 1 1 0x1.333334p-2 0 0",
                                                "x_clear 1 1 0x1.99999ap-2 0 0"}));
    std::string log = readfile(dir + "\\capture.log");
    EXPECT_NE(log.find("capture ended after frame 4 (the hot key)"), std::string::npos) << log;
}

// A session drawn through the capture in this program, frame by frame:
// two textures made in frame 1, one on each unit, a combine mode on each,
// fog and the precision switch, all set before any recording starts; each
// frame draws with them, reads itself back whole and ends.
struct drawnsession {
    vx::plugin &vx;
    int size = 64;
    int a = 0, b = 0;
    std::vector<std::vector<unsigned char>> frames;  // RGB, top row first

    void setup() {
        std::vector<unsigned char> texels(8 * 8 * 4);
        for (int i = 0; i < 64; i++) {
            unsigned char on = ((i % 8) / 2 + (i / 8) / 2) % 2 ? 230 : 40;
            unsigned char t[4] = {on, (unsigned char)(255 - on), (unsigned char)(4 * i), 255};
            memcpy(&texels[(size_t)i * 4], t, 4);
        }
        vx.x_fastfpu(1);
        vx.x_projmatrix(0);
        vx.x_projection(60.0f, 1.0f, 100.0f);
        a = vx.x_createtexture(X_TEX_POINT, 8, 8);
        vx.x_loadtexturelevel(a, 0, texels.data());
        for (unsigned char &c : texels)
            c = (unsigned char)(255 - c);
        b = vx.x_createtexture(0, 8, 8);
        vx.x_loadtexturelevel(b, 0, texels.data());
        vx.x_texture2(a, b);
        vx.x_procombine2(X_COMB_MODULATE, X_COMB_TEXTURE, X_COMB_MODULATE);
        vx.x_procombine(X_COMB_ADD, X_COMB_MODULATE);
        vx.x_fog(X_FOG_LINEAR, 2.0f, 9.0f, 0.2f, 0.3f, 0.9f);
    }
    // Frame n: a quad that fills most of the window, moved with n.
    void frame(int n) {
        vx.x_clear(1, 1, 0.02f * (float)n, 0.1f, 0.2f);
        vx.x_texture2(a, b);
        vx.x_fog(X_ENABLE, 0, 0, 0, 0, 0);
        vx.x_begin(X_QUADS);
        static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto &c : corners) {
            vxpos p = {c[0] * 2.5f, c[1] * 2.5f, 4.0f + 0.3f * (float)n};
            vxattr v = {0, 0.9f, 0.8f, 0.5f, 1, (c[0] + 1) * 0.5f + 0.07f * (float)n, (c[1] + 1) * 0.5f, 0,
                        (c[1] + 1) * 0.7f, (c[0] + 1) * 0.4f, 0};
            vx.x_vx(&p, &v);
        }
        vx.x_end();
        std::vector<unsigned char> rgba((size_t)size * size * 4), rgb;
        vx.x_readfb(0, 0, 0, size, size, rgba.data());
        for (int row = size - 1; row >= 0; row--)
            for (int x = 0; x < size; x++)
                rgb.insert(rgb.end(), &rgba[((size_t)row * size + x) * 4],
                           &rgba[((size_t)row * size + x) * 4] + 3);
        frames.push_back(rgb);
        vx.x_finish();
    }
};

// The recording NAME in folder replays, through the plug-in alone, to the
// read-backs of the live frames first..last.
void expectreplayed(const std::string &folder, const std::string &name, const drawnsession &live,
                    int first, int last) {
    SCOPED_TRACE(name);
    std::string text = converted(folder, name);
    std::string out = folder + "\\replay-" + name;
    ASSERT_EQ(runwith(hostline(VXPLUGIN, out, folder + "\\" + name + ".vxs"), {}, out + ".out"), 0)
        << readfile(out + ".out");
    ASSERT_EQ(pngsin(out).size(), (size_t)(last - first + 1)) << text.substr(0, 2000);
    for (int n = first; n <= last; n++) {
        char file[32];
        snprintf(file, sizeof file, "frame-%03d.png", n - first + 1);
        image replayed = loadpng(out + "\\" + file);
        EXPECT_TRUE(replayed.rgb == live.frames[(size_t)n - 1])
            << "live frame " << n << " and replayed " << file << " differ";
    }
}

// A frame range, then the hot key: the range's recording holds its frames
// and ends after its last; the key's presses after it, at the ends of
// frames 4 and 7, make a second recording of frames 5 to 7, which the
// range's end does not cut short, and no third.  Both replay pixel for
// pixel (ctest runs this again on the single-unit path).
TEST_F(in_process, the_hot_key_after_a_frame_range_records_from_press_to_press) {
    vx::hostwindow host;
    ASSERT_NO_FATAL_FAILURE(open_recording("2..3", host));
    drawnsession session{vx, 64, 0, 0, {}};
    session.setup();
    for (int n = 1; n <= 9; n++) {
        if (n == 4 || n == 7)
            keytap(VK_F11);
        session.frame(n);
    }
    SetEnvironmentVariableA("VALDORIX_CAPTURE_FRAMES", NULL);
    unload();
    std::string folder = dir + "\\capture";
    expectreplayed(folder, "capture", session, 2, 3);
    expectreplayed(folder, "capture-2", session, 5, 7);
    EXPECT_EQ(GetFileAttributesA((folder + "\\capture-3.vxc").c_str()), INVALID_FILE_ATTRIBUTES);
    std::string log = readfile(dir + "\\capture.log");
    EXPECT_NE(log.find("capture ended after frame 3 (the frame range)"), std::string::npos) << log;
    EXPECT_NE(log.find("capture ended after frame 7 (the hot key)"), std::string::npos) << log;
}

// A host that uploads faster than the images can be stored waits for the
// texel queue, which the log says once, and at the end how long in all;
// nothing is dropped: every image is
// in the store and named by its upload, and so is one too big for the
// queue, which is stored from the host's own texels.
TEST_F(in_process, a_full_texel_queue_makes_the_host_wait_and_drops_nothing) {
    // The plug-in itself, not the tracer, which would slow the host down to
    // the writer's pace.
    SetEnvironmentVariableA("VALDORIX_CAPTURE_PLUGIN", VXPLUGIN);
    // Whether the store keeps up with the uploads depends on the machine
    // and the driver (on zink it does): held until the host first waits,
    // it falls behind by the whole queue for certain.
    SetEnvironmentVariableA("VALDORIX_CAPTURE_HOLD", "on");
    vx::hostwindow host;
    vx.p_getinfo();
    ASSERT_EQ(vx.x_init(), 0);
    ASSERT_EQ(vx.x_open(0, host.hwnd(), 64, 64), 1);
    // The queue's 64 MiB hold 256 of these images: the host fills it
    // before the store has taken one, and waits for the store after that.
    const int uploads = 600, side = 256, bigwidth = 4096, bigheight = 2048;
    std::vector<uint32_t> texels(side * side);
    for (size_t i = 0; i < texels.size(); i++)
        texels[i] = (uint32_t)i * 0x9e3779b1u;
    int handle = vx.x_createtexture(0, side, side);
    for (int i = 0; i < uploads; i++) {
        texels[(size_t)i * 97 % texels.size()] ^= 0x01010101u * (uint32_t)(i + 1);
        vx.x_loadtexturelevel(handle, 0, texels.data());
    }
    std::vector<uint32_t> big((size_t)bigwidth * bigheight, 0x80402010u);
    int bighandle = vx.x_createtexture(0, bigwidth, bigheight);
    vx.x_loadtexturelevel(bighandle, 0, big.data());
    vx.x_finish();
    unload();
    std::string log = readfile(dir + "\\capture.log");
    const char *said = "capture: the texel queue is full; the host waits";
    size_t full = log.find(said);
    EXPECT_NE(full, std::string::npos) << log;
    EXPECT_EQ(log.find(said, full + 1), std::string::npos) << log;
    // And once, at the end, how long it waited in all.
    const char *total = "capture: the host waited ";
    size_t waited = log.find(total);
    EXPECT_GT(waited, full) << log;
    EXPECT_NE(waited, std::string::npos) << log;
    EXPECT_EQ(log.find(total, waited + 1), std::string::npos) << log;
    EXPECT_NE(log.find(" ms in all while the texel queue was full", waited), std::string::npos)
        << log;
    EXPECT_EQ(filesize(dir + "\\capture\\images.vxi"),
              vxc::file_header_length + uploads * (24 + side * side * 4) + 24 + (uint64_t)bigwidth * bigheight * 4);
    // (The PNG files are left out: the store's entries are the images.)
    std::vector<std::string> named =
        imagesnamed(converted(dir + "\\capture", "capture", false, false));
    ASSERT_EQ(named.size(), (size_t)uploads + 1);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(std::unique(named.begin(), named.end()) - named.begin(), uploads + 1);
}

// The free address space of this process: the sum of its free regions.
uint64_t free_address_space() {
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION m;
    for (uintptr_t at = 0; VirtualQuery((const void *)at, &m, sizeof m) == sizeof m;) {
        if (m.State == MEM_FREE)
            total += m.RegionSize;
        uintptr_t next = (uintptr_t)m.BaseAddress + m.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return total;
}

// A host that unloads its plug-in and loads it again (a change of
// renderer) gets the texel queue's address space back each time.  Under
// Wine a 32-bit test process with its driver loaded has some 450 MiB
// free: a queue of 64 MiB kept by each round fills it within seven, after
// which the capture falls back to smaller queues and then to none.
TEST_F(in_process, a_host_that_loads_the_capture_again_and_again_gets_its_queue_back) {
    vx::hostwindow host;
    std::vector<uint32_t> texels(64 * 64, 0xff00ff00u);
    uint64_t before = 0;
    for (int i = 0; i < 24; i++) {
        // After the first round: what the process keeps once (the
        // driver's own) is not the capture's.
        if (i == 1)
            before = free_address_space();
        if (!module) {
            module = LoadLibraryA(VXCAPTURE);
            ASSERT_NE(module, (HMODULE)NULL);
            vx = vx::resolve_by_name(module);
        }
        vx.p_getinfo();
        ASSERT_EQ(vx.x_init(), 0);
        ASSERT_EQ(vx.x_open(0, host.hwnd(), 64, 64), 1);
        int handle = vx.x_createtexture(0, 64, 64);
        vx.x_loadtexturelevel(handle, 0, texels.data());
        vx.x_finish();
        unload();
    }
    int64_t lost = (int64_t)before - (int64_t)free_address_space();
    EXPECT_LT(lost, 128ll << 20) << "after 23 rounds " << (lost >> 20) << " MiB of address space is gone";
}

// What valdorix_callsback.dll calls from inside an upload: a frame end and
// the upload of another texture, made through the capture.
namespace {
struct during {
    vx::plugin *capture;
    int handle;
    const uint32_t *texels;
} duringupload;
}  // namespace

extern "C" __declspec(dllexport) void __cdecl vx_during_upload() {
    duringupload.capture->x_finish();
    duringupload.capture->x_loadtexturelevel(duringupload.handle, 0, duringupload.texels);
}

// A host that calls the capture again while an upload's plug-in call has
// not returned (as one does that goes on after an exception inside the
// plug-in) neither hangs the capture nor gets that upload's texels stored
// as though they had reached the plug-in: the level is recorded with the
// placeholder, and every call after it as usual.
TEST_F(in_process, an_upload_whose_call_has_not_returned_is_recorded_as_a_placeholder) {
    SetEnvironmentVariableA("VALDORIX_CAPTURE_PLUGIN", VXCALLSBACK);
    vx::hostwindow host;
    vx.p_getinfo();
    ASSERT_EQ(vx.x_init(), 0);
    ASSERT_EQ(vx.x_open(0, host.hwnd(), 64, 64), 1);
    // 256x256 texels: enough for the copier to take the open upload's copy.
    const int side = 256;
    std::vector<uint32_t> open(side * side, 0x11223344u), other(side * side, 0x55667788u);
    open[0] = 0xdeadbeefu;
    int first = vx.x_createtexture(0, side, side), second = vx.x_createtexture(0, side, side);
    duringupload = {&vx, second, other.data()};
    DWORD start = GetTickCount();
    vx.x_loadtexturelevel(first, 0, open.data());
    vx.x_loadtexturelevel(first, 0, other.data());
    vx.x_finish();
    unload();
    EXPECT_LT(GetTickCount() - start, 10000u) << "the capture waited";
    // The uploads and frame ends in their order: each upload as the image
    // it names.
    std::vector<std::string> calls;
    for (const std::string &line : linesof(converted(dir + "\\capture", "capture", false, false)))
        if (line == "x_finish")
            calls.push_back(line);
        else if (line.rfind("x_loadtexturelevel ", 0) == 0)
            calls.push_back(line.substr(line.rfind(' ') + 1));
    ASSERT_EQ(calls.size(), 5u) << readfile(dir + "\\capture\\capture.vxs");
    EXPECT_EQ(calls[0], "solid:00000000");
    EXPECT_EQ(calls[1], "x_finish");
    EXPECT_NE(calls[2].find(".png"), std::string::npos) << calls[2];
    EXPECT_EQ(calls[3], calls[2]) << "the same texels, one image";
    EXPECT_EQ(calls[4], "x_finish");
    // The store holds that one image: the open upload's texels are not in it.
    EXPECT_EQ(readfile(dir + "\\capture\\images.vxi").size(),
              vxc::file_header_length + 24 + (size_t)side * side * 4);
    EXPECT_EQ(readfile(dir + "\\capture.log").find("capture stopped"), std::string::npos)
        << readfile(dir + "\\capture.log");
}

// A float reaches the plug-in with its bits, a signalling NaN too, and the
// script writes each NaN in the form that reads back as those bits: nan and
// -nan for the two quiet NaNs without payload, bits: for any other.
TEST_F(in_process, float_bits_reach_the_plugin) {
    vx::hostwindow host;
    // Calls before the first x_open still go behind the size line.
    vx.x_fastfpu(0);
    vx.p_getinfo();
    ASSERT_EQ(vx.x_init(), 0);
    ASSERT_EQ(vx.x_open(0, host.hwnd(), 64, 64), 1);
    word1fn zdecal = (word1fn)(void *)vx.x_zdecal;
    word1fn alphatest = (word1fn)(void *)vx.x_alphatest;
    EXPECT_EQ(zdecal(0x7f800001u), 1u);
    EXPECT_EQ(alphatest(0x00000001u), 1u);
    EXPECT_EQ(zdecal(0x7fc00000u), 1u);
    EXPECT_EQ(alphatest(0xffc00000u), 1u);
    // The precision switch answers with the plug-in's control word.
    EXPECT_EQ(vx.x_fastfpu(1) & 0x0300u, 0u);
    EXPECT_EQ(vx.x_fastfpu(0) & 0x03ffu, 0x02ffu);
    unload();
    std::string trace = readfile(dir + "\\calls.trace");
    EXPECT_NE(trace.find("x_zdecal 7f800001 -> 00000001"), std::string::npos) << trace;
    EXPECT_NE(trace.find("x_alphatest 00000001 -> 00000001"), std::string::npos) << trace;
    std::string script = converted(dir + "\\capture");
    EXPECT_NE(script.find("x_zdecal bits:7f800001\n"), std::string::npos) << script;
    EXPECT_NE(script.find("x_alphatest 0x0.000002p-126\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\nx_zdecal nan\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\nx_alphatest -nan\n"), std::string::npos) << script;
    EXPECT_EQ(script.rfind("# valdorix capture\nsize 64 64\nx_fastfpu 0\nx_zdecal", 0), 0u)
        << script;
    // The closing calls are the replaying host's own.
    EXPECT_EQ(script.find("x_close"), std::string::npos) << script;
    EXPECT_EQ(script.find("x_deinit"), std::string::npos) << script;
}


// ------------------------------------------------------------ any frame

// A random session of some frames that lean on state set many frames
// before: textures made, uploaded, freed and reused, combine modes on both
// units set before and after binding, fog set in one call and switched on
// in another, the precision switch around projections.  Every frame
// clears colour and depth first, unless `noclear` names it.
struct sessionwriter {
    uint32_t state;
    std::ostringstream out;
    bool used[8] = {};
    bool sized[8] = {};

    unsigned pick(unsigned count) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % count;
    }
    template <size_t n> const char *any(const char *const (&names)[n]) { return names[pick(n)]; }
    double value(int steps) { return pick((unsigned)steps + 1) / (double)steps; }
    // Mostly a handle in use, now and then any.
    unsigned handle() {
        unsigned h = 1 + pick(7);
        for (unsigned tries = 0; tries < 7 && pick(4) && !used[h]; tries++)
            h = h % 7 + 1;
        return h;
    }

    void texturecall() {
        static const char *const flags[] = {"0", "X_TEX_POINT", "X_TEX_CLAMP", "X_TEX_POINT",
                                            "X_TEX_CLAMP | X_TEX_WRAPS", "X_TEX_POINT | X_TEX_CLAMP",
                                            "X_TEX_MIPMAP"};
        static const char *const images[] = {"checker:ff2020ff:20ff20c0:2", "solid:2040ffff",
                                             "gradient:ffffff00:000000ff:s", "checker:ffff00ff:0000ff80:1",
                                             "gradient:ff00ffff:00ffffff:t"};
        unsigned h = handle();
        switch (pick(6)) {
        case 0:
        case 1: {
            unsigned slot = 1;
            while (slot < 8 && used[slot])
                slot++;
            if (slot == 8)
                return;
            used[slot] = sized[slot] = true;
            out << "x_createtexture " << any(flags) << " " << (4u << pick(3)) << " " << (4u << pick(3))
                << "\n";
            if (pick(4))
                out << "x_loadtexturelevel " << slot << " 0 " << any(images) << "\n";
            break;
        }
        case 2:
        case 3:
            if (sized[h])
                out << "x_loadtexturelevel " << h << " " << pick(2) << " " << any(images) << "\n";
            break;
        case 4:
            out << "x_freetexture " << h << "\n";
            used[h] = false;
            break;
        default:
            if (pick(10) == 0) {
                out << "x_cleartexmem\n";
                for (unsigned i = 0; i < 8; i++)
                    used[i] = false;
            } else {
                out << "x_texture " << h << "\n";
            }
        }
    }
    void combinecall() {
        static const char *const codes[] = {"X_COMB_ONE", "X_COMB_SHADE", "X_COMB_TEXTURE", "X_COMB_ADD",
                                            "X_COMB_MODULATE", "X_COMB_DECAL", "X_COMB_BLENDINV",
                                            "X_COMB_BLEND", "0"};
        switch (pick(6)) {
        case 0: out << "x_texture2 " << handle() << " " << handle() << "\n"; break;
        case 1: out << "x_procombine " << any(codes) << " " << any(codes) << "\n"; break;
        case 2: out << "x_procombine2 " << any(codes) << " " << any(codes) << " " << any(codes) << "\n"; break;
        case 3: out << (pick(2) ? "x_combine\n" : "x_combine2 X_COMB_TEXTURE X_COMB_ONE 0\n"); break;
        default:
            out << "x_envcolor " << value(4) << " " << value(4) << " " << value(4) << " " << value(4) << "\n";
        }
    }
    void pixelcall() {
        static const char *const fogs[] = {"X_FOG_LINEAR", "X_FOG_EXP", "X_FOG_LINEARB", "X_ENABLE", "X_DISABLE"};
        static const char *const blends[] = {"X_BLEND_ONE", "X_BLEND_OWNALPHA", "X_BLEND_INVOWNALPHA",
                                             "X_BLEND_OTHERCOLOR"};
        static const char *const masks[] = {"X_ENABLE", "X_DISABLE", "X_CMP_LEQUAL", "X_CMP_LESS"};
        switch (pick(8)) {
        case 0:
            out << "x_fog " << any(fogs) << " " << 1 + pick(3) << " " << 4 + pick(6) << " " << value(4)
                << " " << value(4) << " " << value(4) << "\n";
            break;
        case 1: out << "x_blend " << any(blends) << " " << any(blends) << "\n"; break;
        case 2: out << "x_mask 0 0 " << any(masks) << "\n"; break;
        case 3: out << "x_alphatest " << (pick(2) ? "1" : "0.3") << "\n"; break;
        case 4: out << "x_zdecal " << (pick(2) ? "1" : "-1.5") << "\n"; break;
        case 5: out << "x_fastfpu " << pick(2) << "\n"; break;
        case 6:
            if (pick(3) == 0)
                out << "x_geometry " << (pick(2) ? "0" : "X_WIREFRAME") << "\n";
            break;
        default:
            // Now and then a second factor on the chain, near the identity.
            if (pick(5)) {
                out << "x_projmatrix 0\nx_projection " << 40 + pick(40) << ".3 0.7 " << 50 + pick(200)
                    << ".1\n";
            } else {
                out << "x_projection 90 0.999 1000.5\n";
            }
        }
    }
    // A quad over most of the window, textured on both units, and a
    // triangle in front of it.
    void batch() {
        out << "x_begin X_QUADS\n";
        double z = 3 + pick(4), c = value(4);
        static const double corners[4][2] = {{-1.4, -1.2}, {1.4, -1.2}, {1.4, 1.2}, {-1.4, 1.2}};
        for (const auto &p : corners)
            out << "x_vx " << p[0] * z / 3 << " " << p[1] * z / 3 << " " << z << " 0 " << c << " "
                << value(2) << " " << 1 - c << " " << value(4) << " " << (p[0] + 1.4) * 1.3 << " "
                << (p[1] + 1.2) << " 0 " << (p[1] + 1.2) << " " << (p[0] + 1.4) * 0.7 << " 0\n";
        out << "x_end\nx_begin X_TRIS\n";
        for (int i = 0; i < 3; i++)
            out << "x_vx " << i - 1 << " " << (i == 1 ? 1 : -0.8) << " " << z - 0.5 << " 0 1 "
                << value(4) << " 0.5 0.8 " << i * 0.5 << " 0.3 0 0.2 " << i * 0.4 << " 0\n";
        out << "x_end\n";
    }
    std::string write(int frames, int noclear) {
        out << "size 160 120\nx_projmatrix 0\nx_projection 60 1 100\n";
        for (int f = 1; f <= frames; f++) {
            if (f != noclear)
                out << "x_clear 1 1 " << value(4) << " 0.1 0.2\n";
            for (unsigned n = 3 + pick(8); n > 0; n--) {
                unsigned kind = pick(4);
                if (kind == 0)
                    texturecall();
                else if (kind == 1)
                    combinecall();
                else
                    pixelcall();
            }
            batch();
            if (pick(2))
                batch();
            out << "x_finish\n";
        }
        return out.str();
    }
};

// The script recorded through the capture from frame `first` on into the
// folder at, and the recording replayed through the plug-in alone to the
// frames of the plain play in plain from `first` on, pixel for pixel; the
// recording's text is returned.
std::string recordfrom(const std::string &at, const std::string &script, const std::string &plain,
                       int first, int frames) {
    std::vector<envsetting> env = {{"VALDORIX_CAPTURE_PLUGIN", VXPLUGIN},
                                   {"VALDORIX_CAPTURE_FOLDER", at + "\\capture"},
                                   {"VALDORIX_CAPTURE_LOG", at + "\\capture.log"},
                                   {"VALDORIX_CAPTURE_FRAMES", std::to_string(first) + ".."}};
    EXPECT_EQ(runwith(hostline(VXCAPTURE, at + "\\live", script), env, at + "\\live.out"), 0)
        << readfile(at + "\\live.out");
    std::string recorded = converted(at + "\\capture");
    EXPECT_EQ(runwith(hostline(VXPLUGIN, at + "\\replay", at + "\\capture\\capture.vxs", "--every-frame"),
                      {}, at + "\\replay.out"),
              0)
        << readfile(at + "\\replay.out");
    expectframesfrom(plain, first, at + "\\replay", frames - first + 1);
    expect_direct_play_alike(at + "\\capture\\capture.vxs", at + "\\replay", "--every-frame");
    return recorded;
}

// The script text as a file in dir, played plainly with every frame kept,
// then recorded from frame `first` on and replayed (recordfrom).
std::string recordedfrom(const std::string &dir, const std::string &text, int first, int frames) {
    std::string script = dir + "\\session.vxs";
    {
        std::ofstream out(script);
        out << text;
    }
    EXPECT_EQ(runwith(hostline(VXPLUGIN, dir + "\\plain", script, "--every-frame"), {}, dir + "\\plain.out"),
              0)
        << readfile(dir + "\\plain.out");
    return recordfrom(dir, script, dir + "\\plain", first, frames);
}

// Sessions recorded from early, middle and late frames replay pixel for
// pixel as the plain play drew those frames, on whichever path the
// driver gives (ctest runs this group again on the single-unit path).
TEST(capture_sessions, a_recording_from_any_frame_replays_pixel_for_pixel) {
    const int frames = 14;
    for (uint32_t seed = 1; seed <= 4; seed++) {
        std::string dir = freshdir("session-" + std::to_string(seed));
        std::string script = dir + "\\session.vxs";
        {
            std::ofstream out(script);
            sessionwriter writer{seed * 7919u, {}};
            out << writer.write(frames, 0);
        }
        ASSERT_EQ(runwith(hostline(VXPLUGIN, dir + "\\plain", script, "--every-frame"), {},
                          dir + "\\plain.out"),
                  0)
            << readfile(dir + "\\plain.out");
        for (int first : {2, 7, 12}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", from frame " + std::to_string(first));
            std::string at = dir + "\\from-" + std::to_string(first);
            CreateDirectoryA(at.c_str(), NULL);
            std::string recorded = recordfrom(at, script, dir + "\\plain", first, frames);
            EXPECT_EQ(recorded.find("does not clear"), std::string::npos);
        }
    }
}

// A viewport made at the host's own precision, before its first x_fastfpu:
// 1e-6 off the edge, its width is 319 at the host's own 53 or 64 bits and
// 320 at 24.  Recorded from frame 2, whose opening switches to 24 bits for
// the projection, it comes first and replays 319 wide, as live.
TEST(capture_sessions, the_hosts_own_precision_is_put_back_for_the_calls_made_at_it) {
    std::string frame = "x_clear 1 1 0 0 0.3\nx_begin X_QUADS\n"
                        "x_vx -9 -9 5 0 1 1 0 1 0 0 0 0 0 0\nx_vx 9 -9 5 0 1 1 0 1 0 0 0 0 0 0\n"
                        "x_vx 9 9 5 0 1 1 0 1 0 0 0 0 0 0\nx_vx -9 9 5 0 1 1 0 1 0 0 0 0 0 0\n"
                        "x_end\nx_finish\n";
    std::string text = "size 320 240\nx_viewport 0.000001 0 320 240\nx_fastfpu 1\n"
                       "x_projmatrix 0\nx_projection 60 1 100\n" + frame + frame + frame;
    std::string recorded = recordedfrom(freshdir("hostprecision"), text, 2, 3);
    EXPECT_EQ(recorded.rfind("# valdorix capture from frame 2\nsize 320 240\nx_viewport ", 0), 0u)
        << recorded.substr(0, 1000);
}

// x_init and x_open while the display is open, in frame 5 of a session:
// the plug-in then drives its context's active unit alone (x_texture2 a b
// binds a only) and its x_close closes nothing.  Recorded from before and
// from after it, the recording replays pixel for pixel.
TEST(capture_sessions, x_init_while_the_display_is_open_is_put_back) {
    const int frames = 9;
    for (uint32_t seed = 3; seed <= 4; seed++) {
        sessionwriter writer{seed * 7919u, {}};
        std::string text = writer.write(frames, 0);
        size_t at = 0;
        for (int f = 0; f < 4; f++)
            at = text.find("x_finish\n", at) + 9;
        text.insert(at, "x_init\nx_open 0 160 120\n");
        for (int first : {3, 7}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", from frame " + std::to_string(first));
            std::string recorded = recordedfrom(
                freshdir("reinit-" + std::to_string(seed) + "-" + std::to_string(first)), text, first,
                frames);
            EXPECT_EQ(recorded.find("\nx_init\n") != std::string::npos, true) << recorded.substr(0, 3000);
        }
    }
}

// A first recorded frame that draws before it clears is marked in the
// script; the replay cannot have the pixels it builds on.
TEST(capture_sessions, a_first_frame_without_a_clear_is_marked) {
    std::string dir = freshdir("noclear");
    std::string script = dir + "\\session.vxs";
    {
        std::ofstream out(script);
        sessionwriter writer{99u, {}};
        out << writer.write(5, 3);
    }
    for (const char *frames : {"3..", "4.."}) {
        std::string at = dir + "\\from-" + std::string(1, frames[0]);
        std::vector<envsetting> env = {{"VALDORIX_CAPTURE_PLUGIN", VXPLUGIN},
                                       {"VALDORIX_CAPTURE_FOLDER", at + "\\capture"},
                                       {"VALDORIX_CAPTURE_LOG", at + "\\capture.log"},
                                       {"VALDORIX_CAPTURE_FRAMES", frames}};
        ASSERT_EQ(runwith(hostline(VXCAPTURE, at + "\\live", script), env, at + "\\live.out"), 0)
            << readfile(at + "\\live.out");
        std::string text = converted(at + "\\capture");
        bool marked = text.find("\n# the first recorded frame does not clear\nx_begin") != std::string::npos;
        EXPECT_EQ(marked, frames[0] == '3') << frames << ":\n" << text.substr(0, 3000);
    }
}

}  // namespace
