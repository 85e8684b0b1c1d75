// The one point where a program can watch the Linux Win32 layer and act in
// its user's place: test programs install an observer, the emulator none.
// Without one, every dialog is shown to the user and every timer ticks by
// itself.
#pragma once

#include "Win32Subset.h"

#include <optional>
#include <string>
#include <vector>

namespace win32_subset {

struct MessageBoxRequest {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

struct OpenFileRequest {
    HWND owner;
    DWORD struct_size;
    std::vector<std::string> filter; // description, pattern, description, pattern, ...
    DWORD max_file;
    DWORD flags;
    std::string default_extension;
    std::string initial_file; // what lpstrFile held on entry
};

// What the user chose in the open-file dialog: a path, or none for Cancel.
using FileChoice = std::optional<std::string>;

class LayerObserver {
public:
    virtual ~LayerObserver() = default;

    // Before a message box is shown. An answer (the button's id) is taken as
    // the user's, and nothing is shown; none shows the box.
    virtual std::optional<int> AnswerMessageBox(const MessageBoxRequest& box) = 0;
    // Before the open-file dialog is shown. An answer is taken as the user's
    // choice, and nothing is shown; none shows the dialog.
    virtual std::optional<FileChoice> AnswerOpenFile(const OpenFileRequest& request) = 0;
    // A dialog is on screen; its message loop runs next, until it is answered.
    virtual void DialogShown() = 0;
    // GetMessageA found nothing to return and is about to wait.
    virtual void QueueIdle() = 0;
    // SetTimer was called. False makes it fail and start nothing.
    virtual bool TimerRequested(HWND window, UINT_PTR id) = 0;
    // KillTimer was called.
    virtual void TimerKillRequested(HWND window, UINT_PTR id) = 0;
    // A timer's period has passed. False holds its tick back.
    virtual bool TimerElapsed(HWND window, UINT_PTR id) = 0;
    // The window procedure is about to get a WM_PAINT.
    virtual void PaintDispatched(HWND window) = 0;
    // PostQuitMessage was called.
    virtual void QuitPosted(int exit_code) = 0;
};

// Installs the observer that the layer reports to from now on; null for none.
void SetLayerObserver(LayerObserver* observer);

} // namespace win32_subset
