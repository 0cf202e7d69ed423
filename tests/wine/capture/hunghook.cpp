// A program whose low-level keyboard hook never answers: it sets the hook,
// says so through the named event valdorix_hung_hook_set, and then never
// takes a message, for 60 seconds.
#include <windows.h>

static LRESULT CALLBACK pass(int code, WPARAM message, LPARAM data) {
    return CallNextHookEx(NULL, code, message, data);
}

int main() {
    SetWindowsHookExW(WH_KEYBOARD_LL, pass, GetModuleHandleW(NULL), 0);
    HANDLE set = CreateEventW(NULL, TRUE, FALSE, L"valdorix_hung_hook_set");
    if (set)
        SetEvent(set);
    Sleep(60000);
    return 0;
}
