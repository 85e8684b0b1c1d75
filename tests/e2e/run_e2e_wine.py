#!/usr/bin/env python3
"""End-to-end run of the Windows program (vemlo.exe) under Wine and X.

Everything happens in a folder whose name goes beyond the ANSI code page
(roms-ä日本), holding the program, the cartridge, the settings and the log,
and serving as the current directory; a fresh Wine prefix lives beside it.

First start, as a new user: the warning box about the new config.ini comes
before the main window and the file holds the defaults; the window has the
default size; only Load ROM and Exit are enabled in File; Load ROM through
the system's Open dialog (typing the file name); the title, the picture, the
A key; Reload ROM to Screenshot enabled; Screenshot writes its BMP beside the
program; closing gives exit code 0; the battery file and the log (in UTF-8,
with the path as chosen).

Second start, with settings for scale 2 and a boot ROM in the same folder,
and a battery file changed in between: no box, the Open dialog again, the
game starts through the boot ROM, the battery file is read and then written
anew.

Third start, without a battery file: the game runs and has written its
battery RAM when the session ends (wineboot --end-session: the window gets
WM_QUERYENDSESSION and WM_ENDSESSION, and then the process is ended, without
WM_DESTROY); the battery file is there all the same, with what the game wrote.

Usage: run_e2e_wine.py PATH_TO_VEMLO_EXE, on the X display in DISPLAY, with a
home of its own. setup.sh runs it on a display and in a home of its own
(with_private_session of the Linux build), so that what Wine keeps for the
user (menu entries, caches) does not land in the home of whoever runs it.
"""
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from run_e2e import (BATTERY_FILE, DEFAULT_SETTINGS, SCALE, SIGNATURE, TIMEOUT, TITLE, Failure, check_battery,
                     check_log, check_picture_follows_a, check_private_home, check_screenshot, close_window,
                     drawing_surface, find_window, focus, grab, keys, log_lines, picture_matches, run, run_session,
                     started, wait_for, window_title, write_cartridge, write_settings)

PREFIX_TIMEOUT = 300.0
DEFAULT_SCALE = int(DEFAULT_SETTINGS["ScreenScaleFactor"])  # the first start's, without a config.ini
START_TIMEOUT = 60.0
FILE_MENU_AT = (15, 9)  # the title "File" in the menu bar, from the window's top-left corner
FILE_ITEMS = 6
LOAD_ROM, SCREENSHOT = 0, 4
MARKER_ADDRESS = 0x20  # a battery byte the game never writes
MARKER = 0xA5


def boot_rom():
    """256 bytes: switch the LCD on, run into the unmapping write at 0xFC,
    so that the cartridge starts at 0x0100 as after a real boot ROM."""
    image = bytearray(0x100)
    image[0:4] = bytes([0x3E, 0x91, 0xE0, 0x40])        # LD A,$91 ; LDH (LCDC),A
    image[0xFC:0x100] = bytes([0x3E, 0x01, 0xE0, 0x50])  # LD A,1 ; LDH ($50),A
    return bytes(image)


def windows_path(path):
    """The path as a Windows program under Wine sees it, on drive Z:."""
    return "Z:" + path.replace("/", "\\")


def make_prefix():
    """A fresh Wine prefix at WINEPREFIX, its first set-up finished."""
    subprocess.run(["wineboot", "--init"], capture_output=True, timeout=PREFIX_TIMEOUT, check=True)
    subprocess.run(["wineserver", "-w"], timeout=PREFIX_TIMEOUT, check=True)


# ---- Menus ---------------------------------------------------------------------

def visible_windows():
    return {int(word) for word in run("xdotool", "search", "--onlyvisible", "--class", "vemlo", check=False).split()}


def window_size(window):
    geometry = run("xdotool", "getwindowgeometry", str(window))
    for line in geometry.splitlines():
        if "Geometry:" in line:
            width, height = line.split()[-1].split("x")
            return int(width), int(height)
    return 0, 0


def open_file_menu(window):
    """Clicks File until its popup shows (a click that only activates the
    window opens nothing) and returns the popup."""
    def popup():
        for candidate in visible_windows() - {window}:
            width, height = window_size(candidate)
            if width > 20 and height > 20 and not window_title(candidate):
                return candidate
        return None

    for _ in range(5):
        run("xdotool", "mousemove", "--window", str(window), str(FILE_MENU_AT[0]), str(FILE_MENU_AT[1]),
            "click", "1")
        try:
            return wait_for("the File menu", popup, timeout=3.0)
        except Failure:
            pass
    raise Failure("the File menu did not open")


def item_states(popup):
    """Whether each item of the popup is enabled: enabled text is drawn in
    black, greyed text in grey. The items are the runs of rows that hold
    text, top to bottom."""
    rows = grab(popup)
    border = 3
    states = []
    in_text = False
    for row in rows[border:len(rows) - border]:
        darkest = min(min(pixel) for pixel in row[border:len(row) - border])
        if darkest < 200 and not in_text:
            states.append(darkest < 64)
        elif darkest < 200:
            states[-1] = states[-1] or darkest < 64
        in_text = darkest < 200
    return states


def drawn_item_states(popup):
    """The items' states once every item is drawn, else None."""
    states = item_states(popup)
    return states if len(states) == FILE_ITEMS else None


def check_file_menu(window, expected):
    popup = open_file_menu(window)
    states = wait_for("the File menu's items drawn", lambda: drawn_item_states(popup))
    keys(popup, "Escape")
    wait_for("the File menu to close", lambda: popup not in visible_windows(), timeout=5.0)
    if states != expected:
        raise Failure("the File items are enabled as {}, not {}".format(states, expected))


def choose_file_menu_item(window, position):
    popup = open_file_menu(window)
    keys(popup, *(["Down"] * (position + 1)), "Return")


def load_rom(window, file_name):
    """File > Load ROM; types the name into the Open dialog, which starts in
    the program's folder: the current directory, and the last folder chosen."""
    choose_file_menu_item(window, LOAD_ROM)
    dialog = wait_for("the Open dialog", lambda: find_window("^Open$"))
    focus(dialog)
    run("xdotool", "type", "--delay", "20", file_name)
    keys(dialog, "Return")
    wait_for("the Open dialog to close", lambda: find_window("^Open$") is None)
    wait_for("the title of the loaded game", lambda: window_title(window) == "Vemlo [{}]".format(TITLE))


# ---- The starts ----------------------------------------------------------------

def start_program(folder):
    """vemlo.exe started under Wine in the folder, killed when a check fails
    while it runs."""
    return started(["wine", "vemlo.exe"], folder, "wine-output.txt")


def close_program(process, window):
    """Closes the window as its close button does; the program must end with
    exit code 0."""
    close_window(window)
    code = process.wait(timeout=TIMEOUT)
    if code != 0:
        raise Failure("the program ended with exit code {}".format(code))


def check_default_settings(folder):
    with open(os.path.join(folder, "config.ini"), encoding="utf-8", newline="") as file:
        lines = file.read().split("\r\n")
    settings = dict(line.split("=", 1) for line in lines if line)
    if settings != DEFAULT_SETTINGS or lines[-1] != "":
        raise Failure("config.ini does not hold the defaults in CRLF lines: {}".format(lines))


def first_start(folder, rom_path):
    with start_program(folder) as process:
        box = wait_for("the first-start box", lambda: find_window("^WARNING$"), timeout=START_TIMEOUT)
        if find_window("^Vemlo$") is not None:
            raise Failure("the main window came before the first-start box")
        check_default_settings(folder)
        keys(box, "Return")
        window = wait_for("the main window", lambda: find_window("^Vemlo$"))
        surface = drawing_surface(window, DEFAULT_SCALE)
        check_file_menu(window, [True, False, False, False, False, True])

        load_rom(window, os.path.basename(rom_path))
        check_picture_follows_a(window, surface, DEFAULT_SCALE)
        check_file_menu(window, [True] * FILE_ITEMS)

        choose_file_menu_item(window, SCREENSHOT)
        check_screenshot(folder, DEFAULT_SCALE)
        close_program(process, window)

    check_battery(folder)
    check_log(log_lines(folder),
              ["emulation_log.txt created",
               "[WARNING] [WinMain.Initialize] The configuration file was not found, "
               "so the new one created with default settings.",
               "[INFO   ] [GameBoyWindows::LogSystemInfo] Operating system: Windows",
               "[INFO   ] [GameBoyWindows::LogSystemInfo] Renderer: SDL",
               "[INFO   ] [Cartridge::ParseHeader] Opened " + windows_path(rom_path),
               "[INFO   ] [Emulator::CaptureScreen] Screenshot saved (file=screenshot0.bmp)"])


def second_start(folder, rom_path):
    boot_path = os.path.join(folder, "boot.bin")
    with open(boot_path, "wb") as file:
        file.write(boot_rom())
    write_settings(folder, UseBootROM="1", BootROMPath=windows_path(boot_path))
    battery_path = os.path.join(folder, BATTERY_FILE)
    battery = bytearray(open(battery_path, "rb").read())
    battery[:len(SIGNATURE)] = bytes(len(SIGNATURE))
    battery[MARKER_ADDRESS] = MARKER
    with open(battery_path, "wb") as file:
        file.write(battery)

    with start_program(folder) as process:
        window = wait_for("the main window", lambda: find_window("^Vemlo$"), timeout=START_TIMEOUT)
        if find_window("^WARNING$") is not None:
            raise Failure("a warning box came up with an existing config.ini")
        surface = drawing_surface(window, SCALE)
        load_rom(window, os.path.basename(rom_path))
        wait_for("the picture after the boot ROM", lambda: picture_matches(surface, inverted=False, scale=SCALE))
        close_program(process, window)

    battery = check_battery(folder)
    if battery[MARKER_ADDRESS] != MARKER:
        raise Failure("the battery file was not read at the second start")
    lines = log_lines(folder)
    check_log(lines, ["[INFO   ] [Cartridge::ParseHeader] Opened " + windows_path(rom_path)])
    if any(line.startswith("[WARNING]") or line.startswith("[ERROR  ]") for line in lines):
        raise Failure("the second start logged a warning or an error")


def session_end(folder, rom_path):
    """The session ends while the game runs: Wine sends the window
    WM_QUERYENDSESSION and WM_ENDSESSION and then ends the process."""
    os.remove(os.path.join(folder, BATTERY_FILE))
    with start_program(folder) as process:
        window = wait_for("the main window", lambda: find_window("^Vemlo$"), timeout=START_TIMEOUT)
        surface = drawing_surface(window, SCALE)
        load_rom(window, os.path.basename(rom_path))
        check_picture_follows_a(window, surface, SCALE)
        run("wineboot", "--end-session")
        process.wait(timeout=TIMEOUT)
    check_battery(folder)
    # Saved on WM_ENDSESSION itself: the window was never destroyed.
    if "[INFO   ] [GameBoyWindows::CleanUp] Cleaning up resources..." in log_lines(folder):
        raise Failure("the window was destroyed as the session ended")


def session(program_path, top, folder):
    check_private_home()
    os.environ["WINEPREFIX"] = os.path.join(top, "wine-prefix")
    make_prefix()
    try:
        rom_path = write_cartridge(folder)
        shutil.copy2(program_path, os.path.join(folder, "vemlo.exe"))
        first_start(folder, rom_path)
        second_start(folder, rom_path)
        session_end(folder, rom_path)
    finally:
        subprocess.run(["wineserver", "-k"], capture_output=True, timeout=TIMEOUT)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    # The machine's paths reach Wine as UTF-8; Windows' ANSI code page stays
    # the Western one, which has no room for the folder's Japanese letters.
    os.environ.update({"LC_ALL": "C.UTF-8", "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEDEBUG": "-all",
                       "WINEARCH": "win64", "SDL_AUDIODRIVER": "dummy"})
    return run_session(session, sys.argv[1], ["emulation_log.txt", "wine-output.txt"])


if __name__ == "__main__":
    sys.exit(main())
