/*
 * Connects the emulator to a native window: SDL draws into that window, and Windows virtual-key
 * codes are turned into joypad buttons. Each frame, RenderGraphics copies the PPU's screen buffer
 * into a streaming texture. Screenshots are handed to the emulator as a callback that writes an
 * enlarged BMP beside the executable. Create must succeed before anything is drawn, and Destroy
 * saves the battery RAM before it tears SDL down. The screenshot number advances only when a file
 * was really written.
 */
#include "GameBoyWindows.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <SDL.h>
#include <fmt/core.h>

#include "Cartridge.h"
#include "FileAccess.h"
#include "JoyPad.h"
#include "MemoryController.h"
#include "PPU.h"

namespace {

// Pixels are 32-bit both in the screen buffer and in the BMP, so one size serves the texture
// pitch, the buffer checks and the file.
constexpr int BYTES_PER_PIXEL = 4;
constexpr int BMP_FILE_HEADER_SIZE = 14;
constexpr int BMP_INFO_HEADER_SIZE = 40;

struct KeyBinding {
    WPARAM key;
    int button;
};

// The letters are given as uppercase characters because a letter key's virtual-key code equals its
// uppercase ASCII value.
constexpr std::array<KeyBinding, 8> KEY_MAP = {{
    {VK_RIGHT, BUTTON_RIGHT},
    {VK_LEFT, BUTTON_LEFT},
    {VK_UP, BUTTON_UP},
    {VK_DOWN, BUTTON_DOWN},
    {'A', BUTTON_A},
    {'S', BUTTON_B},
    {VK_SPACE, BUTTON_SELECT},
    {VK_RETURN, BUTTON_START},
}};

// The button of a virtual-key code, or -1 for a key the joypad does not use.
int ButtonOfKey(WPARAM key)
{
    for (const KeyBinding& binding : KEY_MAP) {
        if (binding.key == key) {
            return binding.button;
        }
    }
    return -1;
}

// Stores the value little-endian, as BMP fields are: 0x1234 becomes the bytes 34 12.
void Put16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// 0x12345678 becomes 78 56 34 12: the low half goes first, then the high half.
void Put32(uint8_t* out, uint32_t value)
{
    Put16(out, static_cast<uint16_t>(value));
    Put16(out + 2, static_cast<uint16_t>(value >> 16));
}

// The file header followed by the info header of a 32-bit bottom-up BMP.
std::array<uint8_t, BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE> BmpHeaders(int32_t width, int32_t height)
{
    // A 2 x 1 image gives 8 bytes here and a file size of 14 + 40 + 8 = 62 at offset 2.
    const uint32_t image_size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * BYTES_PER_PIXEL;
    std::array<uint8_t, BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE> headers{};
    uint8_t* file_header = headers.data();
    file_header[0] = 'B';
    file_header[1] = 'M';
    Put32(file_header + 2, BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE + image_size);
    // Offset 10 holds where the pixels start: right after the two headers, at byte 54.
    Put32(file_header + 10, BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE);
    uint8_t* info_header = headers.data() + BMP_FILE_HEADER_SIZE;
    Put32(info_header, BMP_INFO_HEADER_SIZE);
    Put32(info_header + 4, static_cast<uint32_t>(width));
    // A positive height marks the rows as stored bottom-up; compression at offset 16 stays 0 from
    // the zeroed array, so the pixels are stored uncompressed.
    Put32(info_header + 8, static_cast<uint32_t>(height));
    Put16(info_header + 12, 1);
    Put16(info_header + 14, 32);
    Put32(info_header + 20, image_size);
    return headers;
}

// Every source pixel becomes a square of scale x scale; the first stored row
// is the bottom row of the picture.
std::vector<uint8_t> ScaledBottomUpPixels(const std::vector<uint8_t>& pixels, int width, int height, int scale)
{
    const size_t row_bytes = static_cast<size_t>(width) * scale * BYTES_PER_PIXEL;
    // Each source row is widened once into `row`, then copied `scale` times into the image.
    std::vector<uint8_t> image(row_bytes * height * scale);
    std::vector<uint8_t> row(row_bytes);
    for (int j = 0; j < height; ++j) {
        const uint8_t* source = pixels.data() + static_cast<size_t>(j) * width * BYTES_PER_PIXEL;
        for (int i = 0; i < width; ++i) {
            for (int sx = 0; sx < scale; ++sx) {
                std::memcpy(row.data() + (static_cast<size_t>(i) * scale + sx) * BYTES_PER_PIXEL,
                            source + static_cast<size_t>(i) * BYTES_PER_PIXEL, BYTES_PER_PIXEL);
            }
        }
        for (int sy = 0; sy < scale; ++sy) {
            // With scale 2 and height 3, source row 0 (the top) lands in stored rows 4 and 5, the
            // last ones, because BMP rows run from the bottom.
            const size_t stored_row = static_cast<size_t>(scale) * (height - 1 - j) + sy;
            std::memcpy(image.data() + stored_row * row_bytes, row.data(), row_bytes);
        }
    }
    return image;
}

// The calls that take the screenshot's path. Windows reads the paths of its
// narrow (A) calls in the ANSI code page, which cannot hold every folder
// name: there the wide (W) forms are used. The Linux layer's narrow calls take
// UTF-8 paths.
#ifdef _WIN32
using PathChar = wchar_t;
auto& ModuleFileName = GetModuleFileNameW;
auto& CombinePath = PathCombineW;
auto& CreatePathFile = CreateFileW;
#else
using PathChar = char;
auto& ModuleFileName = GetModuleFileNameA;
auto& CombinePath = PathCombineA;
auto& CreatePathFile = CreateFileA;
#endif

// The path of a file beside the executable, or an empty path when it cannot
// be made.
std::filesystem::path PathBesideExecutable(const std::string& file_name)
{
    PathChar module_path[MAX_PATH] = {};
    const DWORD length = ModuleFileName(nullptr, module_path, MAX_PATH);
    // A length of MAX_PATH means the name was cut short, so that is refused as well.
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::basic_string<PathChar> directory(module_path, length);
    const size_t separator = directory.find_last_of(std::basic_string<PathChar>{'\\', '/'});
    // When there is no separator the directory becomes empty, and the file name stands alone.
    directory.resize(separator == std::string::npos ? 0 : separator);
    PathChar path[MAX_PATH] = {};
    // PathCombine returns nullptr when the combined path does not fit in MAX_PATH characters.
    if (CombinePath(path, directory.c_str(), file_access::PathFromUtf8(file_name).c_str()) == nullptr) {
        return {};
    }
    return path;
}

// Makes a single WriteFile call, so a short write counts as a failure rather than being retried.
bool WriteAll(HANDLE file, const uint8_t* data, size_t size)
{
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    return ok != FALSE && written == size;
}

// Writes the screen buffer, enlarged by scale, as a 32-bit BMP file beside
// the executable. Returns 1 when the whole file was written, 0 otherwise (no
// file is left behind then).
int SavePixelsToBmpFile(const std::vector<uint8_t>& pixels, int scale, const std::string& file_name,
                        bool preview_background)
{
    const int width = Emulator::ScreenWidth(preview_background);
    const int height = Emulator::ScreenHeight(preview_background);
    // Scales above MaxScale would make the image too large for the 32-bit size fields in the
    // headers.
    if (scale < 1 || scale > GameBoyWindows::MaxScale(preview_background)) {
        return 0;
    }
    // A buffer smaller than one full screen would be read past its end while scaling.
    if (pixels.size() < static_cast<size_t>(width) * height * BYTES_PER_PIXEL) {
        return 0;
    }
    const std::filesystem::path path = PathBesideExecutable(file_name);
    if (path.empty()) {
        return 0;
    }
    // CREATE_ALWAYS overwrites a screenshot already there under this name, and share mode 0 keeps
    // others out while it is written.
    HANDLE file =
        CreatePathFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const auto headers = BmpHeaders(width * scale, height * scale);
    const std::vector<uint8_t> image = ScaledBottomUpPixels(pixels, width, height, scale);
    const bool written = WriteAll(file, headers.data(), BMP_FILE_HEADER_SIZE) &&
                         WriteAll(file, headers.data() + BMP_FILE_HEADER_SIZE, BMP_INFO_HEADER_SIZE) &&
                         WriteAll(file, image.data(), image.size());
    // The handle is closed even after a failed write, and a close that fails counts as a failed
    // save too.
    const bool closed = CloseHandle(file) != FALSE;
    if (!written || !closed) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return 0;
    }
    return 1;
}

} // namespace

GameBoyWindows::GameBoyWindows(std::shared_ptr<Logger> logger, std::shared_ptr<EmulatorConfig> config)
    : logger(logger), emulator(std::make_unique<Emulator>(logger, std::move(config)))
{
    // The capture callback's 1 or 0 result is what CaptureScreen adds to the screenshot count.
    emulator->SetCapture(SavePixelsToBmpFile);
}

GameBoyWindows::~GameBoyWindows() = default;

bool GameBoyWindows::Create(HWND native_window)
{
    // Termination signals are the platform's to turn into a window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_EVERYTHING) < 0) {
        logger->DoLog(Severity::Error, "GameBoyWindows::Create", "[SDL Error] Couldn't initialize SDL: {}",
                      SDL_GetError());
        return false;
    }
    // SDL draws into the window the platform already made, rather than opening a window of its
    // own.
    window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(native_window));
    if (window == nullptr) {
        logger->DoLog(Severity::Error, "GameBoyWindows::Create", "[SDL Error] Couldn't create window: {}",
                      SDL_GetError());
        return false;
    }
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer == nullptr) {
        logger->DoLog(Severity::Error, "GameBoyWindows::Create", "[SDL Error] Couldn't create renderer: {}",
                      SDL_GetError());
        return false;
    }
    // The texture has the emulator's screen size, and RenderGraphics relies on that for the pitch
    // and for its buffer-size check.
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                emulator->screen_width, emulator->screen_height);
    if (texture == nullptr) {
        logger->DoLog(Severity::Error, "GameBoyWindows::Create", "[SDL Error] Couldn't create texture: {}",
                      SDL_GetError());
        return false;
    }
    return true;
}

void GameBoyWindows::Initialize()
{
    LogSystemInfo();
}

void GameBoyWindows::LogSystemInfo()
{
    logger->DoLog(Severity::Info, "GameBoyWindows::LogSystemInfo", "Operating system: {}", SDL_GetPlatform());
    logger->DoLog(Severity::Info, "GameBoyWindows::LogSystemInfo", "Renderer: SDL");
}

bool GameBoyWindows::LoadROM(const std::string& path, HWND native_window)
{
    // Resetting first means a load that fails leaves a machine at power-on rather than the
    // previous game half-replaced.
    emulator->InitComponents();
    bool loaded = false;
    try {
        loaded = emulator->mmu->LoadROM(path);
    } catch (const std::exception&) {
        // The cartridge has already reported the file it could not open; the
        // machine stays at power-on, as after a ROM that cannot run.
        return false;
    }
    if (loaded) {
        const std::string title = fmt::format("Vemlo [{}]", emulator->mmu->GetCartridge()->GetTitle());
        // The title changes only after a ROM has loaded.
        SetWindowTextA(native_window, title.c_str());
    }
    return loaded;
}

void GameBoyWindows::ReloadROM()
{
    emulator->InitComponents();
    emulator->mmu->ReloadROM();
}

void GameBoyWindows::StopEmulation()
{
    logger->DoLog(Severity::Info, "GameBoyWindows::StopEmulation", "Emulation stopped");
    emulator->InitComponents();
}

void GameBoyWindows::CaptureScreen()
{
    const std::string file_name = fmt::format("screenshot{0:d}.bmp", screenshot_count);
    // Because only a 1 advances the number, a failed capture reuses its name on the next try.
    screenshot_count += emulator->CaptureScreen(file_name);
}

void GameBoyWindows::Update()
{
    emulator->Update();
}

void GameBoyWindows::RenderGraphics()
{
    // Guards against drawing after Create failed part way or after Destroy.
    if (renderer == nullptr || texture == nullptr) {
        return;
    }
    const std::vector<uint8_t>& pixels = emulator->ppu->screen_buffer;
    const size_t needed = static_cast<size_t>(emulator->screen_width) * emulator->screen_height * BYTES_PER_PIXEL;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    // A buffer that is too small leaves the texture holding the previous frame, which is still
    // shown over the cleared background.
    if (pixels.size() >= needed) {
        SDL_UpdateTexture(texture, nullptr, pixels.data(), emulator->screen_width * BYTES_PER_PIXEL);
    }
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

void GameBoyWindows::HandleKeyDown(WPARAM key)
{
    const int button = ButtonOfKey(key);
    if (button >= 0) {
        emulator->joypad->PressButton(button);
    }
}

void GameBoyWindows::HandleKeyUp(WPARAM key)
{
    const int button = ButtonOfKey(key);
    if (button >= 0) {
        emulator->joypad->ReleaseButton(button);
    }
}

void GameBoyWindows::ReleaseAllButtons()
{
    // Releases every mapped button, whether pressed or not, so no button stays held when key-up
    // events are lost.
    for (const KeyBinding& binding : KEY_MAP) {
        emulator->joypad->ReleaseButton(binding.button);
    }
}

void GameBoyWindows::SaveBatteryRAM()
{
    if (!emulator->mmu->SaveCartridgeRAM()) {
        logger->DoLog(Severity::Warning, "GameBoyWindows::CleanUp", "Unable to save the battery RAM");
    }
}

void GameBoyWindows::Destroy()
{
    logger->DoLog(Severity::Info, "GameBoyWindows::CleanUp", "Cleaning up resources...");
    // The battery RAM is saved first, while the emulator is still whole.
    SaveBatteryRAM();
    SDL_DestroyTexture(texture);
    texture = nullptr;
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_Quit();
    // Posting the quit message ends the window's message loop once SDL is shut down.
    PostQuitMessage(0);
}

int GameBoyWindows::MaxScale(bool preview_background)
{
    const int64_t pixel_bytes = static_cast<int64_t>(Emulator::ScreenWidth(preview_background)) *
                                Emulator::ScreenHeight(preview_background) * BYTES_PER_PIXEL;
    int scale = 1;
    // For a 100 x 100 screen, pixel_bytes is 40000; 231² x 40000 = 2,134,440,000 still fits, but
    // 232² does not, so the result is 231.
    while (pixel_bytes * (scale + 1) * (scale + 1) <= INT32_MAX) {
        ++scale;
    }
    return scale;
}
