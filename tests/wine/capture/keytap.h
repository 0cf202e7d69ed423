// A tap of a key through the system's input, down then up after held_ms:
// when it returns the press has happened.  For the hot-key tests and the
// hot key's stress program.
#pragma once

#include <windows.h>

inline void keytap(WORD key, DWORD held_ms = 0) {
    INPUT keys[2] = {};
    for (INPUT &k : keys) {
        k.type = INPUT_KEYBOARD;
        k.ki.wVk = key;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &keys[0], sizeof keys[0]);
    if (held_ms)
        Sleep(held_ms);
    SendInput(1, &keys[1], sizeof keys[1]);
}
