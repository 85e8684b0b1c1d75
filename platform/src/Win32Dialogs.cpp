// Modal dialogs: message boxes and the open-file dialog. While one is open the
// layer keeps getting and dispatching messages, so the window procedure still
// receives ticks, paints, keys and commands, as under Windows.
#include "PlatformState.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace win32_subset {

namespace {

// The open-file dialog's size where the screen has room for it.
constexpr int FILE_DIALOG_WIDTH = 720;
constexpr int FILE_DIALOG_HEIGHT = 520;
// A box takes at most this share of its monitor's work area.
constexpr int SCREEN_SHARE_PERCENT = 90;

// Where a box is: the rectangle it is centred on (its owner, the work area,
// or the box itself once the user has moved it) and its frame.
struct Placement {
    GdkRectangle around;
    GdkRectangle frame;
};

struct DialogState {
    bool done = false;
    bool destroyed = false;
    gint response = GTK_RESPONSE_NONE;
    Placement placement{};
};

void OnResponse(GtkDialog*, gint response, gpointer data)
{
    auto* state = static_cast<DialogState*>(data);
    state->response = response;
    state->done = true;
}

// An owned box goes with its owner: a window destroyed while its box is open.
void OnDestroyed(GtkWidget*, gpointer data)
{
    auto* state = static_cast<DialogState*>(data);
    state->destroyed = true;
    state->done = true;
}

GtkWindow* ToplevelOf(HWND owner)
{
    NativeWindow* window = FindWindow(owner);
    return window != nullptr ? GTK_WINDOW(window->toplevel) : nullptr;
}

// The window of the box's owner, or null when it has none (or it is not shown).
GdkWindow* OwnerWindowOf(GtkWindow* box)
{
    GtkWindow* owner = gtk_window_get_transient_for(box);
    return owner != nullptr ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
}

// The monitor a box opens on: its owner's, else the primary one, else the first.
GdkMonitor* MonitorOf(GdkWindow* owner)
{
    GdkDisplay* display = gdk_display_get_default();
    if (owner != nullptr) {
        return gdk_display_get_monitor_at_window(display, owner);
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return primary != nullptr ? primary : gdk_display_get_monitor(display, 0);
}

// The work area of the monitor the box opens on; none without a monitor.
std::optional<GdkRectangle> WorkAreaOf(GtkWindow* box)
{
    GdkMonitor* monitor = MonitorOf(OwnerWindowOf(box));
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// The start of a box of this length centred on the span [start, start + length),
// moved into the area where it would leave it (and to its start when it cannot fit).
int CentredStart(int start, int length, int box_length, int area_start, int area_length)
{
    const int centred = start + (length - box_length) / 2;
    return std::max(area_start, std::min(centred, area_start + area_length - box_length));
}

// The length a box wants, within its share of the work area's length, but
// never below its minimum.
int FittedLength(int wanted, int minimum, int area_length)
{
    return std::max(minimum, std::min(wanted, area_length * SCREEN_SHARE_PERCENT / 100));
}

// A box of this size centred on `around`, moved into the area where it would
// leave it.
GdkRectangle CentredIn(const GdkRectangle& around, int width, int height, const GdkRectangle& area)
{
    return {CentredStart(around.x, around.width, width, area.x, area.width),
            CentredStart(around.y, around.height, height, area.y, area.height), width, height};
}

bool Contains(const GdkRectangle& outer, const GdkRectangle& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Gives the box the size it wants, but no more than its share of the work
// area of its monitor, and a place on that monitor: centred on its owner, or
// on the work area when it has none, and always inside the work area.
// Returns where it was put.
Placement PlaceOnScreen(GtkWindow* box, GtkRequisition wanted)
{
    const std::optional<GdkRectangle> area = WorkAreaOf(box);
    if (!area) {
        return {{}, {0, 0, wanted.width, wanted.height}};
    }
    int minimum_width = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(box), &minimum_width, nullptr);
    const int width = FittedLength(wanted.width, minimum_width, area->width);
    int minimum_height = 0;
    gtk_widget_get_preferred_height_for_width(GTK_WIDGET(box), width, &minimum_height, nullptr);
    const int height = FittedLength(wanted.height, minimum_height, area->height);
    Placement placement{*area, {}};
    if (GdkWindow* owner_window = OwnerWindowOf(box)) {
        gdk_window_get_frame_extents(owner_window, &placement.around);
    }
    placement.frame = CentredIn(placement.around, width, height, *area);
    gtk_window_move(box, placement.frame.x, placement.frame.y);
    gtk_window_resize(box, width, height);
    return placement;
}

// A box whose frame comes out of another size than it had (the file chooser
// widens once it has listed its folder, a window manager adds its frame) is
// centred again and kept inside the work area. A box moved to another place
// inside the work area stays centred there.
gboolean OnConfigure(GtkWidget* widget, GdkEvent*, gpointer data)
{
    Placement& placement = static_cast<DialogState*>(data)->placement;
    const std::optional<GdkRectangle> area = WorkAreaOf(GTK_WINDOW(widget));
    if (!area) {
        return FALSE;
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(widget), &frame);
    if (frame.width == placement.frame.width && frame.height == placement.frame.height) {
        if (Contains(*area, frame)) {
            placement.around = frame;
        }
        return FALSE;
    }
    placement.frame = CentredIn(placement.around, frame.width, frame.height, *area);
    gtk_window_move(GTK_WINDOW(widget), placement.frame.x, placement.frame.y);
    return FALSE;
}

GtkRequisition NaturalSize(GtkWidget* widget)
{
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(widget, nullptr, &natural);
    return natural;
}

// Shows the dialog at the wanted size (its natural size when none is given),
// fitted to the screen, and runs the message loop until it is answered or
// destroyed with its owner; returns the response.
gint RunDialog(GtkWidget* dialog, std::optional<GtkRequisition> wanted = std::nullopt)
{
    DialogState state;
    g_object_ref(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &state);
    g_signal_connect(dialog, "destroy", G_CALLBACK(OnDestroyed), &state);
    g_signal_connect(dialog, "configure-event", G_CALLBACK(OnConfigure), &state);
    state.placement = PlaceOnScreen(GTK_WINDOW(dialog), wanted ? *wanted : NaturalSize(dialog));
    gtk_widget_show(dialog);
    // The file chooser sizes itself when it is mapped; the fitted size wins.
    gtk_window_resize(GTK_WINDOW(dialog), state.placement.frame.width, state.placement.frame.height);
    if (LayerObserver* observer = State().observer) {
        observer->DialogShown();
    }
    RunModalLoop(state.done);
    // A dialog destroyed with its owner has lost its handlers with it.
    if (!state.destroyed) {
        g_signal_handlers_disconnect_by_data(dialog, &state);
        gtk_widget_destroy(dialog);
    }
    g_object_unref(dialog);
    return state.response;
}

GtkMessageType MessageTypeOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return GTK_MESSAGE_ERROR;
    case MB_ICONWARNING:
        return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
        return GTK_MESSAGE_INFO;
    case MB_ICONQUESTION:
        return GTK_MESSAGE_QUESTION;
    default:
        return GTK_MESSAGE_OTHER;
    }
}

// "ROM files (*.gb)\0*.gb\0\0" becomes {"ROM files (*.gb)", "*.gb"}.
std::vector<std::string> SplitFilter(LPCSTR filter)
{
    std::vector<std::string> parts;
    if (filter == nullptr) {
        return parts;
    }
    for (const char* part = filter; *part != '\0'; part += std::strlen(part) + 1) {
        parts.emplace_back(part);
    }
    return parts;
}

void AddFilters(GtkFileChooser* chooser, const std::vector<std::string>& parts)
{
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, parts[i].c_str());
        const std::string& patterns = parts[i + 1];
        std::size_t start = 0;
        while (start <= patterns.size()) {
            const std::size_t end = std::min(patterns.find(';', start), patterns.size());
            gtk_file_filter_add_pattern(filter, patterns.substr(start, end - start).c_str());
            start = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

bool FileExists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// A name typed without an extension gets the default one, unless it names a file.
std::string WithDefaultExtension(std::string path, LPCSTR default_extension)
{
    if (default_extension == nullptr || *default_extension == '\0' || FileExists(path)) {
        return path;
    }
    const std::size_t name_start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    if (path.find('.', name_start) != std::string::npos) {
        return path;
    }
    return path + "." + default_extension;
}

BOOL StoreChosenPath(OPENFILENAMEA& ofn, const std::string& path)
{
    if (path.size() + 1 > ofn.nMaxFile) {
        return FALSE;
    }
    std::memcpy(ofn.lpstrFile, path.c_str(), path.size() + 1);
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    ofn.nFileOffset = static_cast<WORD>(std::min<std::size_t>(name_start, 0xffff));
    ofn.nFileExtension =
        dot == std::string::npos || dot < name_start ? 0 : static_cast<WORD>(std::min<std::size_t>(dot + 1, 0xffff));
    return TRUE;
}

FileChoice AskForFile(const OPENFILENAMEA& ofn)
{
    GtkWindow* parent = ToplevelOf(ofn.hwndOwner);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(ofn.lpstrTitle != nullptr ? ofn.lpstrTitle : "Open", parent,
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), parent != nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    AddFilters(GTK_FILE_CHOOSER(dialog), SplitFilter(ofn.lpstrFilter));
    if (ofn.lpstrInitialDir != nullptr && *ofn.lpstrInitialDir != '\0') {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), ofn.lpstrInitialDir);
    }
    FileChoice chosen;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                         if (response != GTK_RESPONSE_ACCEPT) {
                             return;
                         }
                         gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
                         if (name != nullptr) {
                             *static_cast<FileChoice*>(data) = std::string(name);
                         }
                         g_free(name);
                     }),
                     &chosen);
    RunDialog(dialog, GtkRequisition{FILE_DIALOG_WIDTH, FILE_DIALOG_HEIGHT});
    if (!chosen) {
        return std::nullopt;
    }
    return WithDefaultExtension(*chosen, ofn.lpstrDefExt);
}

OpenFileRequest RequestOf(const OPENFILENAMEA& ofn)
{
    return {ofn.hwndOwner,
            ofn.lStructSize,
            SplitFilter(ofn.lpstrFilter),
            ofn.nMaxFile,
            ofn.Flags,
            ofn.lpstrDefExt != nullptr ? ofn.lpstrDefExt : "",
            std::string(ofn.lpstrFile, strnlen(ofn.lpstrFile, ofn.nMaxFile))};
}

// The user's choice in the open-file dialog, or the observer's in the user's place.
FileChoice ChooseFile(const OPENFILENAMEA& ofn)
{
    if (LayerObserver* observer = State().observer) {
        if (const std::optional<FileChoice> answer = observer->AnswerOpenFile(RequestOf(ofn))) {
            return *answer;
        }
    }
    if (!State().started) {
        return std::nullopt; // without a display there is nothing to show: cancelled
    }
    return AskForFile(ofn);
}

} // namespace

} // namespace win32_subset

using namespace win32_subset;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    Platform& platform = State();
    const std::string message = text != nullptr ? text : "";
    const std::string title = caption != nullptr ? caption : "Error";
    if (platform.display_lost) {
        return IDOK; // nothing can be shown now, and the process is ending
    }
    if (LayerObserver* observer = platform.observer) {
        if (const std::optional<int> answer = observer->AnswerMessageBox({owner, message, title, type})) {
            return *answer;
        }
    }
    if (!platform.started) {
        return IDOK; // without a display there is nothing to show
    }
    GtkWindow* parent = ToplevelOf(owner);
    // An owned box keeps input away from its owner; an unowned one does not.
    const auto flags = parent != nullptr ? GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags{};
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(flags), MessageTypeOf(type),
                                               GTK_BUTTONS_OK, "%s", ShownText(message).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), ShownText(title).c_str());
    RunDialog(dialog);
    return IDOK;
}

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn)
{
    if (ofn == nullptr || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
        return FALSE;
    }
    const FileChoice chosen = ChooseFile(*ofn);
    return chosen ? StoreChosenPath(*ofn, *chosen) : FALSE;
}
