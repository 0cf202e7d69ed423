// The hot key: every press between two frame ends is seen, however short.
#pragma once

#include <windows.h>

// Starts watching key (a virtual-key code; 0 watches nothing).  A thread
// of its own takes the keyboard's raw input and counts the key's down
// transitions; where raw input cannot be had, the key is looked at when
// asked, with the system's pressed-since-last-look bit.
void watch_hotkey(HINSTANCE module, int key);
// Whether the key went down since the last call: a press counts at the
// first call after it.
bool hotkey_pressed();
// How often the watching thread was asked to take the input that waits:
// only at the frame ends that follow recent input (for tests).
unsigned hotkey_asks();
// Stops taking raw input and ends its thread before the module goes; at
// process exit, where the system ended the thread, only lets it go.
void stop_watching_hotkey(bool process_exit);
