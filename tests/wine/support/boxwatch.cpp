// Answering the plug-in's modal boxes from a second thread, as a user
// would: MessageBoxA blocks the thread that shows it until it is closed.
#include "winetest.h"

namespace vx {

// Finding, reading and pressing a box are the support library's.
using vxcommon::find_own_box;
using vxcommon::pressbox;
using vxcommon::readbox;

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
        if (HWND box = find_own_box(caption.c_str())) {
            outcome.text = readbox(box).text;
            outcome.found = true;
            pressbox(box);
            return;
        }
        // Past the timeout the box we wait for is not coming; whatever box
        // holds the test thread instead is closed so that the test goes on
        // and fails on what it sees.
        if (GetTickCount() - start > timeoutms) {
            if (HWND other = find_own_box(nullptr)) {
                vxcommon::boxseen box = readbox(other);
                if (!outcome.others.empty())
                    outcome.others += "; ";
                outcome.others += "\"" + box.caption + "\": \"" + box.text + "\"";
                pressbox(other);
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

} // namespace vx
