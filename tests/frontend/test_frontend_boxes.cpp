// The application's boxes as the user sees them: the Load ROM chooser and the
// message boxes, really shown on screens of several sizes.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "FrontendHarness.h"

namespace {

using win32_testing::ScreenSize;

constexpr UINT LOAD_ROM = 0;
constexpr UINT ABOUT = 6;
constexpr int SETTLE_ROUNDS = 300;
constexpr int SETTLED_ROUNDS = 20; // unchanged for this many rounds: settled
constexpr gulong SETTLE_PAUSE_US = 10000;
// The chooser lists the folder the program runs in, and the name of that
// folder, the widest button of its path bar, sets how narrow it can be. A
// fixed name keeps that the same from run to run (a random one does not).
constexpr char LISTED_FOLDER[] = "cartridges-to-choose-from";

struct Rectangle {
    int x;
    int y;
    int width;
    int height;
    bool operator==(const Rectangle&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rectangle& r)
{
    return out << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ")";
}

bool Inside(const Rectangle& inner, const Rectangle& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

void ExpectCentredOn(const Rectangle& box, const Rectangle& around)
{
    EXPECT_LE(std::abs(2 * box.x + box.width - 2 * around.x - around.width), 2) << box << " on " << around;
    EXPECT_LE(std::abs(2 * box.y + box.height - 2 * around.y - around.height), 2) << box << " on " << around;
}

// A shown box as the X server has it, with its buttons, and the narrowest
// GTK lets it be.
struct ShownBox {
    std::string title;
    Rectangle frame;
    std::vector<Rectangle> buttons;
    int narrowest = 0;
    bool operator==(const ShownBox&) const = default;
};

Rectangle FrameOf(GtkWidget* window)
{
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
    return {frame.x, frame.y, frame.width, frame.height};
}

ShownBox Look(GtkWidget* dialog)
{
    ShownBox shown{gtk_window_get_title(GTK_WINDOW(dialog)), FrameOf(dialog), {}};
    gtk_widget_get_preferred_width(dialog, &shown.narrowest, nullptr);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(dialog), &origin_x, &origin_y);
    for (const gint response : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        int x = 0;
        int y = 0;
        if (button == nullptr || !gtk_widget_translate_coordinates(button, dialog, 0, 0, &x, &y)) {
            continue;
        }
        shown.buttons.push_back({origin_x + x, origin_y + y, gtk_widget_get_allocated_width(button),
                                 gtk_widget_get_allocated_height(button)});
    }
    return shown;
}

// Lets the X server and GTK finish placing and laying out what was shown or
// moved: waits until what `look` sees stays the same for a while.
void Settle(const std::function<ShownBox()>& look)
{
    ShownBox last = look();
    int unchanged = 0;
    for (int round = 0; round < SETTLE_ROUNDS && unchanged < SETTLED_ROUNDS; ++round) {
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(SETTLE_PAUSE_US);
        const ShownBox now = look();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
}

// The box on screen and the main window: the visible top-level windows.
GtkWidget* VisibleToplevel(bool dialog)
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
        GtkWidget* window = GTK_WIDGET(entry->data);
        if (gtk_widget_get_visible(window) && GTK_IS_DIALOG(window) == dialog) {
            found = window;
        }
    }
    g_list_free(toplevels);
    return found;
}

// Looks at the box once it has settled, and closes it as its Cancel or OK button would.
ShownBox LookAndClose()
{
    GtkWidget* dialog = VisibleToplevel(true);
    if (dialog == nullptr) {
        ADD_FAILURE() << "no box is shown";
        return {};
    }
    Settle([dialog] { return Look(dialog); });
    const ShownBox shown = Look(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return shown;
}

Rectangle MoveMainWindow(int x, int y)
{
    GtkWidget* main_window = VisibleToplevel(false);
    gtk_window_move(GTK_WINDOW(main_window), x, y);
    Settle([main_window] { return ShownBox{"", FrameOf(main_window), {}}; });
    return FrameOf(main_window);
}

struct ScreenCase {
    ScreenSize screen;
    int chooser_width; // unless it outgrows this share
    int chooser_height;
    bool chooser_outgrows_share; // on this screen, once it has listed its folder
};

// Every box lies on the screen with its buttons, the chooser at 720 x 520
// where nine tenths of the screen have room for it, else at that share or its
// narrowest; owned boxes open centred on the main window, moved onto the
// screen where they would leave it, and the box shown before the window exists
// in the middle of the screen. On a screen 640 wide the chooser, placed at its
// share, grows to its narrowest once it has listed the folder, and still stays
// centred and on the screen.
TEST(FrontendBoxes, BoxesFitTheScreenAndOpenOverTheWindow)
{
    const ScreenCase cases[] = {{{1280, 1024}, 720, 520, false},
                                {{800, 600}, 720, 520, false},
                                {{720, 540}, 648, 486, false},
                                {{640, 480}, 576, 432, true}};
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "screen " << c.screen.width << "x" << c.screen.height);
        TempDir dir; // no settings: the first start's warning comes before the window
        RunScenario(
            dir,
            [&] {
                const std::filesystem::path listed = dir.Path() / LISTED_FOLDER;
                ASSERT_TRUE(std::filesystem::create_directory(listed));
                const ScopedCurrentDir in_listed(listed);
                const Rectangle screen{0, 0, c.screen.width, c.screen.height};
                std::vector<ShownBox> shown;
                win32_testing::SetAutoAnswerDialogs(false);
                win32_testing::SetModalAction([&] { shown.push_back(LookAndClose()); });
                const auto expect_on_screen = [&](const ShownBox& box) {
                    SCOPED_TRACE(box.title);
                    EXPECT_TRUE(Inside(box.frame, screen)) << box.frame;
                    EXPECT_FALSE(box.buttons.empty());
                    for (const Rectangle& button : box.buttons) {
                        EXPECT_TRUE(Inside(button, screen)) << "button " << button;
                    }
                };
                RunApplication({[&](HWND window) {
                    ASSERT_EQ(shown.size(), 1u);
                    EXPECT_EQ(shown[0].title, "WARNING");
                    expect_on_screen(shown[0]);
                    ExpectCentredOn(shown[0].frame, screen);

                    const Rectangle size = MoveMainWindow(0, 0);
                    const Rectangle middle = MoveMainWindow((screen.width - size.width) / 2,
                                                            (screen.height - size.height) / 2);
                    const Rectangle corner =
                        MoveMainWindow(screen.width - size.width, screen.height - size.height);
                    for (const Rectangle& main_window : {middle, corner}) {
                        SCOPED_TRACE(testing::Message() << "main window " << main_window);
                        MoveMainWindow(main_window.x, main_window.y);
                        shown.clear();
                        Choose(window, LOAD_ROM);
                        Choose(window, ABOUT);
                        ASSERT_EQ(shown.size(), 2u);
                        EXPECT_EQ(shown[0].title, "Open");
                        ASSERT_EQ(shown[0].narrowest > c.chooser_width, c.chooser_outgrows_share)
                            << "the chooser's narrowest, " << shown[0].narrowest
                            << ", no longer shows on this screen what the case was chosen for";
                        EXPECT_EQ(shown[0].frame.width,
                                  c.chooser_outgrows_share ? shown[0].narrowest : c.chooser_width);
                        EXPECT_EQ(shown[0].frame.height, c.chooser_height);
                        EXPECT_EQ(shown[1].title, "About Vemlo v1");
                        for (const ShownBox& box : shown) {
                            expect_on_screen(box);
                            if (main_window == middle) {
                                ExpectCentredOn(box.frame, main_window);
                            }
                        }
                    }
                }});
            },
            c.screen);
    }
}

} // namespace
