/* The native unit build's windows.h: only what the plug-in's sources use,
 * with the platform's 32-bit widths, so that the same sources compile on
 * Linux against the stand-in Windows services of tests/native/support.
 * The calling-convention words are empty: the stand-ins are plain native
 * functions. */
#ifndef VX_NATIVE_WINDOWS_H
#define VX_NATIVE_WINDOWS_H

#include <stdint.h>

#define WINAPI
#define APIENTRY
#define CALLBACK

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD; /* 32 bits, as on the platform */
/* Not a plain long, which has 64 bits on 64-bit Linux and would double the size of RECT. */
typedef int32_t LONG;
typedef unsigned int UINT;
typedef WORD ATOM;
typedef void *LPVOID;
typedef const char *LPCSTR;
typedef char *LPSTR;
/* This and the next three types follow the pointer width of the build, so a message parameter can
   carry a pointer. */
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;

/* Distinct handle types, so a window cannot be passed where a device
 * context is expected. */
typedef struct HWND__ *HWND;
/* The structs behind the handles are never defined, so a handle cannot be dereferenced, and
   turning another pointer into one takes a cast. */
typedef struct HDC__ *HDC;
typedef struct HGLRC__ *HGLRC;
typedef struct HINSTANCE__ *HINSTANCE;
typedef struct HICON__ *HICON;
typedef struct HCURSOR__ *HCURSOR;
typedef struct HBRUSH__ *HBRUSH;
typedef struct HMENU__ *HMENU;

/* Stands for a function of any signature: the result of wglGetProcAddress must be cast to the real
   type before it is called. */
typedef INT_PTR (WINAPI *PROC)(void);
typedef LRESULT (CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);

#define TRUE 1
#define FALSE 0

/* The right and bottom edges lie outside the rectangle, so left 10 and right 650 mean a width of
   640. */
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

/* Field order and widths are fixed by the platform: 8 bytes up to dwFlags, 20 single bytes, then
   three 4-byte masks make 40 with no padding. */
typedef struct tagPIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
} PIXELFORMATDESCRIPTOR;

#define CS_CLASSDC 0x0040

#define WS_CHILD 0x40000000
#define WS_VISIBLE 0x10000000
#define WS_DISABLED 0x08000000
#define WS_CLIPSIBLINGS 0x04000000
#define WS_EX_TOPMOST 0x00000008

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define HWND_TOP ((HWND)0)

/* Keeps the low 16 bits of the number and carries them as a pointer. IDC_ARROW is thus the address
   32512, not a string, and must not be read as text. */
#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)(WORD)(i))
#define IDC_ARROW MAKEINTRESOURCEA(32512)

#define MB_OK 0x00000000
#define IDOK 1

#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_SUPPORT_OPENGL 0x00000020
#define PFD_TYPE_RGBA 0
#define PFD_MAIN_PLANE 0

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

ATOM WINAPI RegisterClassA(const WNDCLASSA *wc);
BOOL WINAPI UnregisterClassA(LPCSTR classname, HINSTANCE instance);
HWND WINAPI CreateWindowExA(DWORD exstyle, LPCSTR classname, LPCSTR title,
                            DWORD style, int x, int y, int width, int height,
                            HWND parent, HMENU menu, HINSTANCE instance,
                            LPVOID param);
BOOL WINAPI DestroyWindow(HWND wnd);
BOOL WINAPI SetWindowPos(HWND wnd, HWND insertafter, int x, int y, int cx,
                         int cy, UINT flags);
BOOL WINAPI GetWindowRect(HWND wnd, LPRECT rect);
BOOL WINAPI GetClientRect(HWND wnd, LPRECT rect);
BOOL WINAPI SetForegroundWindow(HWND wnd);
HDC WINAPI GetDC(HWND wnd);
int WINAPI ReleaseDC(HWND wnd, HDC dc);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
LRESULT WINAPI DefWindowProcA(HWND wnd, UINT msg, WPARAM wparam,
                              LPARAM lparam);
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *pfd);
BOOL WINAPI SetPixelFormat(HDC dc, int format,
                           const PIXELFORMATDESCRIPTOR *pfd);
BOOL WINAPI SwapBuffers(HDC dc);

HGLRC WINAPI wglCreateContext(HDC dc);
BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC rc);
BOOL WINAPI wglDeleteContext(HGLRC rc);
PROC WINAPI wglGetProcAddress(LPCSTR name);

/* The module entry that the plug-in defines. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
/* A changed field or width stops the build here. The check is limited to C++, where static_assert
   needs no extra header. */
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the platform's 40 bytes");
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4, "32-bit words");
#endif

#endif
