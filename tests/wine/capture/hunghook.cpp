// A program whose low-level keyboard hook never answers: it sets the hook
// and then never takes a message, for 60 seconds.
#include <windows.h>

static LRESULT CALLBACK pass(int code, WPARAM message, LPARAM data) {
    return CallNextHookEx(NULL, code, message, data);
}

int main() {
    SetWindowsHookExW(WH_KEYBOARD_LL, pass, GetModuleHandleW(NULL), 0);
    Sleep(60000);
    return 0;
}
