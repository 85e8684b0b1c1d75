// The part of the Win32 API that the Vemlo front-end uses, for Linux.
//
// On Windows the front-end includes <windows.h>; elsewhere it includes this
// header instead, and the vemlo_platform library implements these names on
// GTK3 and Xlib. Names, types and signatures follow Win32 so that the same
// front-end source compiles against either. Text of the "A" functions is
// UTF-8. Everything is single-threaded: call it from the thread that runs
// the message loop.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling conventions and source annotations carry no meaning here.
#define WINAPI
#define CALLBACK
#define APIENTRY
#define _In_
#define _In_opt_
#define _Out_
#define _Out_opt_
#define _Inout_

// ---- Basic types ----------------------------------------------------------
using BOOL = int;
using BYTE = unsigned char;
using WORD = unsigned short;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using HANDLE = void*;

// Opaque handles. An HWND holds the X11 id of the window's drawing surface,
// so it can be handed to SDL_CreateWindowFrom as it is.
struct HWND__;
// These and HWND__ stay incomplete, so each handle kind is a pointer to its own undefined struct:
// handles of different kinds do not convert into one another, and they can be compared or null but
// never dereferenced.
struct HINSTANCE__;
struct HMENU__;
struct HICON__;
struct HCURSOR__;
struct HBRUSH__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HMENU = HMENU__*;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;
using HBRUSH = HBRUSH__*;

#ifndef TRUE
// Guarded because another header in the same translation unit, GLib's for one, may define TRUE and
// FALSE first; either way they compare as 1 and 0.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260

// Both go through the unsigned DWORD_PTR so that a negative LPARAM keeps its bits; for 0x00030111,
// LOWORD gives 0x0111 and HIWORD gives 0x0003.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
// Truncates the id to 16 bits and widens it to a pointer, so an integer id travels where a name
// string is expected; 32512 becomes the pointer value 0x7F00, which must never be dereferenced.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

// ---- Structures -----------------------------------------------------------
struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

// One message as the queue hands it out; hwnd, message, wParam and lParam are what
// DispatchMessageA passes to the window procedure.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSEXA {
    UINT cbSize;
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
    HICON hIconSm;
};

// The same fields as WNDCLASSEXA without cbSize and hIconSm.
struct WNDCLASSA {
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
};

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// As in Win32, lpstrFilter is a run of null-terminated description and pattern strings ended by an
// empty one, lpstrFile is an in-out buffer of nMaxFile chars, and nFileOffset and nFileExtension
// are offsets into it.
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Declared but never defined, so only a pointer to it can be named.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// ---- Window messages ------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0005
#define WM_KILLFOCUS 0x0008
#define WM_SETTEXT 0x000C
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
// Messages a program defines for itself start here, above every message listed in this header.
#define WM_USER 0x0400

// lParam of WM_ENDSESSION: the session ends by force (on Linux, the display is lost).
#define ENDSESSION_CRITICAL 0x40000000

// ---- Window classes and styles --------------------------------------------
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define WS_OVERLAPPED 0x00000000
#define WS_MAXIMIZEBOX 0x00010000
#define WS_MINIMIZEBOX 0x00020000
#define WS_THICKFRAME 0x00040000
#define WS_SYSMENU 0x00080000
#define WS_CAPTION 0x00C00000
#define WS_VISIBLE 0x10000000
// The combined value is 0x00CF0000, since WS_OVERLAPPED adds no bits.
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

// The lowest int, -2147483648, which no real position or size takes; as in Win32, it leaves the
// choice of position or size to the window system.
#define CW_USEDEFAULT (static_cast<int>(0x80000000))

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
// SW_NORMAL and SW_SHOWNORMAL are the same value.
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWDEFAULT 10

#define COLOR_WINDOW 5

// IDI_APPLICATION and IDC_ARROW share the number 32512; which resource it names depends on whether
// LoadIconA or LoadCursorA gets it.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// ---- Message boxes --------------------------------------------------------
#define MB_OK 0x00000000
// The icon values fill bits 4 to 7 and are not single flags (0x30 is 0x10 | 0x20), so a type is
// tested by masking with MB_ICONMASK and comparing, never with a plain bitwise and.
#define MB_ICONERROR 0x00000010
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONSTOP MB_ICONERROR
#define MB_ICONQUESTION 0x00000020
#define MB_ICONWARNING 0x00000030
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x00000040
#define MB_ICONASTERISK MB_ICONINFORMATION
#define MB_ICONMASK 0x000000F0

// The id of the OK button, the answer a box with MB_OK gives.
#define IDOK 1

// ---- Menus ----------------------------------------------------------------
#define MF_BYCOMMAND 0x00000000
// MF_BYCOMMAND, MF_STRING and MF_ENABLED are all zero: they are the defaults and cannot be
// detected with a bitwise test; MF_BYPOSITION switches how an id_or_position argument is read.
#define MF_STRING 0x00000000
#define MF_ENABLED 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_CHECKED 0x00000008
#define MF_POPUP 0x00000010
#define MF_BYPOSITION 0x00000400
#define MF_SEPARATOR 0x00000800

// ---- Open-file dialog -----------------------------------------------------
#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000

// ---- Files ----------------------------------------------------------------
#define GENERIC_READ 0x80000000UL
// The UL suffix keeps 0x80000000 and 0x40000000 unsigned, so they fit a DWORD without a sign
// change.
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
// The creation values form an enumeration, not bits: exactly one of them is passed to CreateFileA.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080
// An all-ones pointer, distinct from null; as in Win32, CreateFileA reports failure with this
// value, not with null.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// ---- Virtual-key codes ----------------------------------------------------
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
// F1 to F12 are consecutive, so function key n is VK_F1 + n - 1; F10 is 0x70 + 9 = 0x79.
#define VK_F1 0x70
#define VK_F10 0x79
#define VK_F12 0x7B

// ---- Functions ------------------------------------------------------------
// The application's entry point, defined by the front-end and called from
// the layer's main().
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show);

HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HMODULE GetModuleHandleA(LPCSTR module_name);

// As in Win32, registration binds a class name to its window procedure, and CreateWindowExA later
// finds the procedure by that name.
ATOM RegisterClassExA(const WNDCLASSEXA* window_class);
ATOM RegisterClassA(const WNDCLASSA* window_class);
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL ShowWindow(HWND window, int show);
BOOL UpdateWindow(HWND window);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR text, int max_count);

// As in Win32, returns zero once it has fetched WM_QUIT and nonzero for any other message, so a
// loop that runs while it is nonzero ends on quit.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
BOOL PostMessageA(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
LRESULT SendMessageA(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
// Queues the quit rather than ending anything at once; GetMessageA's WM_QUIT carries exit_code in
// its wParam, as in Win32.
void PostQuitMessage(int exit_code);

// With a null timer_proc, as in Win32, each tick arrives as WM_TIMER with the id in wParam; a
// second call with the same window and id replaces that timer.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC timer_proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// Returns the id of the button that closed the box, such as IDOK.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// As in Win32, TRUE only when a file was chosen and its path, with its null, fit into lpstrFile.
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// With MF_POPUP the HMENU of the submenu is passed in id_or_popup, cast to UINT_PTR; otherwise it
// holds the command id that WM_COMMAND later carries.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id_or_popup, LPCSTR text);
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id_or_popup, LPCSTR text);
BOOL EnableMenuItem(HMENU menu, UINT id_or_position, UINT enable);
// Returns the item's MF_ flag bits, MF_CHECKED and MF_GRAYED among them.
UINT GetMenuState(HMENU menu, UINT id_or_position, UINT flags);
int GetMenuStringA(HMENU menu, UINT id_or_position, LPSTR text, int max_count, UINT flags);
BOOL SetMenu(HWND window, HMENU menu);
HMENU GetMenu(HWND window);

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);
// As in Win32, dest must hold MAX_PATH chars.
LPSTR PathCombineA(LPSTR dest, LPCSTR directory, LPCSTR file);
HANDLE CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags_and_attributes, HANDLE template_file);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written, LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE object);
// As in Win32, meaningful only right after a call that reported failure.
DWORD GetLastError();

// The plain names, as Win32 maps them in an ANSI build.
#define WNDCLASSEX WNDCLASSEXA
#define WNDCLASS WNDCLASSA
#define OPENFILENAME OPENFILENAMEA
#define LoadIcon LoadIconA
#define LoadCursor LoadCursorA
#define GetModuleHandle GetModuleHandleA
#define RegisterClassEx RegisterClassExA
#define RegisterClass RegisterClassA
#define CreateWindowEx CreateWindowExA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetMessage GetMessageA
#define DispatchMessage DispatchMessageA
#define PostMessage PostMessageA
#define SendMessage SendMessageA
#define DefWindowProc DefWindowProcA
#define MessageBox MessageBoxA
#define GetOpenFileName GetOpenFileNameA
#define AppendMenu AppendMenuA
#define ModifyMenu ModifyMenuA
#define GetMenuString GetMenuStringA
#define GetModuleFileName GetModuleFileNameA
#define PathCombine PathCombineA
#define CreateFile CreateFileA
