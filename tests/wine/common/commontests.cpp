// The support library of the Windows-side programs, under Wine: error
// texts, loading a plug-in, the host window, running a process, PNG files
// on non-ASCII paths, and the mip-level rule that the plug-in shares.
#include <string.h>

#include "png.h"
#include "vx_levelsize.h"
#include "winetest.h"

namespace {

using namespace vxcommon;

// A fresh folder under the build's work folder, named with non-ASCII
// characters, as a user's may be.
std::string workdir(const std::string &name) {
    // The bytes past the name are UTF-8. Two tests ask for "process" and two for "png", so
    // make_folders has to succeed on a folder that exists already, and files of an earlier test
    // can still lie in it.
    std::string dir = std::string(VXWORK) + "\\" + name + " \xc3\xa4\xc3\xb6 \xe2\x9c\x93";
    EXPECT_TRUE(make_folders(dir)) << dir;
    return dir;
}

bool writebytes(const std::string &path, const std::string &bytes) {
    FILE *f = openfile(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed after a short write too, and
    // a failure to flush the last bytes counts as a failed write. Empty bytes succeed: fwrite
    // returns 0, which equals the size.
    return fclose(f) == 0 && ok;
}

// ------------------------------------------------------------ texts

TEST(common_errortext, the_common_codes_in_plain_words_with_the_number) {
    const struct {
        DWORD code;
        const char *text;
    } cases[] = {
        {126, "the DLL or one it needs was not found (error 126)"},
        {193, "not a 32-bit Windows DLL (error 193)"},
        {2, "no such file (error 2)"},
        {5, "access denied (error 5)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, system_error_text(c.code));
}

TEST(common_errortext, other_codes_take_the_system_text_without_its_full_stop) {
    // ERROR_INVALID_HANDLE is 6, a code outside the table of the test above.
    std::string text = system_error_text(ERROR_INVALID_HANDLE);
    // The suffix " (error 6)" is 10 characters, so at least 4 more must come before it. This has
    // to stop the test: a shorter text would make size() - 10 wrap round, and back() must not be
    // called on an empty string.
    ASSERT_GT(text.size(), strlen(" (error 6)") + 3) << text;
    EXPECT_EQ(" (error 6)", text.substr(text.size() - 10)) << text;
    std::string words = text.substr(0, text.size() - 10);
    EXPECT_EQ(std::string::npos, words.find_first_of("\r\n")) << text;
    EXPECT_NE('.', words.back()) << text;
}

TEST(common_text, utf8_and_utf16_round_trip) {
    // The lone "e" is a literal of its own because a hex escape takes every hex digit that
    // follows, so "\x9fe" would be read as one number. The last text ends in a character above
    // U+FFFF, which takes a surrogate pair in UTF-16.
    const std::string texts[] = {"", "plain",
                                 "Gr\xc3\xbc\xc3\x9f"
                                 "e",
                                 "\xe2\x9c\x93 \xf0\x9f\x98\x80"};
    for (const std::string &t : texts)
        EXPECT_EQ(t, to_utf8(to_utf16(t)));
    // A round trip also passes when both directions make the same mistake, so one conversion is
    // held against a known UTF-16 value.
    EXPECT_EQ(std::wstring(L"\x00fc"), to_utf16("\xc3\xbc"));
}

// ------------------------------------------------------------ loading

TEST(common_loading, failures_name_the_path_and_say_why_in_words) {
    std::string dir = workdir("loading");
    std::string notadll = dir + "\\notadll.dll";
    // Without this file the second case would end in error 126, as the first does, instead of 193.
    ASSERT_TRUE(writebytes(notadll, "this is text, not a program\n"));
    const struct {
        std::string path;
        const char *reason;
        bool not_plugin; // the file is no plug-in, rather than one that failed
    } cases[] = {
        {dir + "\\missing.dll", "the DLL or one it needs was not found (error 126)", false},
        {notadll, "not a 32-bit Windows DLL (error 193)", true},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ((HMODULE)NULL, loadlibrary(c.path, why)) << c.path;
        EXPECT_EQ("cannot load " + c.path + ": " + c.reason, why);
        plugin p;
        // Starts as the opposite of what is expected, so that a call that leaves the flag alone
        // fails in both cases.
        bool not_plugin = !c.not_plugin;
        EXPECT_FALSE(loadplugin(c.path, p, why, &not_plugin));
        EXPECT_EQ((HMODULE)NULL, p.module);
        EXPECT_EQ(c.not_plugin, not_plugin) << c.path;
    }
}

TEST(common_loading, a_dll_without_the_interface_is_refused_naming_what_it_lacks) {
    plugin p;
    std::string why;
    bool not_plugin = false;
    // kernel32.dll does load, so the refusal can come only from the exports it lacks. The module
    // must still come back as NULL, as it does for a file that cannot be loaded.
    EXPECT_FALSE(loadplugin("kernel32.dll", p, why, &not_plugin));
    EXPECT_TRUE(not_plugin);
    EXPECT_EQ((HMODULE)NULL, p.module);
    // A find result of 0 means that the message begins with these words. The names between
    // x_alphatest and x_zrange are left open, so exports can be added there without a change here.
    EXPECT_EQ(0u, why.find("kernel32.dll lacks the exports p_getinfo, x_open, x_alphatest, "))
        << why;
    EXPECT_NE(std::string::npos, why.find(", x_zrange")) << why;
}

TEST(common_loading, the_plugin_loads_with_every_export_by_name_and_by_ordinal) {
    plugin p;
    std::string why;
    ASSERT_TRUE(loadplugin(vx::dllpath(), p, why)) << why;
    EXPECT_EQ("", missing_exports(p));
    // Both lookups go to the same module, so equal addresses show that the ordinals and the names
    // agree; a shifted ordinal table would give other functions.
    plugin byordinal = resolve_by_ordinal(p.module);
    EXPECT_EQ((void *)p.p_getinfo, (void *)byordinal.p_getinfo);
    EXPECT_EQ((void *)p.x_vx, (void *)byordinal.x_vx);
    EXPECT_EQ((void *)p.x_zrange, (void *)byordinal.x_zrange);
    // Gives back the reference that loadplugin took. Neither p nor byordinal is used after this.
    FreeLibrary(p.module);
}

TEST(common_loading, missing_exports_lists_each_null_pointer) {
    // p is a struct of its own, so clearing its pointers does not touch the plug-in that the other
    // tests share.
    plugin p = resolve_by_name(vx::theplugin().module);
    p.x_open = nullptr;
    p.x_vx = nullptr;
    EXPECT_EQ("x_open, x_vx", missing_exports(p));
}

// ------------------------------------------------------------ window

TEST(common_window, a_visible_top_level_window_that_notes_a_close_request) {
    HWND wnd = make_host_window("common test", 10, 20, 300, 200);
    ASSERT_NE((HWND)NULL, wnd);
    EXPECT_TRUE(IsWindowVisible(wnd));
    EXPECT_EQ((HWND)NULL, GetParent(wnd));
    // WS_OVERLAPPEDWINDOW is several style bits. Masking with it and comparing with the whole
    // value requires every one of them and ignores others, such as WS_VISIBLE.
    EXPECT_EQ((LONG)WS_OVERLAPPEDWINDOW,
              GetWindowLongW(wnd, GWL_STYLE) & (LONG)WS_OVERLAPPEDWINDOW);
    wchar_t title[64] = L"";
    GetWindowTextW(wnd, title, 64);
    EXPECT_EQ(std::wstring(L"common test"), title);
    // The closed state is asked for without a window handle, so it must be seen false first;
    // otherwise the true below could stem from something earlier.
    EXPECT_FALSE(host_window_closed());
    // Posting only queues the message; the window procedure sees it when pump_messages dispatches
    // it. The default handling of WM_CLOSE would destroy the window, so the procedure has to take
    // the message itself.
    PostMessageW(wnd, WM_CLOSE, 0, 0);
    pump_messages();
    EXPECT_TRUE(host_window_closed());
    EXPECT_TRUE(IsWindow(wnd)) << "a close request leaves the window to its owner";
    DestroyWindow(wnd);
}

TEST(common_window, the_headless_setting_is_written_for_this_program) {
    // main() chose no window manager before the first window.
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring name = path;
    // Wine keys AppDefaults by the bare file name of the program. In a path without a separator
    // find_last_of gives npos, and npos + 1 is 0, so the whole name is kept.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\X11 Driver";
    wchar_t value[8] = L"";
    // The size is in bytes, not characters: 16 here. RRF_RT_REG_SZ makes the call fail for a value
    // that is not a string.
    DWORD size = sizeof value;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Managed", RRF_RT_REG_SZ,
                                          NULL, value, &size));
    EXPECT_EQ(std::wstring(L"N"), value);
}

// ------------------------------------------------------------ boxes

struct reports {
    // Guards seen, so that noteof may be called on another thread while the test's own thread is
    // blocked in a message box.
    CRITICAL_SECTION lock;
    std::vector<boxseen> seen;
};

void noteof(const boxseen &box, void *context) {
    reports *r = static_cast<reports *>(context);
    EnterCriticalSection(&r->lock);
    r->seen.push_back(box);
    LeaveCriticalSection(&r->lock);
}

TEST(common_boxes, every_box_is_reported_once_and_pressed) {
    // A box left open by an earlier test would be reported too and upset the count below.
    EXPECT_EQ((HWND)NULL, find_own_box());
    reports r;
    InitializeCriticalSection(&r.lock);
    {
        // The inner scope ends the presser before the lock is deleted and before seen is read
        // without the lock.
        boxpresser presser(noteof, &r);
        // Each call blocks until the box is pressed; a box nobody pressed
        // would hang the test until ctest's timeout.
        EXPECT_EQ(IDOK, MessageBoxW(NULL, L"line one\nline two", L"Zw\x00f6lf \x2713", MB_OK));
        EXPECT_EQ(IDOK, MessageBoxA(NULL, "second", "Valdorix", MB_OK | MB_ICONERROR));
    }
    DeleteCriticalSection(&r.lock);
    // Stops the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(2u, r.seen.size());
    EXPECT_EQ("Zw\xc3\xb6lf \xe2\x9c\x93", r.seen[0].caption);
    EXPECT_EQ("line one\nline two", r.seen[0].text);
    EXPECT_EQ("Valdorix", r.seen[1].caption);
    EXPECT_EQ("second", r.seen[1].text);
}

// ------------------------------------------------------------ processes

std::string childline(const std::vector<std::string> &args) {
    std::string line = quote_argument(VXCHILD);
    for (const std::string &a : args)
        line += " " + quote_argument(a);
    return line;
}

// Drops every carriage return, not only those before a line feed, so that expected texts can be
// written with a plain "\n". Output that holds a carriage return of its own loses it as well.
std::string crlfless(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

TEST(common_process, arguments_arrive_exactly_as_given) {
    // Each entry is hard to quote in its own way. An empty argument vanishes unless it is quoted.
    // Backslashes before a quotation mark must be doubled, others must not. The share path has a
    // space, so it needs quotes, and its last backslash would then escape the closing one.
    const std::vector<std::string> args = {"plain",
                                           "two words",
                                           "",
                                           "a \"quoted\" word",
                                           "trailing\\",
                                           "back\\\\slashes\\\"",
                                           "\\\\server\\share dir\\",
                                           "tab\there",
                                           "Gr\xc3\xbc\xc3\x9f"
                                           "e \xe2\x9c\x93"};
    // The first word tells the child what to do; it does not appear among the arguments printed
    // back.
    std::vector<std::string> line = {"args"};
    line.insert(line.end(), args.begin(), args.end());
    process_spec job;
    job.commandline = childline(line);
    processrun run = runprocess(job);
    ASSERT_TRUE(run.started) << run.why;
    EXPECT_EQ(0u, run.status);
    std::string expected;
    for (const std::string &a : args)
        expected += "arg: " + a + "\n";
    EXPECT_EQ(expected, crlfless(run.out));
}

TEST(common_process, settings_reach_the_child_only) {
    SetEnvironmentVariableW(L"VXCOMMON_PARENT", L"kept");
    // The cases are a new variable, an empty value that removes an inherited one, and a name in
    // other case that replaces the inherited one instead of adding a second.
    const struct {
        const char *name, *value, *query, *seen;
    } cases[] = {
        {"VXCOMMON_NEW", "v\xc3\xa4lue with spaces", "VXCOMMON_NEW",
         "env: v\xc3\xa4lue with spaces\n"},
        {"VXCOMMON_PARENT", "", "VXCOMMON_PARENT", "env: (unset)\n"},
        {"vxcommon_parent", "other", "VXCOMMON_PARENT", "env: other\n"}, // names ignore case
    };
    for (const auto &c : cases) {
        process_spec job;
        job.commandline = childline({"env", c.query});
        job.env = {{c.name, c.value}};
        processrun run = runprocess(job);
        ASSERT_TRUE(run.started) << run.why;
        EXPECT_EQ(c.seen, crlfless(run.out)) << c.name;
    }
    wchar_t value[16] = L"";
    // The call returns the length without the terminator, 4 for "kept", and 0 for a variable that
    // does not exist. Together these show that the parent's environment is unchanged.
    EXPECT_EQ(4u, GetEnvironmentVariableW(L"VXCOMMON_PARENT", value, 16));
    EXPECT_EQ(std::wstring(L"kept"), value);
    EXPECT_EQ(0u, GetEnvironmentVariableW(L"VXCOMMON_NEW", value, 16));
    // A NULL value deletes the variable, so later tests do not inherit it.
    SetEnvironmentVariableW(L"VXCOMMON_PARENT", NULL);
}

TEST(common_process, status_and_output_merged_or_apart) {
    std::string dir = workdir("process");
    process_spec merged;
    merged.commandline = childline({"exit", "7"});
    processrun one = runprocess(merged);
    ASSERT_TRUE(one.started) << one.why;
    EXPECT_EQ(7u, one.status);
    EXPECT_FALSE(one.timedout);
    // With no files named, both streams end up in out and err stays empty. Only the presence of
    // each word is checked, not the order of the two.
    EXPECT_NE(std::string::npos, one.out.find("out")) << one.out;
    EXPECT_NE(std::string::npos, one.out.find("err")) << one.out;
    EXPECT_EQ("", one.err);

    process_spec apart = merged;
    apart.outfile = dir + "\\out.txt";
    apart.errfile = dir + "\\err.txt";
    processrun two = runprocess(apart);
    EXPECT_EQ(7u, two.status);
    EXPECT_EQ("out\n", crlfless(two.out));
    EXPECT_EQ("err\n", crlfless(two.err));
    std::string kept, why;
    ASSERT_TRUE(readfile(apart.outfile, kept, why)) << why;
    // Compared without crlfless: the file and the captured text must agree byte for byte.
    EXPECT_EQ(two.out, kept) << "a named output file stays";
}

TEST(common_process, a_child_past_its_time_is_stopped) {
    process_spec job;
    job.commandline = childline({"sleep", "20000"});
    // The limit is 300 ms against a sleep of 20 s. The bound of 10 s below lies between them: a
    // slow machine still passes, but waiting for the child to finish does not.
    job.timeoutms = 300;
    DWORD start = GetTickCount();
    processrun run = runprocess(job);
    ASSERT_TRUE(run.started) << run.why;
    EXPECT_TRUE(run.timedout);
    // 99 is the status that runprocess reports for a child it stopped.
    EXPECT_EQ(99u, run.status);
    // The unsigned difference stays right when the tick count wraps round to 0 in between.
    EXPECT_LT(GetTickCount() - start, 10000u);
}

TEST(common_process, a_program_that_cannot_start_says_why) {
    std::string dir = workdir("process");
    process_spec job;
    job.commandline = quote_argument(dir + "\\nothing here.exe");
    processrun run = runprocess(job);
    EXPECT_FALSE(run.started);
    // "cannot start " is 13 characters and ": " is 2, hence the 15 beyond the command line.
    EXPECT_EQ("cannot start " + job.commandline + ": ",
              run.why.substr(0, job.commandline.size() + 15))
        << run.why;
    EXPECT_NE(std::string::npos, run.why.find("(error ")) << run.why;

    // start_process leaves the output file to its caller.
    process_spec nofile;
    // The command itself is a valid one, so the lack of an output file is the only reason to
    // refuse it.
    nofile.commandline = childline({"exit", "0"});
    std::string why;
    EXPECT_EQ((HANDLE)NULL, start_process(nofile, why));
    EXPECT_EQ("cannot start " + nofile.commandline + ": no file for its output", why);
}

TEST(common_process, a_crash_under_the_filter_exits_3_and_names_the_exception) {
    process_spec job;
    job.commandline = childline({"crash"});
    // A file of its own keeps the error stream apart; without one it would be merged into out and
    // run.err would be empty.
    job.errfile = std::string(VXWORK) + "\\crash-err.txt";
    // The error file lies directly in the work folder, which may not exist yet when this test runs
    // first or alone.
    make_folders(VXWORK);
    processrun run = runprocess(job);
    ASSERT_TRUE(run.started) << run.why;
    EXPECT_FALSE(run.timedout) << "the crash must not wait in a debugger";
    EXPECT_EQ(3u, run.status);
    // 0xc0000005 is an access violation. Only the start of the line is compared, since the address
    // after it can vary.
    EXPECT_EQ(0u, run.err.find("child: crashed with exception 0xc0000005 at ")) << run.err;
}

// ------------------------------------------------------------ PNG files

std::vector<uint8_t> testpixels(int w, int h, int channels) {
    // The cast comes first so that the whole product is computed as size_t and not as int.
    std::vector<uint8_t> p((size_t)w * h * channels);
    // The values run 11, 48, 85, 122 and so on modulo 256. As 37 is odd, any 256 bytes in a row
    // all differ, so swapped channels or shifted pixels show.
    for (size_t i = 0; i < p.size(); i++)
        p[i] = (uint8_t)(i * 37 + 11);
    return p;
}

TEST(common_png, written_and_read_back_exactly_on_a_non_ascii_path) {
    std::string dir = workdir("png");
    for (int channels : {3, 4}) {
        std::string path = dir + "\\bild-\xc3\xbc-" + std::to_string(channels) + ".png";
        std::vector<uint8_t> pixels = testpixels(17, 5, channels);
        std::string why;
        // The stride is in bytes with no padding: 51 for three channels, which is not a multiple
        // of 4, and 68 for four.
        ASSERT_TRUE(write_png(path, 17, 5, channels, pixels.data(), 17 * channels, why)) << why;
        int w = 0, h = 0;
        ASSERT_TRUE(png_size(path, w, h, why)) << why;
        EXPECT_EQ(17, w);
        EXPECT_EQ(5, h);
        pngimage image;
        ASSERT_TRUE(read_png(path, channels, image, why)) << why;
        EXPECT_EQ(17, image.width);
        EXPECT_EQ(5, image.height);
        EXPECT_EQ(channels, image.channels);
        EXPECT_TRUE(image.pixels == pixels) << channels << " channels";
    }
}

TEST(common_png, a_negative_stride_writes_a_bottom_up_buffer_top_row_first) {
    std::vector<uint8_t> pixels = testpixels(4, 3, 4), encoded;
    // The last row's address and a stride of minus one row.
    ASSERT_TRUE(write_png_memory(4, 3, 4, pixels.data() + 2 * 16, -16, encoded));
    pngimage image;
    std::string why;
    ASSERT_TRUE(read_png_memory(encoded.data(), encoded.size(), 4, image, why)) << why;
    // Row 0 of the image must equal row 2 of the buffer, row 1 equals row 1, and row 2 equals row
    // 0.
    for (int row = 0; row < 3; row++)
        EXPECT_EQ(0, memcmp(&image.pixels[row * 16], &pixels[(2 - row) * 16], 16)) << row;
}

TEST(common_png, unreadable_files_are_explained_in_plain_words) {
    std::string dir = workdir("png");
    std::vector<uint8_t> good;
    std::vector<uint8_t> pixels = testpixels(16, 8, 4);
    ASSERT_TRUE(write_png_memory(16, 8, 4, pixels.data(), 64, good));
    std::string bytes(good.begin(), good.end());
    std::string nozlib = bytes;
    // The signature takes 8 bytes and the IHDR chunk 25, so the next chunk starts at 33. Its
    // length and type take 8 more, which puts its data at 41. This relies on write_png_memory
    // putting IDAT straight after IHDR.
    nozlib[41] = 0; // the first two bytes of the first IDAT: the zlib header
    nozlib[42] = 0;
    // A whole header of a size past what the decoder reads: by area, and
    // by one side.
    auto sized = [&](uint32_t w, uint32_t h) {
        // Keeps the signature and IHDR only. Width and height are big-endian at 16 and 20: 100000
        // is 0x000186a0, written as 00 01 86 a0. The chunk's checksum stays that of the 16x8
        // image, so the size must be refused before a checksum error is reported.
        std::string b = bytes.substr(0, 33);
        for (int k = 0; k < 4; k++) {
            b[16 + k] = (char)(w >> (24 - 8 * k));
            b[20 + k] = (char)(h >> (24 - 8 * k));
        }
        return b;
    };
    // The cuts fall at chosen places: 20 bytes end after the width, 48 end 7 bytes into the image
    // data, and 12 off the end remove just the IEND chunk. The wide image needs only 80 million
    // bytes at 4 a pixel, far below the limit by area, so only the limit per side can refuse it.
    const struct {
        const char *name;
        std::string bytes;
        const char *why;
    } cases[] = {
        {"empty.png", "", "the file is empty"},
        {"text.png", "just some text\n", "not a PNG file"},
        {"header-cut.png", bytes.substr(0, 20), "its header is damaged or cut short"},
        {"data-cut.png", bytes.substr(0, 48), "the file ends too early"},
        {"chunk-cut.png", bytes.substr(0, bytes.size() - 12),
         "it is cut short or holds a damaged chunk"},
        {"bad-zlib.png", nozlib, "its compressed image data is damaged"},
        {"huge.png", sized(100000, 100000),
         "the image (100000x100000) is too large: at most 1024 MiB of pixels are read"},
        {"wide.png", sized(20000000, 1),
         "the image (20000000x1) is too large: at most 16777216 pixels a side are read"},
    };
    for (const auto &c : cases) {
        std::string path = dir + "\\" + c.name, why;
        ASSERT_TRUE(writebytes(path, c.bytes));
        pngimage image;
        EXPECT_FALSE(read_png(path, 4, image, why)) << c.name;
        EXPECT_EQ(c.why, why) << c.name;
    }
    std::string why;
    pngimage image;
    EXPECT_FALSE(read_png(dir + "\\not there.png", 4, image, why));
    // A file that cannot be opened is explained with the C library's own text, without the path.
    EXPECT_EQ("No such file or directory", why);
}

TEST(common_png, a_size_limit_refuses_before_decoding) {
    std::vector<uint8_t> encoded, pixels = testpixels(64, 64, 4);
    ASSERT_TRUE(write_png_memory(64, 64, 4, pixels.data(), 256, encoded));
    pngimage image;
    std::string why;
    // 64 * 64 * 4 is 16384 bytes. A limit of 16383 refuses the image and one of 16384 reads it, so
    // the limit is inclusive.
    EXPECT_FALSE(read_png_memory(encoded.data(), encoded.size(), 4, image, why, 64 * 64 * 4 - 1));
    EXPECT_EQ("the image (64x64) is too large: at most 16383 bytes of pixels are read", why);
    EXPECT_TRUE(read_png_memory(encoded.data(), encoded.size(), 4, image, why, 64 * 64 * 4)) << why;
}

// ------------------------------------------------------------ mip levels

TEST(common_levelsize, halved_per_level_down_to_one_and_kept_where_undefined) {
    // 256 at level 8 is 1; at level 9 the shift gives 0, which is raised to 1. 255 at level 1
    // rounds down to 127. Levels such as 40 need care because shifting a 32-bit int by 32 or more
    // is undefined in C++. A negative level, or a size of 0 or less, gives the size back
    // unchanged.
    const struct {
        int size, level, expected;
    } cases[] = {
        {256, 0, 256},       {256, 1, 128},  {256, 8, 1},   {256, 9, 1}, {256, 30, 1},
        {256, 31, 1},        {256, 40, 1},   {255, 1, 127}, {1, 5, 1},   {2147483647, 30, 1},
        {2147483647, 31, 1}, {256, -1, 256}, {0, 3, 0},     {-8, 2, -8}, {-8, 0, -8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, vx_levelsize(c.size, c.level)) << c.size << " level " << c.level;
}

} // namespace
