// A host's frame can take seconds and a person's press a tenth of one: a
// look at the key at each frame end misses the press that began and ended
// inside the frame.  The hook sees each transition as it happens, on its
// own thread, which does nothing but wait for them.
#include "hotkey.h"

namespace {

int watched;
HHOOK hook;
HANDLE thread;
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

DWORD WINAPI hookloop(LPVOID module) {
    hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, (HINSTANCE)module, 0);
    SetEvent(ready);
    if (!hook)
        return 0;
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
    }
    return 0;
}

}  // namespace

void watch_hotkey(HINSTANCE module, int key) {
    watched = key;
    if (!key || thread)
        return;
    ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!ready)
        return;
    thread = CreateThread(NULL, 64 * 1024, hookloop, module, 0, NULL);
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

void stop_watching_hotkey() {
    if (hook)
        UnhookWindowsHookEx(hook);
    hook = NULL;
    if (thread) {
        // Parked in GetMessage, holding nothing: the module is about to go.
        TerminateThread(thread, 0);
        CloseHandle(thread);
    }
    thread = NULL;
}
