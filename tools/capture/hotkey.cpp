// A host's frame can take seconds and a person's press a tenth of one: a
// look at the key at each frame end misses the press that began and ended
// inside the frame.  A thread of the capture's own takes the keyboard's raw
// input (for this process even when another has the focus) and counts the
// key's down transitions as they come.  Raw input reaches the process that
// asked for it whatever other programs do; a low-level keyboard hook does
// not: each event goes down the chain of every program's hook, and one
// whose thread does not answer in time makes the hooks after it miss it.
// At a frame end the host's thread has the thread take what input is
// waiting first, so that a press counts at the first frame end after it.
#include "hotkey.h"

#include "os.h"

namespace {

int watched;
os::handle thread;
DWORD thread_id;
HANDLE ready, taken;
HWND sink;
bool listening;         // raw input arrives at sink
volatile LONG presses;  // down transitions seen
LONG seen;              // as many as the last frame end had seen
bool key_down;          // the thread's own: a held key repeats its downs
bool was_key_down;      // without raw input: down at the last look
// The system's last-input time when the thread was last asked to take
// what waits, whether it was asked at all yet, and the asks (for tests).
DWORD input_seen;
bool asked;
volatile LONG asks;

// Input this recent may share its tick with the last look (the system's
// clock moves in steps of up to 16 ms).
constexpr DWORD recent_input_ms = 50;
// The message that asks the thread to take the waiting input.
constexpr UINT take_input = WM_APP + 1;
const wchar_t sinkclass[] = L"valdorix_capture_hotkey";

void count(const MSG &message) {
    RAWINPUT input;
    UINT size = sizeof input;
    if (GetRawInputData((HRAWINPUT)message.lParam, RID_INPUT, &input, &size,
                        sizeof(RAWINPUTHEADER)) == (UINT)-1 ||
        input.header.dwType != RIM_TYPEKEYBOARD || (int)input.data.keyboard.VKey != watched)
        return;
    bool down = !(input.data.keyboard.Flags & RI_KEY_BREAK);
    if (down && !key_down)
        InterlockedIncrement(&presses);
    key_down = down;
}

// The thread's message queue is made before anyone may post to it; the
// stop posts WM_QUIT, and the thread stops taking raw input, removes its
// window and ends.  The window is message-only, of a class whose procedure
// is the system's: no code of this module runs for it.
void inputloop(void *module) {
    MSG message;
    PeekMessageW(&message, NULL, WM_USER, WM_USER, PM_NOREMOVE);
    thread_id = GetCurrentThreadId();
    WNDCLASSW type = {};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = (HINSTANCE)module;
    type.lpszClassName = sinkclass;
    bool registered = RegisterClassW(&type) != 0;
    sink = CreateWindowExW(0, sinkclass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                           (HINSTANCE)module, NULL);
    RAWINPUTDEVICE keyboard = {1, 6, RIDEV_INPUTSINK, sink};  // generic desktop, keyboard
    listening = sink && RegisterRawInputDevices(&keyboard, 1, sizeof keyboard);
    SetEvent(ready);
    while (listening && GetMessageW(&message, NULL, 0, 0) > 0) {
        if (message.message == WM_INPUT) {
            count(message);
        } else if (message.message == take_input) {
            // Input comes after posted messages: what waits is taken now.
            while (PeekMessageW(&message, NULL, WM_INPUT, WM_INPUT, PM_REMOVE))
                count(message);
            SetEvent(taken);
        }
    }
    if (listening) {
        RAWINPUTDEVICE off = {1, 6, RIDEV_REMOVE, NULL};
        RegisterRawInputDevices(&off, 1, sizeof off);
    }
    if (sink)
        DestroyWindow(sink);
    sink = NULL;
    if (registered)
        UnregisterClassW(sinkclass, (HINSTANCE)module);
}

}  // namespace

void watch_hotkey(HINSTANCE module, int key) {
    watched = key;
    if (!key || thread)
        return;
    ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    taken = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (!ready || !taken)
        return;
    thread = os::start_thread(inputloop, module);
    if (thread)
        WaitForSingleObject(ready, 5000);
    CloseHandle(ready);
    ready = NULL;
}

bool hotkey_pressed() {
    if (!watched)
        return false;
    if (listening) {
        // The thread takes each input as it comes; it is asked to take
        // what still waits only when there was input lately.  An ask costs
        // the host's thread three calls to the system and a wait for the
        // thread to get a processor: on a machine whose processors are all
        // busy, milliseconds at every frame end.  The system's last-input
        // time moves as an input is queued; while it is recent (within the
        // coarsest tick of the system's clock and more) an input may have
        // come in the same tick as the last look, and the thread is asked
        // again.  The thread gets 20 ms to take what waits (some 0.1 ms as
        // a rule); a press that it takes later counts at the next frame end.
        LASTINPUTINFO last = {sizeof last, 0};
        bool known = GetLastInputInfo(&last) != 0;
        if (!known || !asked || last.dwTime != input_seen ||
            GetTickCount() - last.dwTime < recent_input_ms) {
            input_seen = last.dwTime;
            asked = true;
            InterlockedIncrement(&asks);
            ResetEvent(taken);  // from a look that stopped waiting
            if (PostThreadMessageW(thread_id, take_input, 0, 0))
                WaitForSingleObject(taken, 20);
        }
        LONG now = InterlockedCompareExchange(&presses, 0, 0);
        bool pressed = now != seen;
        seen = now;
        return pressed;
    }
    SHORT state = GetAsyncKeyState(watched);
    bool down = (state & 0x8000) != 0;
    bool pressed = (down && !was_key_down) || (!down && (state & 1));
    was_key_down = down;
    return pressed;
}

unsigned hotkey_asks() { return (unsigned)InterlockedCompareExchange(&asks, 0, 0); }

void stop_watching_hotkey(bool process_exit) {
    listening = false;
    if (thread && process_exit) {
        os::forget_thread(thread);
    } else if (thread) {
        PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
        os::join_thread(thread);
    }
    thread = nullptr;
}
