// The Win32 support library: see vxcommon.h.
#include "folders.h"
#include "vxcommon.h"

#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <new>
#include <stdio.h>
#include <string.h>

#include "vx_exports_check.h"

namespace vxcommon {

// ------------------------------------------------------------------ text

std::wstring to_utf16(const std::string &utf8) {
    // The size query below would treat a length of 0 as an error, so an empty string is answered
    // first.
    if (utf8.empty())
        return std::wstring();
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted, and n is exactly the size of the result: the two bytes of U+00E9 give
    // n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    return wide;
}

std::string to_utf8(const std::wstring &wide) {
    if (wide.empty())
        return std::string();
    // The same measure-then-fill pair as in to_utf16, in the other direction: one UTF-16 unit may
    // need up to three bytes, so the size cannot be taken from the input.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr,
                                nullptr);
    std::string utf8((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &utf8[0], n, nullptr, nullptr);
    return utf8;
}

std::vector<std::string> utf8args() {
    std::vector<std::string> args;
    int count = 0;
    // The array and its strings are one allocation, which the single LocalFree below releases. If
    // the split fails, the caller gets an empty list, without even argv[0].
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return args;
    for (int i = 0; i < count; i++)
        args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

// The codes that the users of our tools meet most, in our own words.
static const struct {
    DWORD code;
    const char *text;
} plainwords[] = {
    {ERROR_MOD_NOT_FOUND, "the DLL or one it needs was not found"}, // 126
    {ERROR_BAD_EXE_FORMAT, "not a 32-bit Windows DLL"},             // 193
    {ERROR_FILE_NOT_FOUND, "no such file"},
    {ERROR_PATH_NOT_FOUND, "no such folder"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_PROC_NOT_FOUND, "a function it imports is missing from a DLL it needs"}, // 127
    {ERROR_DLL_INIT_FAILED, "its initialisation failed"},                           // 1114
};

// The arguments are converted inside the try block, so running out of memory there is reported as
// well. bad_alloc must be caught before std::exception, its base class. A type not derived from
// std::exception passes through.
int runmain(const char *program, int (*body)(const std::vector<std::string> &args), int failure) {
    try {
        return body(utf8args());
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", program, e.what());
    }
    return failure;
}

// Looks in plainwords first and asks Windows only when the code is not there.
// ERROR_FILE_NOT_FOUND, 2, gives "no such file (error 2)".
std::string system_error_text(DWORD code) {
    std::string text;
    for (const auto &p : plainwords)
        if (p.code == code)
            text = p.text;
    if (text.empty()) {
        wchar_t *buffer = nullptr;
        // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, so the address of
        // buffer is passed under a cast. IGNORE_INSERTS is needed because some system texts hold
        // placeholders such as %1, and no arguments are given for them.
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, (LPWSTR)&buffer, 0, nullptr);
        if (n && buffer) {
            text = to_utf8(std::wstring(buffer, n));
            LocalFree(buffer);
        }
        // The system's texts end in a full stop and a line break.
        while (!text.empty() && strchr(" \t\r\n.", text.back()))
            text.pop_back();
        // Reached when Windows has no text for the code, or when trimming left nothing of it.
        if (text.empty())
            text = "unknown error";
    }
    return text + " (error " + std::to_string(code) + ")";
}

// ------------------------------------------------------------------ plug-in

const char *const export_names[VX_EXPORTCOUNT] = {
#define VXCOMMON_NAME(ordinal, name, result, args) #name,
    VX_EXPORTS(VXCOMMON_NAME)
#undef VXCOMMON_NAME
};

// The pointer type is deduced from the slot, so the macros below need not spell out a signature
// for each export. A null address gives a null slot.
template <typename fn> static void take(fn &slot, FARPROC address) {
    slot = reinterpret_cast<fn>(reinterpret_cast<void *>(address));
}

// VX_EXPORTS expands the macro once per export, so the list in valdorix_exports.h alone decides
// what is looked up. Nothing is checked here; missing_exports does that afterwards.
plugin resolve_by_name(HMODULE module) {
    plugin p;
    p.module = module;
#define VXCOMMON_BYNAME(ordinal, name, result, args) take(p.name, GetProcAddress(module, #name));
    VX_EXPORTS(VXCOMMON_BYNAME)
#undef VXCOMMON_BYNAME
    return p;
}

plugin resolve_by_ordinal(HMODULE module) {
    plugin p;
    p.module = module;
// MAKEINTRESOURCEA puts the ordinal in the low word of a string pointer, which GetProcAddress
// takes as a number instead of a name.
#define VXCOMMON_BYORDINAL(ordinal, name, result, args)                                            \
    take(p.name, GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    VX_EXPORTS(VXCOMMON_BYORDINAL)
#undef VXCOMMON_BYORDINAL
    return p;
}

// The separator is put before every name but the first. loadplugin relies on this: a comma in the
// result means at least two names.
std::string missing_exports(const plugin &p) {
    std::string missing;
#define VXCOMMON_MISSING(ordinal, name, result, args)                                              \
    if (!p.name)                                                                                   \
        missing += missing.empty() ? #name : ", " #name;
    VX_EXPORTS(VXCOMMON_MISSING)
#undef VXCOMMON_MISSING
    return missing;
}

HMODULE loadlibrary(const std::string &path, std::string &why) {
    HMODULE module = LoadLibraryW(to_utf16(path).c_str());
    if (!module) {
        DWORD code = GetLastError();
        why = "cannot load " + path + ": " + system_error_text(code);
        SetLastError(code); // for the caller, past the text's own calls
    }
    return module;
}

bool loadplugin(const std::string &path, plugin &out, std::string &why, bool *not_plugin) {
    HMODULE module = loadlibrary(path, why);
    if (not_plugin)
        *not_plugin = !module &&
                     (GetLastError() == ERROR_BAD_EXE_FORMAT || GetLastError() == ERROR_BAD_FORMAT);
    if (!module)
        return false;
    plugin p = resolve_by_name(module);
    std::string missing = missing_exports(p);
    if (!missing.empty()) {
        if (not_plugin)
            *not_plugin = true;
        why = path + " lacks the export" + (missing.find(',') == std::string::npos ? " " : "s ") +
              missing;
        FreeLibrary(module);
        return false;
    }
    out = p;
    return true;
}

std::string exedir() {
    // A path may exceed MAX_PATH; the buffer grows until it holds it.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
        if (n == 0)
            return ".";
        // When the path does not fit, the call returns the full buffer size; when it fits, the
        // length without the terminator. So only a smaller n is a complete path. The sizes tried
        // are 260, 520, 1040 and so on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? "." : to_utf8(path.substr(0, slash));
}

// ------------------------------------------------------------------ window

static bool closeasked = false;

static LRESULT CALLBACK hostproc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CLOSE) {
        // One flag serves all host windows and is not cleared again. Returning 0 here keeps the
        // message from DefWindowProcW, which would destroy the window.
        closeasked = true;
        return 0;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

// One class per background brush, registered on first use: the tests' host
// window is grey, so that a frame the plug-in did not draw shows; every
// other window is black.
static const wchar_t *hostclass(int brush) {
    static const int brushes[] = {GRAY_BRUSH, BLACK_BRUSH};
    static const wchar_t *const names[] = {L"valdorixhostgray", L"valdorixhostblack"};
    static bool registered[2];
    // k picks the brush, the class name and the registered flag together, so the three arrays must
    // keep the same order.
    int k = brush == GRAY_BRUSH ? 0 : 1;
    if (!registered[k]) {
        WNDCLASSW wc;
        memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = hostproc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
        wc.hbrBackground = (HBRUSH)GetStockObject(brushes[k]);
        wc.lpszClassName = names[k];
        // A failed registration leaves the flag false, so the next call tries again.
        registered[k] = RegisterClassW(&wc) != 0;
    }
    return names[k];
}

// bits is used for both the colour and the depth size. The fields not set stay 0, so no alpha,
// stencil or accumulation bits are asked for.
PIXELFORMATDESCRIPTOR plugin_pixel_format(int bits) {
    PIXELFORMATDESCRIPTOR pfd;
    memset(&pfd, 0, sizeof pfd);
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = (BYTE)bits;
    pfd.cDepthBits = (BYTE)bits;
    pfd.iLayerType = PFD_MAIN_PLANE;
    return pfd;
}

HWND make_host_window(const char *title, int x, int y, int width, int height, int brush) {
    // The plug-in sizes this window around its render area at x_open.
    HWND wnd = CreateWindowExW(0, hostclass(brush), to_utf16(title).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                               width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (wnd) {
        // UpdateWindow has the window painted at once, and the pump then handles what showing it
        // has queued.
        ShowWindow(wnd, SW_SHOWNORMAL);
        UpdateWindow(wnd);
        pump_messages();
    }
    return wnd;
}

bool host_window_closed() { return closeasked; }

void pump_messages() {
    MSG msg;
    // PeekMessageW does not wait, so the loop ends as soon as the queue is empty. It sees only the
    // calling thread's messages, so the call belongs on the thread that made the windows.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// ------------------------------------------------------------------ boxes

namespace {

// Carries the wanted caption into findbox and the match back out, through the LPARAM of
// EnumWindows.
struct boxsearch {
    const std::wstring *caption; // null: any box
    HWND found;
};

std::wstring windowtextw(HWND wnd) {
    wchar_t text[1024] = L"";
    GetWindowTextW(wnd, text, 1024);
    return text;
}

// Returning TRUE goes on to the next window, FALSE ends the search. The process test comes first,
// so the class and caption are read only for visible windows of this process.
BOOL CALLBACK findbox(HWND wnd, LPARAM param) {
    boxsearch *s = reinterpret_cast<boxsearch *>(param);
    wchar_t cls[32] = L"";
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(wnd))
        return TRUE;
    GetClassNameW(wnd, cls, 32);
    if (wcscmp(cls, L"#32770") != 0)
        return TRUE;
    if (s->caption != nullptr && windowtextw(wnd) != *s->caption)
        return TRUE;
    s->found = wnd;
    return FALSE;
}

} // namespace

HWND find_own_box(const char *caption) {
    // The search holds a pointer to wide, which must therefore live until EnumWindows returns. An
    // empty caption is not the same as null: it matches only a box whose caption is empty.
    std::wstring wide = caption ? to_utf16(caption) : std::wstring();
    boxsearch s = {caption ? &wide : nullptr, nullptr};
    // The result is ignored because EnumWindows also returns FALSE when findbox stops it at a
    // match; found tells the two cases apart.
    EnumWindows(findbox, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

boxseen readbox(HWND box) {
    // Holds 4095 characters and the terminator; a longer text is cut. It stays empty when the box
    // has no such control.
    wchar_t text[4096] = L"";
    // The static control that holds a message box's text.
    GetDlgItemTextW(box, 0xFFFF, text, 4096);
    return {to_utf8(windowtextw(box)), to_utf8(text)};
}

// The message is posted, not sent, so this returns before the box has reacted. Callers that need
// it gone must wait, as threadmain does.
void pressbox(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

// Members are initialised in the order of their declaration, and thread has to stay last: the new
// thread may read report, pollms, press and stop at once. stop is a manual-reset event, so once
// set it stays set.
boxpresser::boxpresser(reporter r, void *c, DWORD poll, bool p)
    : report(r), context(c), pollms(poll), press(p), stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread(CreateThread(nullptr, 0, threadmain, this, 0, nullptr)) {}

boxpresser::~boxpresser() {
    // The order matters: signal, wait for the thread to end, and only then close the event it
    // waits on. A report in progress is waited for too, so its context must stay valid until the
    // destructor returns.
    SetEvent(stop);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(stop);
}

DWORD WINAPI boxpresser::threadmain(void *self) {
    boxpresser *p = static_cast<boxpresser *>(self);
    HWND last = nullptr; // a box reported that has not gone yet
    // This wait is both the polling interval and the stop signal: a timeout means look again,
    // anything else ends the thread.
    while (WaitForSingleObject(p->stop, p->pollms) == WAIT_TIMEOUT) {
        // Forgetting a box that has gone matters because Windows may reuse its handle; a new box
        // with the same handle is then reported.
        if (last && !(IsWindow(last) && IsWindowVisible(last)))
            last = nullptr;
        HWND box = find_own_box();
        if (!box || box == last)
            continue;
        if (p->report)
            p->report(readbox(box), p->context);
        // Remembered before the press test, so that a box left open when press is false is
        // reported once and not at every poll.
        last = box;
        if (!p->press)
            continue;
        // The wait after the press is limited to 100 sleeps of 5 ms, about half a second. A box
        // that stays longer is still held in last, so it is neither reported nor pressed again.
        pressbox(box);
        // A pressed box takes a moment to go; until it has, it is not
        // reported again.
        for (int i = 0; i < 100 && IsWindow(box) && IsWindowVisible(box); i++)
            Sleep(5);
    }
    return 0;
}

// ------------------------------------------------------------------ process

volatile LONG inplugin = 0;

// Fixed arrays, so that the crash filter needs no allocation for the names in a process whose heap
// may be damaged. Longer names are cut to 63 characters.
static char crash_program[64] = "program", crashown[64] = "";

void (*crash_note)() = nullptr;

static LONG WINAPI crashed(EXCEPTION_POINTERS *info) {
    bool own = crashown[0] && inplugin == 0;
    if (crash_note)
        crash_note();
    const char *who = !crashown[0] ? "" : own ? crashown : "the plug-in";
    fprintf(stderr, "%s: %s%scrashed with exception 0x%08lx at %p\n", crash_program, who,
            *who ? " " : "", info->ExceptionRecord->ExceptionCode,
            info->ExceptionRecord->ExceptionAddress);
    fflush(stdout);
    fflush(stderr);
    ExitProcess(own ? 1 : 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

void install_crash_filter(const char *program, const char *own) {
    // The names are stored before the filter is installed, so it cannot run with the defaults. A
    // null own becomes an empty string, which the filter reads as no name given.
    snprintf(crash_program, sizeof crash_program, "%s", program);
    snprintf(crashown, sizeof crashown, "%s", own ? own : "");
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
}

void choose_window_manager(bool managed) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not, so on Windows nothing is
    // written to the registry.
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return;
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
    path.resize(n);
    size_t slash = path.find_last_of(L"\\/");
    // The settings are keyed by file name without folder: for host.exe the key is
    // Software\Wine\AppDefaults\host.exe\X11 Driver. The value outlives the process and applies to
    // any program of that file name.
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\X11 Driver";
    HKEY hkey;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &hkey, nullptr) != ERROR_SUCCESS)
        return;
    const wchar_t *value = managed ? L"Y" : L"N";
    // The size is in bytes and includes the terminator: one letter and one NUL.
    RegSetValueExW(hkey, L"Managed", 0, REG_SZ, (const BYTE *)value, 2 * sizeof(wchar_t));
    RegCloseKey(hkey);
}

std::string quote_argument(const std::string &arg) {
    // An argument without spaces or quotes needs no change, even with backslashes, as no quote
    // follows them. An empty one must go on, to become a pair of quotes; otherwise it would vanish
    // from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    // Backslashes are literal except before a quote, where each pair stands
    // for one backslash.
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        // Backslashes are only counted here, since how many to write depends on the next
        // character. One backslash before a quote becomes 1 * 2 + 1 = 3, then the quote; before a
        // letter it stays one.
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"')
            q.append(backslashes * 2 + 1, '\\');
        else
            q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
}

// This process's environment with the job's settings applied, as a block
// for CreateProcessW: NAME=VALUE strings, each ended by a NUL, sorted by
// name ignoring case, ended by one more NUL.
static std::vector<wchar_t> environment_with(const process_spec &job) {
    std::vector<std::wstring> entries;
    wchar_t *own = GetEnvironmentStringsW();
    // Each string ends in a NUL and an empty string ends the block, so the step is the length plus
    // one.
    for (const wchar_t *p = own; p && *p; p += wcslen(p) + 1)
        entries.push_back(p);
    if (own)
        FreeEnvironmentStringsW(own);
    for (const auto &setting : job.env) {
        std::wstring name = to_utf16(setting.first);
        // The equals sign is part of the comparison, so setting PATH does not remove PATHEXT. As
        // old entries are erased first, the last of several settings for one name wins.
        std::wstring prefix = name + L"=";
        for (size_t i = 0; i < entries.size();)
            if (entries[i].size() >= prefix.size() &&
                _wcsnicmp(entries[i].c_str(), prefix.c_str(), prefix.size()) == 0)
                entries.erase(entries.begin() + (long)i);
            else
                i++;
        if (!setting.second.empty())
            entries.push_back(prefix + to_utf16(setting.second));
    }
    std::vector<wchar_t> block;
    for (const std::wstring &e : entries) {
        block.insert(block.end(), e.begin(), e.end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

static HANDLE outputfile(const std::string &path) {
    // The TRUE makes the handle inheritable; without it the child could not write to the file.
    // Failure is INVALID_HANDLE_VALUE, not null.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

static std::string temporary_file() {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    // With 0 as its number GetTempFileNameW also creates the file, which reserves the name. The
    // caller has to delete it.
    if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"vxp", 0, name))
        return std::string();
    return to_utf8(name);
}

HANDLE start_process(const process_spec &job, std::string &why) {
    if (job.outfile.empty()) {
        why = "cannot start " + job.commandline + ": no file for its output";
        return nullptr;
    }
    HANDLE out = outputfile(job.outfile);
    if (out == INVALID_HANDLE_VALUE) {
        why = "cannot write " + job.outfile + ": " + system_error_text(GetLastError());
        return nullptr;
    }
    // With no errfile both streams use one handle and so one file position, and neither overwrites
    // the other.
    HANDLE err = out;
    if (!job.errfile.empty()) {
        err = outputfile(job.errfile);
        if (err == INVALID_HANDLE_VALUE) {
            why = "cannot write " + job.errfile + ": " + system_error_text(GetLastError());
            CloseHandle(out);
            return nullptr;
        }
    }
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    // CreateProcessW may write into the command line, so it gets a modifiable copy.
    std::wstring line = to_utf16(job.commandline);
    line.push_back(0);
    std::vector<wchar_t> env = environment_with(job);
    BOOL started =
        CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       env.data(), nullptr, &startup, &process);
    // Read before the handles are closed, as those calls may change the last error.
    DWORD code = GetLastError();
    CloseHandle(out);
    // When the streams share a handle it has been closed already and must not be closed twice.
    if (err != out)
        CloseHandle(err);
    if (!started) {
        why = "cannot start " + job.commandline + ": " + system_error_text(code);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

processrun runprocess(const process_spec &given) {
    processrun run;
    // A copy, so that the temporary file's name can be filled in without changing the caller's
    // job.
    process_spec job = given;
    bool temporary = job.outfile.empty();
    if (temporary && (job.outfile = temporary_file()).empty()) {
        run.why = "cannot make a temporary file: " + system_error_text(GetLastError());
        return run;
    }
    HANDLE process = start_process(job, run.why);
    if (process) {
        run.started = true;
        if (WaitForSingleObject(process, job.timeoutms) != WAIT_OBJECT_0) {
            run.timedout = true;
            // Termination does not complete at once. The second wait, at most ten seconds, lets
            // the process end before its status and output are read.
            TerminateProcess(process, 99);
            WaitForSingleObject(process, 10000);
        }
        GetExitCodeProcess(process, &run.status);
        CloseHandle(process);
        // A failed read does not change the result: started and status stand, and the output holds
        // whatever was read.
        std::string ignored;
        readfile(job.outfile, run.out, ignored);
        if (!job.errfile.empty())
            readfile(job.errfile, run.err, ignored);
    }
    // Also done when the program did not start, because temporary_file has already created the
    // file.
    if (temporary)
        DeleteFileW(to_utf16(job.outfile).c_str());
    return run;
}

// ------------------------------------------------------------------ files

bool readfile(const std::string &path, std::string &bytes, std::string &why) {
    // Old contents are dropped even if the open fails. After an error part way, bytes keeps what
    // was read before it.
    bytes.clear();
    HANDLE file = CreateFileW(to_utf16(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "cannot read " + path + ": " + system_error_text(GetLastError());
        return false;
    }
    char chunk[65536];
    DWORD got = 0;
    bool ok = true;
    // ok takes the result of the whole comparison. Success with 0 bytes is the end of the file:
    // 70000 bytes arrive as 65536, 4464 and 0. An empty file is a success.
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0)
        bytes.append(chunk, got);
    if (!ok)
        why = "cannot read " + path + ": " + system_error_text(GetLastError());
    CloseHandle(file);
    return ok;
}

std::vector<std::string> listfiles(const std::string &pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(to_utf16(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already filled in the first match, so it is handled before the next is
    // asked for.
    do
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(to_utf8(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
    // The order is by UTF-8 bytes, so "10.png" comes before "9.png"; numbered files need leading
    // zeros to sort by number.
    std::sort(names.begin(), names.end());
    return names;
}

bool make_folders(const std::string &dir) {
    std::wstring wide = to_utf16(dir);
    return ::make_folders(&wide[0]);
}

} // namespace vxcommon
