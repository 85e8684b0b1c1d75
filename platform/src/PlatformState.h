// Internal state of the Linux Win32 layer, shared by its sources.
#pragma once

#include "Win32Subset.h"
#include "Win32SubsetObserver.h"

#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace win32_subset {

struct NativeWindow {
    HWND handle = nullptr; // the X11 id of `surface`
    WNDPROC procedure = nullptr;
    GtkWidget* toplevel = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* client_area = nullptr;
    ::Window surface = 0;
    int client_width = 0;
    int client_height = 0;
    std::string title;
    HMENU menu = nullptr;
    bool needs_paint = false;
    bool awaiting_expose = false; // shown, but its surface has not been exposed yet
    bool destroying = false;
    std::set<unsigned> keys_down; // hardware key codes held down
};

struct MenuItem {
    UINT id = 0;
    UINT flags = 0;
    std::string text;
    HMENU popup = nullptr;
    GtkWidget* widget = nullptr;
};

struct Menu {
    HMENU handle = nullptr;
    bool is_bar = false;
    GtkWidget* shell = nullptr; // GtkMenuBar or GtkMenu, referenced by us
    std::vector<MenuItem> items;
};

struct WindowTimer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT period_ms = 0;
    TIMERPROC procedure = nullptr;
    GSource* source = nullptr;
    gint64 next_ready_us = 0;
    bool due = false;
};

struct Platform {
    bool started = false;
    Display* display = nullptr;
    std::map<std::string, WNDPROC> classes;
    std::vector<std::unique_ptr<NativeWindow>> windows;
    std::map<HMENU, std::unique_ptr<Menu>> menus;
    std::uintptr_t next_menu_number = 1;
    std::vector<std::unique_ptr<WindowTimer>> timers;
    std::deque<MSG> posted;
    bool quit_pending = false;
    int quit_code = 0;
    DWORD last_error = 0;
    bool display_lost = false; // the X server is gone and the process is ending
    LayerObserver* observer = nullptr; // none in the emulator
};

Platform& State();

// Startup: environment, GTK on X11, signal handling, the handler of a lost
// display. False without a display.
bool StartPlatform(int* argc, char*** argv);

NativeWindow* FindWindow(HWND window);
// Text of the "A" functions as GTK can show it: UTF-8, with each byte that is
// not part of a valid sequence (a cartridge title's 0x80, say) replaced by U+FFFD.
std::string ShownText(const std::string& text);
// Frees the window with its surface, menu, timers and queued messages,
// without a word to its window procedure.
void ReleaseNativeWindow(NativeWindow& window);
// Validates the window and hands its window procedure a WM_PAINT.
LRESULT SendPaint(NativeWindow& window);

// Messages. Fetch runs pending GTK events without blocking and takes the next
// ready message in queue order; false when there is none.
void RunPendingEvents();
bool FetchMessage(MSG* msg);
void WaitForEvents();
int PumpReady(); // dispatches ready messages until none or WM_QUIT (left pending)
// Runs the loop of a modal dialog until `done`; a WM_QUIT ends it and stays pending.
void RunModalLoop(const bool& done);

// Keys and the focus (GTK events on the top-level window).
bool HandleKeyEvent(NativeWindow& window, const GdkEventKey& event);
void HandleFocusOut(NativeWindow& window);
void MarkNeedsPaint(NativeWindow& window);

// Menus.
Menu* FindMenu(HMENU menu);
void DestroyMenuTree(HMENU menu);

// Timers.
void KillWindowTimers(HWND window);
WindowTimer* FindTimer(HWND window, UINT_PTR id);
WindowTimer* FirstDueTimer();

} // namespace win32_subset
