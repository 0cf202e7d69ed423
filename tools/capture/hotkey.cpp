// A host's frame can take seconds and a person's press a tenth of one: a
// look at the key at each frame end misses the press that began and ended
// inside the frame.  The hook sees each transition as it happens, on its
// own thread, which does nothing but wait for them.
#include "hotkey.h"

#include "os.h"

namespace {

int watched;
HHOOK hook;
os::handle thread;
DWORD threadid;
HANDLE ready;
volatile LONG presses;  // down transitions seen by the hook
LONG seen;              // as many as the last frame end had seen
bool keydown;           // the hook's own: a held key repeats its downs
bool waskeydown;        // without the hook: down at the last look

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT *key = (const KBDLLHOOKSTRUCT *)data;
        if ((int)key->vkCode == watched) {
            bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            if (down && !keydown)
                InterlockedIncrement(&presses);
            keydown = down;
        }
    }
    return CallNextHookEx(NULL, code, message, data);
}

// The thread's message queue is made before anyone may post to it; the
// stop posts WM_QUIT, and the thread removes its hook and ends.
void hookloop(void *module) {
    MSG message;
    PeekMessageW(&message, NULL, WM_USER, WM_USER, PM_NOREMOVE);
    threadid = GetCurrentThreadId();
    hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, (HINSTANCE)module, 0);
    SetEvent(ready);
    if (!hook)
        return;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
    }
    UnhookWindowsHookEx(hook);
}

}  // namespace

void watch_hotkey(HINSTANCE module, int key) {
    watched = key;
    if (!key || thread)
        return;
    ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!ready)
        return;
    thread = os::start_thread(hookloop, module);
    if (thread)
        WaitForSingleObject(ready, 5000);
    CloseHandle(ready);
    ready = NULL;
}

bool hotkey_pressed() {
    if (!watched)
        return false;
    if (hook) {
        LONG now = InterlockedCompareExchange(&presses, 0, 0);
        bool pressed = now != seen;
        seen = now;
        return pressed;
    }
    SHORT state = GetAsyncKeyState(watched);
    bool down = (state & 0x8000) != 0;
    bool pressed = (down && !waskeydown) || (!down && (state & 1));
    waskeydown = down;
    return pressed;
}

void stop_watching_hotkey(bool process_exit) {
    if (thread && process_exit) {
        os::forget_thread(thread);
    } else if (thread) {
        PostThreadMessageW(threadid, WM_QUIT, 0, 0);
        os::join_thread(thread);
    }
    hook = NULL;
    thread = nullptr;
}
