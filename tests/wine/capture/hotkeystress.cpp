// The hot key's presses under load: two presses in consecutive frames, many
// times over, each seen once and at the frame end after it, while threads
// of this program spin on every processor and, with --hung-hook, a program
// on the same desktop holds a low-level keyboard hook whose thread never
// answers (which made the capture's own low-level hook miss every press).
// Then frame ends without input, which must not ask the watching thread.
//
//   hotkey_stress TRIES [--hung-hook PROGRAM]
//
// Prints one line per wrong try and a closing count; exit status 0 when
// every try was right.  The key is F9, which nothing else here watches.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hotkey.h"
#include "keytap.h"

namespace {

volatile LONG spinning = 1;

DWORD WINAPI spin(void *) {
    volatile unsigned x = 0;
    while (spinning)
        x = x * 1664525u + 1013904223u;
    return 0;
}

void press(WORD key) { keytap(key, 1 + rand() % 10); }

}  // namespace

int main(int argc, char **argv) {
    int tries = argc > 1 ? atoi(argv[1]) : 20;
    const WORD key = VK_F9;
    watch_hotkey(GetModuleHandleW(NULL), key);
    hotkey_pressed();
    // The other program sets its hook after this one watches, as a program
    // started later does; it goes when this one ends.  Until its thread has
    // not asked for a message for 5 seconds the system waits for its hook's
    // answer, and every program on the desktop gets each key only then (or
    // never); after that it calls no hook at all for a key, and the presses
    // are made then.
    PROCESS_INFORMATION other = {};
    if (argc > 3 && !strcmp(argv[2], "--hung-hook")) {
        HANDLE set = CreateEventW(NULL, TRUE, FALSE, L"valdorix_hung_hook_set");
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        if (!set || !CreateProcessA(argv[3], NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &other)) {
            printf("cannot start %s\n", argv[3]);
            return 2;
        }
        CloseHandle(other.hThread);
        if (WaitForSingleObject(set, 20000) != WAIT_OBJECT_0) {
            printf("%s did not set its hook\n", argv[3]);
            return 2;
        }
        CloseHandle(set);
        Sleep(6000);
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    for (DWORD i = 0; i < system.dwNumberOfProcessors; i++)
        CloseHandle(CreateThread(NULL, 0, spin, NULL, 0, NULL));
    int wrong = 0;
    for (int t = 1; t <= tries; t++) {
        // A frame before, a press in each of two frames, a frame after.
        bool seen[4];
        seen[0] = hotkey_pressed();
        press(key);
        seen[1] = hotkey_pressed();
        press(key);
        seen[2] = hotkey_pressed();
        Sleep(rand() % 5);
        seen[3] = hotkey_pressed();
        if (seen[0] || !seen[1] || !seen[2] || seen[3]) {
            wrong++;
            printf("try %d: the frame ends saw %d %d %d %d, not 0 1 1 0\n", t, seen[0], seen[1],
                   seen[2], seen[3]);
            fflush(stdout);
        }
    }
    // Frame ends without input lately do not ask the thread (an ask is a
    // wait for it to get one of the busy processors); the first after a
    // press does, and sees it.
    Sleep(200);
    unsigned before = hotkey_asks();
    bool quiet = false;
    for (int i = 0; i < 100; i++)
        quiet = hotkey_pressed() || quiet;
    unsigned quiet_asks = hotkey_asks() - before;
    press(key);
    bool after_press = hotkey_pressed();
    bool asked_after_press = hotkey_asks() - before > quiet_asks;
    if (quiet || quiet_asks || !after_press || !asked_after_press) {
        wrong++;
        printf("without input: %u asks of 100 frame ends, a press seen %d; the press after: "
               "seen %d, asked %d\n",
               quiet_asks, quiet, after_press, asked_after_press);
    }
    spinning = 0;
    stop_watching_hotkey(false);
    if (other.hProcess) {
        TerminateProcess(other.hProcess, 0);
        CloseHandle(other.hProcess);
    }
    printf("%d of %d tries saw both presses at their frame ends\n", tries - wrong, tries);
    return wrong ? 1 : 0;
}
