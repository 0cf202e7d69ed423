// Answering the plug-in's modal boxes from a second thread, as a user
// would: MessageBoxA blocks the thread that shows it until it is closed.
#include "winetest.h"

namespace vx {

namespace {

struct search {
    const char *caption; // nullptr: any box
    HWND found;
};

std::string windowtext(HWND wnd) {
    char text[1024] = "";
    GetWindowTextA(wnd, text, sizeof text);
    return text;
}

// Only visible boxes: the caption and text are set while the dialog
// initialises, before it is shown.
BOOL CALLBACK findbox(HWND wnd, LPARAM param) {
    search *s = reinterpret_cast<search *>(param);
    char cls[32] = "";
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(wnd))
        return TRUE;
    GetClassNameA(wnd, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") != 0)
        return TRUE;
    if (s->caption != nullptr && windowtext(wnd) != s->caption)
        return TRUE;
    s->found = wnd;
    return FALSE;
}

HWND findownbox(const char *caption) {
    search s = {caption, NULL};
    EnumWindows(findbox, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::string boxtext(HWND box) {
    char text[1024] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    return text;
}

} // namespace

boxwatcher::boxwatcher(const char *cap, DWORD timeout)
    : caption(cap), timeoutms(timeout) {
    donewaiting = CreateEventA(NULL, TRUE, FALSE, NULL);
    thread = CreateThread(NULL, 0, threadmain, this, 0, NULL);
}

boxwatcher::~boxwatcher() {
    result();
    CloseHandle(donewaiting);
}

DWORD WINAPI boxwatcher::threadmain(void *self) {
    static_cast<boxwatcher *>(self)->run();
    return 0;
}

void boxwatcher::run() {
    DWORD start = GetTickCount();
    while (WaitForSingleObject(donewaiting, 10) == WAIT_TIMEOUT) {
        if (HWND box = findownbox(caption.c_str())) {
            outcome.text = boxtext(box);
            outcome.found = true;
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            return;
        }
        // Past the timeout the box we wait for is not coming; whatever box
        // holds the test thread instead is closed so that the test goes on
        // and fails on what it sees.
        if (GetTickCount() - start > timeoutms) {
            if (HWND other = findownbox(nullptr)) {
                if (!outcome.others.empty())
                    outcome.others += "; ";
                outcome.others += "\"" + windowtext(other) + "\": \"" +
                                  boxtext(other) + "\"";
                PostMessageA(other, WM_COMMAND, IDOK, 0);
                Sleep(50);
            }
        }
    }
}

// The box is modal: once the call that showed it has returned, the watcher
// has closed it already, or it never appeared.
boxwatcher::seen boxwatcher::result() {
    if (thread != NULL) {
        SetEvent(donewaiting);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = NULL;
    }
    return outcome;
}

std::string normalisebreaks(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

} // namespace vx
