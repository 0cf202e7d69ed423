// The hot key: every press between two frame ends is seen, however short.
#pragma once

#include <windows.h>

// Starts watching key (a virtual-key code; 0 watches nothing).  A
// low-level keyboard hook on a thread of its own counts the key's down
// transitions; where the hook cannot be set, the key is looked at when
// asked, with the system's pressed-since-last-look bit.
void watch_hotkey(HINSTANCE module, int key);
// Whether the key went down since the last call.
bool hotkey_pressed();
// Removes the hook and ends its thread before the module goes; at process
// exit, where the system ended the thread, only lets it go.
void stop_watching_hotkey(bool process_exit);
