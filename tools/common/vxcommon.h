// The Win32 support of every Windows-side program of ours (the stand-in
// host, the capture, bench, soak, the capture bench, framediff and the Wine
// tests): text and paths, loading a plug-in, the host window and its pump,
// message boxes read and pressed, the crash filter, the headless
// window-manager setting and running a process.  PNG files are in png.h, which has no Windows code.
//
// Text inside our programs is UTF-8 in std::string; it becomes UTF-16 only
// at the wide-character Windows calls, so a path with non-ASCII characters
// reaches the file system as the user typed it.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "valdorix.h"
#include "valdorix_exports.h"

namespace vxcommon {

// ------------------------------------------------------------------ text

// UTF-8 to UTF-16 and back.  Bytes that are not UTF-8 become U+FFFD.
std::wstring to_utf16(const std::string &utf8);
std::string to_utf8(const std::wstring &wide);

// The program's arguments as UTF-8, from the wide command line; argv[0]
// included.  main's own argv holds them in the ANSI code page, which loses
// every character outside it.
std::vector<std::string> utf8args();

// Runs a program's body with its UTF-8 arguments; an exception that
// escapes it (out of memory, say) is printed as "PROGRAM: what" and ends
// the program with failure, the status it gives for a job that failed.
int runmain(const char *program, int (*body)(const std::vector<std::string> &args), int failure);

// What Windows says an error code means, in plain words and with the
// number: "the DLL or one it needs was not found (error 126)".  For codes
// that the users of our tools meet most, our own words; for the rest,
// FormatMessageW's text.
std::string system_error_text(DWORD code);

// ------------------------------------------------------------------ plug-in

// One pointer per export, typed from valdorix.h, named and ordered as in
// valdorix_exports.h.
struct plugin {
    HMODULE module = nullptr;
#define VXCOMMON_FIELD(ordinal, name, result, args) decltype(&::name) name = nullptr;
    VX_EXPORTS(VXCOMMON_FIELD)
#undef VXCOMMON_FIELD
};

// The export names in ordinal order: export_names[0] has ordinal 1.
extern const char *const export_names[VX_EXPORTCOUNT];

// Every export looked up with GetProcAddress, by name or by ordinal.  A
// missing one stays null.
plugin resolve_by_name(HMODULE module);
plugin resolve_by_ordinal(HMODULE module);

// The names of the exports that are null, comma separated; empty when all
// are there.
std::string missing_exports(const plugin &p);

// LoadLibraryW of a UTF-8 path.  On failure: null, and why holds
// "cannot load PATH: REASON".
HMODULE loadlibrary(const std::string &path, std::string &why);

// A plug-in as the host takes it: loaded, every export found by name.  On
// failure false, nothing stays loaded, and why says what went wrong
// ("PATH lacks the exports x_vx, x_end"); not_plugin (when given) tells a
// file that is no plug-in at all (not a Windows DLL of this machine, or
// one without the exports) from one that failed to load (a DLL it needs
// is missing, its start-up failed).
bool loadplugin(const std::string &path, plugin &out, std::string &why, bool *not_plugin = nullptr);

// The folder of this program's own file, UTF-8, without a trailing slash.
std::string exedir();

// ------------------------------------------------------------------ window

// A top-level WS_OVERLAPPEDWINDOW window of our own class, made visible and
// given its first messages.  brush is the background: GRAY_BRUSH, or
// BLACK_BRUSH for any other value.
// Null when it cannot be created.
HWND make_host_window(const char *title, int x, int y, int width, int height,
                    int brush = BLACK_BRUSH);

// True once the user asked a window made by make_host_window to close
// (WM_CLOSE); the window itself stays until destroyed.
bool host_window_closed();

// Sends every pending message of this thread to its window procedures.
void pump_messages();

// The pixel-format request the plug-in makes at x_open, first at 32 bits
// of colour and depth and then at 16, for the programs that make the same
// calls directly (the benchmark's direct side, the driver reproducers).
PIXELFORMATDESCRIPTOR plugin_pixel_format(int bits);

// ------------------------------------------------------------------ boxes

// What a message box said.
struct boxseen {
    std::string caption, text;
};

// A visible modal box ("#32770") of this process (several programs may
// share a display) with this caption, or any such box when caption is
// null; null when there is none.  Only visible boxes: the caption and text
// are set while the dialog initialises, before it is shown.
HWND find_own_box(const char *caption = nullptr);

// The caption and text of a box, as UTF-8.
boxseen readbox(HWND box);

// Presses the box's OK (or only) button.
void pressbox(HWND box);

// Watches for the boxes of this process on a thread of its own: each one is
// read and passed to report (on the watcher's thread) once, then pressed
// when press is set, so that no box can block a run nobody watches (a
// headless play).  Runs until destroyed.
class boxpresser {
public:
    using reporter = void (*)(const boxseen &box, void *context);
    boxpresser(reporter report, void *context, DWORD pollms = 20, bool press = true);
    ~boxpresser();
    boxpresser(const boxpresser &) = delete;
    boxpresser &operator=(const boxpresser &) = delete;

private:
    static DWORD WINAPI threadmain(void *self);
    reporter report;
    void *context;
    DWORD pollms;
    bool press;
    HANDLE stop, thread;
};

// ------------------------------------------------------------------ process

// Above 0 while the plug-in's code runs on some thread: a program that
// marks its calls so (the stand-in host) has its own crashes told apart.
extern volatile LONG inplugin;

// A crash ends the program at once, printing "PROGRAM: crashed with
// exception 0xCODE at ADDRESS" to stderr and exiting with status 3: under
// Wine an unhandled exception would otherwise start the debugger and wait
// for it.  Also turns off the system's own error boxes.  A program that
// marks the plug-in's calls with inplugin names itself as own: a crash in
// the plug-in then prints "PROGRAM: the plug-in crashed ..." (status 3),
// one outside it "PROGRAM: OWN crashed ..." (status 1, the job failed).
void install_crash_filter(const char *program, const char *own = nullptr);
// Called by the crash filter before it prints and exits, when set: a tool
// writes down where it was (the inspector: the frame, batch and line).
extern void (*crash_note)();

// Xvfb runs no window manager, and Wine's X11 driver waits up to two
// seconds for one whenever a managed top-level window (a host window, a
// message box) is hidden or destroyed.  Under Wine, and only there, this
// tells the driver, for this program only, whether to hand its windows to a
// window manager: not when headless, yes when a user's desktop shows them.
// It must be called before the first window loads the driver.
void choose_window_manager(bool managed);

// One argument quoted for a Windows command line, so that the child's
// CommandLineToArgvW (or its C runtime) gives it back unchanged.
std::string quote_argument(const std::string &arg);

// A program to run: its command line, its environment and where its
// output goes.
struct process_spec {
    std::string commandline; // UTF-8; quote each argument with quote_argument
    // Set in the child's environment only; an empty value removes the
    // variable there.
    std::vector<std::pair<std::string, std::string>> env;
    // Where its output goes (UTF-8 paths, created or truncated); errfile
    // empty: stderr goes to outfile too.  outfile empty: a temporary file,
    // read back and removed.
    std::string outfile, errfile;
    DWORD timeoutms = 60000;
};

struct processrun {
    bool started = false;  // CreateProcessW succeeded
    bool timedout = false; // it ran past the timeout and was stopped
    DWORD status = 0;      // its exit status
    std::string out, err;  // what it wrote (err stays empty when merged)
    std::string why;       // why it did not start
};

// Starts the program and returns its process handle, which the caller
// waits on and closes; null when it cannot start (why says why).  Its
// outfile must be named here: only runprocess reads a temporary one back.
HANDLE start_process(const process_spec &job, std::string &why);

// Runs the program to its end (or its timeout, after which it is
// terminated with status 99) and collects its output and status.
processrun runprocess(const process_spec &job);

// ------------------------------------------------------------------ files

// The whole file, or false with why set.
bool readfile(const std::string &path, std::string &bytes, std::string &why);

// The folder and every missing parent; true when it exists afterwards.
bool make_folders(const std::string &dir);

// The names of the files (not folders) that a pattern such as
// "DIR\\*.png" matches (UTF-8, wide-character calls), sorted; empty when
// none does.
std::vector<std::string> listfiles(const std::string &pattern);

} // namespace vxcommon
