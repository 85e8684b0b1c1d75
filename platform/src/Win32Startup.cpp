// Process start-up of the layer: environment, GTK on X11, the signals that
// close the main window and the end of the process when the display is lost.
#include "PlatformState.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace win32_subset {

namespace {

constexpr int DISPLAY_LOST_EXIT_CODE = 1; // as GDK ends a program that loses its display

// The first window made that still exists; null when there is none.
NativeWindow* MainWindow()
{
    Platform& platform = State();
    return platform.windows.empty() ? nullptr : platform.windows.front().get();
}

gboolean OnTerminationSignal(gpointer)
{
    NativeWindow* window = MainWindow();
    if (window == nullptr) {
        PostQuitMessage(0);
        return G_SOURCE_CONTINUE;
    }
    PostMessageA(window->handle, WM_CLOSE, 0, 0);
    return G_SOURCE_CONTINUE;
}

// The signal closes the main window, unless the program was started with it
// ignored (as `nohup` starts it for SIGHUP, or a shell its background jobs
// for SIGINT): then it stays ignored.
void CloseOnSignal(int signal_number)
{
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        return;
    }
    g_unix_signal_add(signal_number, OnTerminationSignal, nullptr);
}

// Xlib calls this when a connection to the X server breaks (the server was
// killed or has crashed), for whichever connection notices it first: ours,
// through GDK's event source or any call, or the one SDL opened for drawing.
// Every X call fails from then on, so the process must end, and no X, GTK or
// SDL call may run on the way. The main window first hears, as at a forced
// shut-down on Windows, that its session ends, so that it can save what must
// not be lost; message boxes it raises meanwhile show nothing. A second break
// noticed meanwhile ends the process at once.
[[noreturn]] int OnDisplayLost(Display* display)
{
    Platform& platform = State();
    if (!platform.display_lost) {
        platform.display_lost = true;
        if (NativeWindow* window = MainWindow()) {
            SendMessageA(window->handle, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL);
        }
    }
    std::fprintf(stderr, "vemlo: lost the connection to the X display %s\n", DisplayString(display));
    _exit(DISPLAY_LOST_EXIT_CODE);
}

} // namespace

Platform& State()
{
    static Platform platform;
    return platform;
}

bool StartPlatform(int* argc, char*** argv)
{
    Platform& platform = State();
    if (platform.started) {
        return true;
    }
    // SDL must draw through X11 on the window we give it, and must leave
    // SIGTERM and SIGINT to us so that they close the window properly.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(argc, argv)) {
        return false;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    platform.display = gdk_x11_display_get_xdisplay(display);
    // Replaces the handler GDK installed as it opened the display, which ends
    // the process at once; the handler serves every connection of the
    // process, SDL's too (SDL installs none of its own).
    XSetIOErrorHandler(OnDisplayLost);
    // A hang-up (the terminal or the session closing) ends the program as
    // SIGTERM does.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        CloseOnSignal(signal_number);
    }
    platform.started = true;
    return true;
}

void SetLayerObserver(LayerObserver* observer)
{
    State().observer = observer;
}

} // namespace win32_subset

DWORD GetLastError()
{
    return win32_subset::State().last_error;
}

HMODULE GetModuleHandleA(LPCSTR)
{
    static int module_marker;
    return reinterpret_cast<HMODULE>(&module_marker);
}

// In sanitizer builds, leak checking is off by default for programs with a
// window: the GL drivers keep allocations until exit and are unloaded before
// the check, so their stacks cannot be matched by the suppressions below.
// ASAN_OPTIONS=detect_leaks=1 turns it on again.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

// GTK, fontconfig, GLib and the GL drivers keep per-process allocations until
// exit by design; leak checking in sanitizer builds should not report them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libgtk-3\n"
           "leak:libgdk-3\n"
           "leak:libglib-2.0\n"
           "leak:libgobject-2.0\n"
           "leak:libgio-2.0\n"
           "leak:libfontconfig\n"
           "leak:libpango\n"
           "leak:libcairo\n"
           "leak:libharfbuzz\n"
           "leak:libX11\n"
           "leak:libxkbcommon\n"
           "leak:libdbus\n"
           "leak:libSDL2\n"
           "leak:libGLX\n"
           "leak:libGLdispatch\n"
           "leak:libLLVM\n"
           "leak:_dri.so\n";
}
