#include "WinMain.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "PPU.h"

namespace {

constexpr const char* LOG_FILE_NAME = "emulation_log.txt";
constexpr const char* WINDOW_CLASS_NAME = "MyClass";
constexpr DWORD WINDOW_STYLE = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr UINT_PTR EMULATION_TIMER_ID = 1;


enum MenuCommand : UINT {
    LOAD_ROM = 0,
    RELOAD_ROM = 1,
    PAUSE_EMULATION = 2,
    STOP_EMULATION = 3,
    SCREENSHOT = 4,
    EXIT = 5,
    ABOUT = 6,
};

struct MenuItem {
    UINT id;
    const char* text;
};

constexpr MenuItem FILE_MENU_ITEMS[] = {
    {LOAD_ROM, "Load ROM"},
    {RELOAD_ROM, "Reload ROM"},
    {PAUSE_EMULATION, "Pause emulation"},
    {STOP_EMULATION, "Stop emulation"},
    {SCREENSHOT, "Screenshot"},
    {EXIT, "Exit"},
};

constexpr MenuItem HELP_MENU_ITEMS[] = {
    {ABOUT, "About"},
};

// The items that only make sense with a ROM loaded, greyed or enabled together.
constexpr UINT RUN_ITEMS[] = {RELOAD_ROM, PAUSE_EMULATION, STOP_EMULATION, SCREENSHOT};

// True while a frame or a ROM load runs. A message box opened inside one of
// them dispatches the window's messages before the operation returns; ticks
// and the commands that would start, load or stop the machine are then
// dropped, so the emulator is never re-entered.
bool emulator_busy = false;

class BusyScope {
public:
    BusyScope() { emulator_busy = true; }
    ~BusyScope() { emulator_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// Why the front-end object could not be built inside window creation; empty
// while nothing went wrong.
std::string start_up_failure;

#ifdef _WIN32
// Windows reads the text of its narrow (A) calls in the ANSI code page, which
// cannot hold every character of a path; the program's text is UTF-8 and goes
// to and from the wide (W) calls as UTF-16.
std::wstring WideFromUtf8(const std::string& text)
{
    const int size = static_cast<int>(text.size());
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wide_size);
    return wide;
}

std::string Utf8FromWide(const std::wstring& wide)
{
    const int size = static_cast<int>(wide.size());
    const int text_size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(text_size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), text_size, nullptr, nullptr);
    return text;
}
#endif

// The open-file dialog for ROM images, with the fields that it uses set and
// every other field 0.
template <typename Dialog, typename Char>
Dialog RomFileDialog(HWND window, Char* file_name, const Char* filter, const Char* extension)
{
    Dialog dialog{};
    dialog.lStructSize = sizeof(Dialog);
    dialog.hwndOwner = window;
    dialog.lpstrFilter = filter;
    dialog.lpstrFile = file_name;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    dialog.lpstrDefExt = extension;
    return dialog;
}

// Asks for a ROM image. Returns its path in UTF-8, or "" when the dialog was
// cancelled or failed.
#ifdef _WIN32
// The wide dialog: the narrow one hands back a path in the ANSI code page.
std::string ChooseROMFile(HWND window)
{
    wchar_t file_name[MAX_PATH] = {};
    OPENFILENAMEW dialog = RomFileDialog<OPENFILENAMEW>(window, file_name, L"ROM files (*.gb)\0*.gb\0", L"gb");
    return GetOpenFileNameW(&dialog) == 0 ? std::string() : Utf8FromWide(file_name);
}
#else
std::string ChooseROMFile(HWND window)
{
    char file_name[MAX_PATH] = {};
    OPENFILENAMEA dialog = RomFileDialog<OPENFILENAMEA>(window, file_name, "ROM files (*.gb)\0*.gb\0", "gb");
    return GetOpenFileNameA(&dialog) == 0 ? std::string() : std::string(file_name);
}
#endif

std::shared_ptr<Logger> CreateLogger()
{
    try {
        return std::make_shared<Logger>(LOG_FILE_NAME);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

constexpr int UPDATE_INTERVAL = 14;

std::shared_ptr<Logger> logger = CreateLogger();
std::shared_ptr<EmulatorConfig> config = std::make_shared<EmulatorConfig>();

// The text is UTF-8 and may name paths of any characters: on Windows the box
// is shown through MessageBoxW.
static void MyMessageBox(Severity severity, const char* text)
{
    const UINT icon = severity == Severity::Warning ? MB_ICONWARNING : MB_ICONERROR;
    const std::string& caption = severity_str[static_cast<int>(severity)];
#ifdef _WIN32
    MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), MB_OK | icon);
#else
    MessageBoxA(nullptr, text, caption.c_str(), MB_OK | icon);
#endif
}

// Returns why the settings cannot be had, or "" when they are read.
static std::string Initialize()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    logger->SetDoMessageBox(MyMessageBox);
    try {
        if (config->InitSettings()) {
            logger->DoLog(Severity::Warning, "WinMain.Initialize",
                          "The configuration file was not found, so the new one created with default settings.");
        }
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

static void StartTimer(HWND window)
{
    if (SetTimer(window, EMULATION_TIMER_ID, UPDATE_INTERVAL, nullptr) == 0) {
        MessageBoxA(window, "Could not set timer!", "Error", MB_OK | MB_ICONWARNING);
        PostQuitMessage(1);
    }
}

// Tells the user why the application cannot start, in a box and on standard
// error, and gives the exit code for it.
static int ReportStartUpFailure(const std::string& reason)
{
    const std::string message = "Vemlo cannot start: " + reason;
    if (logger) {
        logger->DoLog(Severity::Error, "WinMain", "{}", message);
    } else {
        MyMessageBox(Severity::Error, message.c_str());
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    return START_UP_FAILURE_EXIT_CODE;
}

// The main window could not be made: the box of the window failures, the same
// text on standard error, and the exit code for a failed start.
static int ReportWindowFailure(const char* text)
{
    MessageBoxA(nullptr, text, "Error!", MB_OK | MB_ICONWARNING);
    std::fprintf(stderr, "%s\n", text);
    return START_UP_FAILURE_EXIT_CODE;
}

static bool ParseInteger(const std::string& text, int& value)
{
    try {
        value = std::stoi(text);
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

// Whether the picture unit can read the text as a colour.
static bool IsColour(const std::string& text)
{
    rgb_tuple colour{};
    try {
        PPU::InitRGBTuple(colour, text);
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

// Checks the settings that the window and the emulator's construction need.
// Returns what is wrong, or "" when they can be used.
static std::string CheckSettings(int& scale, bool& preview_background)
{
    const std::string preview_text = config->GetValue("PreviewBackground");
    int preview = 0;
    if (!ParseInteger(preview_text, preview)) {
        return fmt::format("the setting PreviewBackground has the value {}, which is not a whole number.",
                           EmulatorConfig::QuoteValue(preview_text));
    }
    preview_background = preview != 0;
    const std::string scale_text = config->GetValue("ScreenScaleFactor");
    const int max_scale = GameBoyWindows::MaxScale(preview_background);
    if (!ParseInteger(scale_text, scale) || scale < 1 || scale > max_scale) {
        return fmt::format("the setting ScreenScaleFactor has the value {}; it must be a whole number from 1 to {}.",
                           EmulatorConfig::QuoteValue(scale_text), max_scale);
    }
    for (const char* key : {"Color0", "Color1", "Color2", "Color3"}) {
        const std::string colour = config->GetValue(key);
        if (!IsColour(colour)) {
            return fmt::format("the setting {} has the value {}, which is not a colour of the form RR.GG.BB.",
                               key, EmulatorConfig::QuoteValue(colour));
        }
    }
    return "";
}

static bool RegisterMainWindowClass(HINSTANCE instance)
{
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXA);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = WndProc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    window_class.lpszClassName = WINDOW_CLASS_NAME;
    window_class.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
    return RegisterClassExA(&window_class) != 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    if (!logger) {
        return ReportStartUpFailure(
            fmt::format("the log file \"{}\" cannot be created in the current directory.", LOG_FILE_NAME));
    }
    const std::string settings_failure = Initialize();
    if (!settings_failure.empty()) {
        return ReportStartUpFailure(settings_failure);
    }
    if (!RegisterMainWindowClass(instance)) {
        return ReportWindowFailure("Window Registration Failed!");
    }
    int scale = 0;
    bool preview_background = false;
    const std::string settings_problem = CheckSettings(scale, preview_background);
    if (!settings_problem.empty()) {
        return ReportStartUpFailure(settings_problem);
    }
    RECT rect = {0, 0, Emulator::ScreenWidth(preview_background) * scale,
                 Emulator::ScreenHeight(preview_background) * scale};
    AdjustWindowRectEx(&rect, WINDOW_STYLE, TRUE, 0);
    HWND window = CreateWindowExA(0, WINDOW_CLASS_NAME, "Vemlo", WINDOW_STYLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                  rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    if (!start_up_failure.empty()) {
        if (window != nullptr) {
            DestroyWindow(window);
        }
        return ReportStartUpFailure(start_up_failure);
    }
    if (window == nullptr || !IsWindow(window)) {
        return ReportWindowFailure("Window Creation Failed!");
    }
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // A loop ended by a failure (the timer could not be set) leaves the window
    // standing: destroying it saves the battery RAM and releases SDL2.
    if (IsWindow(window)) {
        DestroyWindow(window);
    }
    return static_cast<int>(message.wParam);
}

// Builds the front-end object once per process. A failure is remembered for
// WinMain, which ends the application with it.
static void BuildFrontEnd(std::optional<GameBoyWindows>& gb)
{
    try {
        gb.emplace(logger, config);
    } catch (const std::system_error&) {
        start_up_failure = fmt::format("the boot ROM image {} (setting BootROMPath) cannot be opened.",
                                       EmulatorConfig::QuoteValue(config->GetValue("BootROMPath")));
    } catch (const std::exception& error) {
        start_up_failure = fmt::format("the emulator cannot be built: {}", error.what());
    }
}

static void SetRunItems(HMENU menu_bar, bool enabled)
{
    const UINT state = enabled ? MF_ENABLED : MF_GRAYED | MF_DISABLED;
    for (UINT id : RUN_ITEMS) {
        EnableMenuItem(menu_bar, id, MF_BYCOMMAND | state);
    }
}

static void BuildMenuBar(HWND window, HMENU& menu_bar, HMENU& file_menu, HMENU& help_menu)
{
    menu_bar = CreateMenu();
    file_menu = CreatePopupMenu();
    help_menu = CreatePopupMenu();
    AppendMenuA(menu_bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file_menu), "File");
    AppendMenuA(menu_bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help_menu), "Help");
    for (const MenuItem& item : FILE_MENU_ITEMS) {
        AppendMenuA(file_menu, MF_STRING, item.id, item.text);
    }
    for (const MenuItem& item : HELP_MENU_ITEMS) {
        AppendMenuA(help_menu, MF_STRING, item.id, item.text);
    }
    SetMenu(window, menu_bar);
}

static void OnCreate(HWND window, GameBoyWindows& gb, HMENU& menu_bar, HMENU& file_menu, HMENU& help_menu,
                     bool& paused)
{
    if (!gb.Create(window)) {
        DestroyWindow(window);
    }
    BuildMenuBar(window, menu_bar, file_menu, help_menu);
    SetRunItems(menu_bar, false);
    gb.Initialize();
    paused = false;
}

static void StopEmulation(HWND window, GameBoyWindows& gb, HMENU menu_bar)
{
    gb.StopEmulation();
    SetRunItems(menu_bar, false);
    KillTimer(window, EMULATION_TIMER_ID);
    InvalidateRect(window, nullptr, FALSE);
}

static void LoadROM(HWND window, GameBoyWindows& gb, HMENU menu_bar)
{
    bool loaded = false;
    {
        BusyScope busy;
        KillTimer(window, EMULATION_TIMER_ID);
        const std::string file_name = ChooseROMFile(window);
        if (file_name.empty() || !IsWindow(window)) {
            return;
        }
        loaded = gb.LoadROM(file_name, window);
    }
    if (!IsWindow(window)) {
        return;
    }
    if (loaded) {
        SetRunItems(menu_bar, true);
        StartTimer(window);
        return;
    }
    SetRunItems(menu_bar, false);
    InvalidateRect(window, nullptr, FALSE);
}

static void ReloadROM(HWND window, GameBoyWindows& gb)
{
    {
        BusyScope busy;
        gb.ReloadROM();
    }
    if (IsWindow(window)) {
        StartTimer(window);
    }
}

static void TogglePause(HWND window, HMENU file_menu, bool& paused)
{
    paused = !paused;
    if (paused) {
        KillTimer(window, EMULATION_TIMER_ID);
        ModifyMenuA(file_menu, PAUSE_EMULATION, MF_BYCOMMAND | MF_STRING, PAUSE_EMULATION, "Resume emulation");
        return;
    }
    StartTimer(window);
    ModifyMenuA(file_menu, PAUSE_EMULATION, MF_BYCOMMAND | MF_STRING, PAUSE_EMULATION, "Pause emulation");
}

static void ShowAbout(HWND window)
{
    const std::string caption = fmt::format("About Vemlo v{}", 1);
    MessageBoxA(window, "i have no idea what to write here", caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

static void OnCommand(WORD id, HWND window, GameBoyWindows& gb, HMENU menu_bar, HMENU file_menu, bool& paused)
{
    const bool changes_machine = id == LOAD_ROM || id == RELOAD_ROM || id == PAUSE_EMULATION || id == STOP_EMULATION;
    if (changes_machine && emulator_busy) {
        return;
    }
    switch (id) {
    case LOAD_ROM:
        LoadROM(window, gb, menu_bar);
        break;
    case RELOAD_ROM:
        ReloadROM(window, gb);
        break;
    case PAUSE_EMULATION:
        TogglePause(window, file_menu, paused);
        break;
    case STOP_EMULATION:
        StopEmulation(window, gb, menu_bar);
        break;
    case SCREENSHOT:
        gb.CaptureScreen();
        break;
    case EXIT:
        DestroyWindow(window);
        break;
    case ABOUT:
        ShowAbout(window);
        break;
    default:
        break;
    }
}

// One frame per tick. A frame that raises (an undefined opcode, already
// reported) stops emulation as the Stop command does.
static void OnTimer(HWND window, GameBoyWindows& gb, HMENU menu_bar)
{
    if (emulator_busy) {
        return;
    }
    bool faulted = false;
    {
        BusyScope busy;
        try {
            gb.Update();
        } catch (const std::exception&) {
            faulted = true;
        }
    }
    if (!IsWindow(window)) {
        return;
    }
    if (faulted) {
        StopEmulation(window, gb, menu_bar);
        return;
    }
    InvalidateRect(window, nullptr, FALSE);
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    static std::optional<GameBoyWindows> gb;
    static bool gb_requested = false;
    static HMENU hMenuBar = nullptr;
    static HMENU hFile = nullptr;
    static HMENU hHelp = nullptr;
    static bool paused = false;

    if (!gb_requested) {
        gb_requested = true;
        BuildFrontEnd(gb);
    }
    if (!gb) {
        // Still being built (a box opened inside the construction) or failed:
        // the window must not come up.
        return message == WM_CREATE ? -1 : DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_CREATE:
        OnCreate(window, *gb, hMenuBar, hFile, hHelp, paused);
        return 0;
    case WM_DESTROY:
        KillTimer(window, EMULATION_TIMER_ID);
        gb->Destroy();
        return 0;
    case WM_PAINT:
        gb->RenderGraphics();
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_ENDSESSION:
        // The session ends (log-off, shut-down, the display gone): the process
        // may be ended at any moment after this returns, without WM_DESTROY.
        if (wParam != FALSE) {
            KillTimer(window, EMULATION_TIMER_ID);
            gb->SaveBatteryRAM();
        }
        return 0;
    case WM_KEYDOWN:
        gb->HandleKeyDown(wParam);
        return 0;
    case WM_KEYUP:
        gb->HandleKeyUp(wParam);
        return 0;
    case WM_SYSKEYUP:
        // A key let go while Alt is held; Alt itself belongs to the menu.
        gb->HandleKeyUp(wParam);
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_KILLFOCUS:
        gb->ReleaseAllButtons();
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), window, *gb, hMenuBar, hFile, paused);
        return 0;
    case WM_TIMER:
        OnTimer(window, *gb, hMenuBar);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
