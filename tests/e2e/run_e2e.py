#!/usr/bin/env python3
"""End-to-end run of the real emulator under X.

First starts the program and closes its window through the title bar's close
button. Then builds a small MBC1+RAM+BATTERY cartridge that draws four
quadrants, inverts its palette while A is held and writes to its battery RAM;
starts the program again, loads the cartridge through File > Load ROM and the
file chooser, compares the window's pixels with the expected picture at the
configured scale, presses A, takes a screenshot through the menu, opens
Help > About and ends the program with SIGTERM while the box is open. Checks
the exit codes, the BMP file, the battery file, the log, that nothing was
logged as a GLib, GTK or sanitizer warning on standard error, and that what
GTK keeps for the user went into the test's own home. Program, cartridge,
settings and log all live in a folder whose name goes beyond ASCII
(UNICODE_FOLDER), which is also the current directory.

The second part, in a folder of its own, plays the cartridge ended once by
SIGHUP and once by the loss of its display (an X server of its own, killed
under the running game): the game must be saved both times. Started by nohup,
the program must outlive SIGHUP.

The cartridge, the X11 helpers, the checks and the way a program is started
and a session run serve the Windows end-to-end test too.

Usage: run_e2e.py PATH_TO_VEMLO [play|end-of-session] (both parts without
one), on the X display in DISPLAY, with a home of its own. CTest runs it on a display and in a home of its own
(with_private_session) in the environment it gives every GUI test
(VEMLO_GUI_TEST_ENVIRONMENT in cmake/Frontend.cmake).
"""
import contextlib
import ctypes
import functools
import glob
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

SCALE = 2
WIDTH, HEIGHT = 160, 144
LIGHT = (0xE0, 0xF8, 0xD0)  # Color0, shade 0
DARK = (0x08, 0x18, 0x20)   # Color3, shade 3
TITLE = "E2EPICTURE"
ROM_FILE, BATTERY_FILE = "e2e.gb", "e2e.sav"
SIGNATURE = b"VEMLO"
PRESSED_FLAG_ADDRESS = 0x10  # offset in cartridge RAM set once A was seen
# How long the test waits for anything, a command it runs included: room for
# a program starting under a sanitizer on a machine busy with other tests.
TIMEOUT = 60.0
POLL_SECONDS = 0.1
SETTLE_SECONDS = 1.0
UNICODE_FOLDER = "roms-\u00e4\u65e5\u672c"  # roms-ä日本
KEY_HELD_SECONDS = 0.05
KEY_GAP_SECONDS = 0.3
SCREEN = "1280x1024x24"  # the screen of an X server a scenario starts for itself
DISPLAY_LOST_LINE = "vemlo: lost the connection to the X display"
PR_SET_PDEATHSIG = 1  # prctl: the signal a process gets when its parent ends
AUTO_REPEAT_OFF = 0  # Xlib: a keyboard's global_auto_repeat when held keys do not repeat
UNICODE_KEYSYM = 0x1000000  # Xlib: added to a character's code beyond Latin-1 to give its keysym
KEPT_ATOM = b"VEMLO_TEST_SERVER_KEPT"  # named to see whether the X server resets
# A line that GLib logs at the level of a warning, a critical error or an error
# ("(vemlo:42): Gtk-CRITICAL **: ..."), or a report of a sanitizer.
WARNING_LINE = re.compile(r"^\(.*:\d+\): ([\w.-]+-)?(WARNING|CRITICAL|ERROR) \*\*"
                          r"|==\d+==(ERROR|WARNING)|Sanitizer|runtime error:")
# The header of a binary PPM image with 8 bits a colour: magic, width, height,
# maximum value, each followed by white space.
PPM_HEADER = re.compile(rb"P6\s+(\d+)\s+(\d+)\s+255\s")


class Failure(Exception):
    pass


# ---- The cartridge -----------------------------------------------------------

class Assembler:
    """Just enough of an assembler for hand-written Game Boy code: raw bytes,
    labels and relative jumps."""

    def __init__(self, origin):
        self.origin = origin
        self.code = bytearray()
        self.labels = {}
        self.fixups = []

    def here(self):
        return self.origin + len(self.code)

    def label(self, name):
        self.labels[name] = self.here()

    def emit(self, *values):
        self.code.extend(values)

    def jr(self, opcode, name):
        self.emit(opcode, 0)
        self.fixups.append((len(self.code) - 1, name))

    def assemble(self):
        for at, name in self.fixups:
            offset = self.labels[name] - (self.origin + at + 1)
            if not -128 <= offset <= 127:
                raise ValueError("jump too far: " + name)
            self.code[at] = offset & 0xFF
        return bytes(self.code)


JR, JR_NZ = 0x18, 0x20


def program():
    a = Assembler(0x0150)
    a.emit(0xF3)                          # DI
    a.emit(0x31, 0xFE, 0xFF)              # LD SP,$FFFE
    a.label("wait_vblank")
    a.emit(0xF0, 0x44)                    # LDH A,(LY)
    a.emit(0xFE, 0x90)                    # CP 144
    a.jr(JR_NZ, "wait_vblank")
    a.emit(0xAF, 0xE0, 0x40)              # XOR A ; LDH (LCDC),A  -- LCD off
    # Tile 0 all colour 0, tile 1 all colour 3.
    a.emit(0x21, 0x00, 0x80)              # LD HL,$8000
    a.emit(0x06, 0x10, 0xAF)              # LD B,16 ; XOR A
    a.label("tile0")
    a.emit(0x22, 0x05)                    # LD (HL+),A ; DEC B
    a.jr(JR_NZ, "tile0")
    a.emit(0x06, 0x10, 0x3E, 0xFF)        # LD B,16 ; LD A,$FF
    a.label("tile1")
    a.emit(0x22, 0x05)
    a.jr(JR_NZ, "tile1")
    # Map: tile 1 where (row < 9) differs from (column < 10).
    a.emit(0x21, 0x00, 0x98)              # LD HL,$9800
    a.emit(0x16, 0x00)                    # LD D,0
    a.label("row")
    a.emit(0x1E, 0x00)                    # LD E,0
    a.label("column")
    a.emit(0x7A, 0xFE, 0x09, 0x9F, 0x4F)  # LD A,D ; CP 9 ; SBC A,A ; LD C,A
    a.emit(0x7B, 0xFE, 0x0A, 0x9F)        # LD A,E ; CP 10 ; SBC A,A
    a.emit(0xA9, 0xE6, 0x01, 0x22)        # XOR C ; AND 1 ; LD (HL+),A
    a.emit(0x1C, 0x7B, 0xFE, 0x20)        # INC E ; LD A,E ; CP 32
    a.jr(JR_NZ, "column")
    a.emit(0x14, 0x7A, 0xFE, 0x20)        # INC D ; LD A,D ; CP 32
    a.jr(JR_NZ, "row")
    a.emit(0xAF, 0xE0, 0x42, 0xE0, 0x43)  # SCY = SCX = 0
    a.emit(0x3E, 0xE4, 0xE0, 0x47)        # BGP = $E4
    a.emit(0x3E, 0x91, 0xE0, 0x40)        # LCDC = $91: LCD and background on
    # Battery RAM: enable it and write the signature.
    a.emit(0x3E, 0x0A, 0xEA, 0x00, 0x00)  # LD A,$0A ; LD ($0000),A
    a.emit(0x21, 0x00, 0xA0)              # LD HL,$A000
    for byte in SIGNATURE:
        a.emit(0x3E, byte, 0x22)          # LD A,byte ; LD (HL+),A
    a.label("main")
    a.emit(0x3E, 0x10, 0xE0, 0x00)        # select the action buttons
    a.emit(0xF0, 0x00)                    # LDH A,(P1)
    a.emit(0xCB, 0x47)                    # BIT 0,A
    a.jr(JR_NZ, "released")
    a.emit(0x3E, 0x1B, 0xE0, 0x47)        # BGP = $1B: the picture inverted
    a.emit(0x3E, 0x01, 0xEA, PRESSED_FLAG_ADDRESS, 0xA0)  # LD ($A010),A
    a.jr(JR, "main")
    a.label("released")
    a.emit(0x3E, 0xE4, 0xE0, 0x47)        # BGP = $E4
    a.jr(JR, "main")
    return a.assemble()


def cartridge():
    rom = bytearray(0x8000)
    rom[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])  # NOP ; JP $0150
    rom[0x134:0x134 + len(TITLE)] = TITLE.encode("ascii")
    rom[0x147] = 0x03  # MBC1 + RAM + battery
    rom[0x148] = 0x00  # 32 KiB
    rom[0x149] = 0x02  # 8 KiB of RAM
    checksum = 0
    for byte in rom[0x134:0x14D]:
        checksum = (checksum - byte - 1) & 0xFF
    rom[0x14D] = checksum
    code = program()
    rom[0x150:0x150 + len(code)] = code
    return bytes(rom)


def write_cartridge(folder):
    """Writes the cartridge into the folder; returns its path."""
    path = os.path.join(folder, ROM_FILE)
    with open(path, "wb") as file:
        file.write(cartridge())
    return path


def expected_pixel(x, y, inverted=False):
    """The colour at picture pixel (x, y) of the unscaled screen."""
    dark = (y < 72) != (x < 80)
    return LIGHT if dark == inverted else DARK


# ---- X11 helpers ---------------------------------------------------------------

def run(*command, check=True):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("{} did not finish within {:.0f} s".format(" ".join(command), TIMEOUT))
    if check and result.returncode != 0:
        raise Failure("{} failed: {}".format(" ".join(command), result.stderr.strip()))
    return result.stdout


def wait_for(what, probe, timeout=TIMEOUT, process=None):
    """Returns the first true value of probe(), tried again and again. Fails
    once timeout seconds have passed, or as soon as the process (the program
    that should bring about what is waited for) has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise Failure("the program ended with exit code {} while the test waited for {}"
                          .format(process.returncode, what))
        if time.monotonic() >= deadline:
            raise Failure("timed out after {:.0f} s waiting for {}".format(timeout, what))
        time.sleep(POLL_SECONDS)


def find_window(name_pattern):
    ids = run("xdotool", "search", "--onlyvisible", "--name", name_pattern, check=False).split()
    return int(ids[0]) if ids else None


def window_title(window):
    return run("xdotool", "getwindowname", str(window)).strip()


def surface_of(toplevel, width, height):
    """The child window of the given size: the surface SDL2 draws on."""
    tree = run("xwininfo", "-tree", "-id", str(toplevel))
    size = "{}x{}+".format(width, height)
    for line in tree.splitlines():
        words = line.split()
        if words and words[0].startswith("0x") and size in line:
            return int(words[0], 16)
    return None


def drawing_surface(window, scale=SCALE):
    """Waits for the surface of the window that SDL2 draws the picture on at the scale."""
    return wait_for("the drawing surface at scale {}".format(scale),
                    lambda: surface_of(window, WIDTH * scale, HEIGHT * scale))


def grab(window):
    """The window's pixels as rows of (r, g, b)."""
    try:
        data = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], capture_output=True,
                              timeout=TIMEOUT).stdout
    except subprocess.TimeoutExpired:
        raise Failure("import did not grab window {} within {:.0f} s".format(window, TIMEOUT))
    header = PPM_HEADER.match(data)
    if header is None:
        raise Failure("import gave no 8-bit PPM image of window {}".format(window))
    width, height = int(header[1]), int(header[2])
    pixels = data[header.end():header.end() + width * height * 3]
    return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def mismatches(rows, inverted, scale):
    count = 0
    for y, row in enumerate(rows):
        for x, pixel in enumerate(row):
            if pixel != expected_pixel(x // scale, y // scale, inverted):
                count += 1
    return count


def picture_matches(surface, inverted, scale=SCALE):
    rows = grab(surface)
    if len(rows) != HEIGHT * scale or len(rows[0]) != WIDTH * scale:
        raise Failure("the surface grabbed is {}x{}".format(len(rows[0]), len(rows)))
    return mismatches(rows, inverted, scale) == 0


def check_picture_follows_a(window, surface, scale=SCALE):
    """The game's picture shows, inverted while A is held and as before once A is released."""
    wait_for("the picture", lambda: picture_matches(surface, inverted=False, scale=scale))
    focus(window)
    run("xdotool", "keydown", "a")
    wait_for("the inverted picture while A is held", lambda: picture_matches(surface, inverted=True, scale=scale))
    run("xdotool", "keyup", "a")
    wait_for("the picture after A is released", lambda: picture_matches(surface, inverted=False, scale=scale))


def focus(window):
    run("xdotool", "windowfocus", "--sync", str(window))


def press(name):
    """Presses the key (or combination) as a person does: press, hold a moment, release."""
    run("xdotool", "keydown", name, "sleep", str(KEY_HELD_SECONDS), "keyup", name)


def keys(window, *names):
    """Focuses the window once, then presses the keys one by one."""
    focus(window)
    for name in names:
        press(name)
        time.sleep(KEY_GAP_SECONDS)


def type_text(text):
    """Types the text into the focused window: ASCII as it is, any other
    character on the key that put_on_keyboard gave it."""
    for plain, other in re.findall(r"([\x20-\x7e]+)|([^\x20-\x7e])", text):
        if plain:
            run("xdotool", "type", "--delay", "20", plain)
            continue
        if keysym_of(other) not in keyboard()[0]:
            raise Failure("no key types U+{:04X}: put it on the keyboard before starting the program"
                          .format(ord(other)))
        press("U{:04X}".format(ord(other)))  # xdotool's name of the character's keysym


def choose_menu_item(window, menu, position):
    """Opens the menu bar with F10, moves to the menu (0 = File, 1 = Help) and
    activates its item at the position (File: 0 = Load ROM, 4 = Screenshot)."""
    keys(window, "F10", *(["Right"] * menu), *(["Down"] * (position + 1)), "Return")


def confirm_chooser(chooser):
    """Presses Return until the chooser takes it: it ignores Return while it
    still checks what was typed."""
    for _ in range(5):
        time.sleep(SETTLE_SECONDS)
        keys(chooser, "Return")
        try:
            wait_for("the file chooser to close", lambda: find_window("^Open$") is None, timeout=3.0)
            return
        except Failure:
            pass
    raise Failure("the file chooser did not take the path")


@functools.cache
def libx11():
    """libX11, with the prototypes of the calls made here."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XGetKeyboardControl.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_void_p]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                           ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


@contextlib.contextmanager
def x_display():
    """libX11 and a connection to the X display in DISPLAY, for the block."""
    x11 = libx11()
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display")
    try:
        yield x11, display
    finally:
        x11.XCloseDisplay(display)


def close_window(window):
    """Asks the window to close as its title bar's close button does."""
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    with x_display() as (x11, display):
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)


def keysym_of(character):
    """The X keysym that stands for the character."""
    code = ord(character)
    return code if code < 0x100 else UNICODE_KEYSYM | code


def keyboard():
    """The keyboard in DISPLAY: every keysym that one of its keys types, and
    the keycodes of the keys that type nothing."""
    with x_display() as (x11, display):
        first, last = ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(display, ctypes.byref(first), ctypes.byref(last))
        count = last.value - first.value + 1
        per_key = ctypes.c_int()
        table = x11.XGetKeyboardMapping(display, first.value, count, ctypes.byref(per_key))
        keys = [table[key * per_key.value:(key + 1) * per_key.value] for key in range(count)]
        x11.XFree(table)
    typed = {keysym for keysyms in keys for keysym in keysyms}
    free = [first.value + key for key, keysyms in enumerate(keys) if not any(keysyms)]
    return typed, free


def put_on_keyboard(text):
    """Gives each character of the text beyond ASCII that no key of the
    keyboard in DISPLAY types a key of its own, one that typed nothing. A
    program started afterwards reads the keyboard with these keys on it, and
    xdotool presses them as they are. The other ways to type such a character
    fail on a busy machine: xdotool's own, a key given the character only while
    it is typed, races with the program reading the changed keyboard; GTK's
    Unicode entry (ctrl+shift+u, the code, space) is undone by the file
    chooser completing the name typed so far once it has listed its folder."""
    typed, free = keyboard()
    missing = sorted({keysym_of(character) for character in text if not character.isascii()} - typed)
    if len(missing) > len(free):
        raise Failure("the X keyboard has no free keys left for the characters of " + text)
    with x_display() as (x11, display):
        for keysym, keycode in zip(missing, free):
            x11.XChangeKeyboardMapping(display, keycode, 1, ctypes.byref(ctypes.c_ulong(keysym)), 1)
        x11.XSync(display, 0)


def check_display():
    """The X server in DISPLAY suits the test. Started with -r, it sends one
    press for a key held down, however long: on a busy machine the test may
    hold a key past the repeat delay, and the program would take it as typed
    twice (a wrong path in the file chooser, an extra step through a menu).
    Started with -noreset, it keeps its state when its last client leaves: a
    server that resets refuses new clients for a moment, such as the program
    starting just after this check. A reset would forget the atom that the
    first connection here names."""
    class KeyboardState(ctypes.Structure):
        _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                    ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint), ("led_mask", ctypes.c_ulong),
                    ("global_auto_repeat", ctypes.c_int), ("auto_repeats", ctypes.c_char * 32)]

    state = KeyboardState()
    with x_display() as (x11, display):
        x11.XGetKeyboardControl(display, ctypes.byref(state))
        x11.XInternAtom(display, KEPT_ATOM, 0)
        x11.XSync(display, 0)
    if state.global_auto_repeat != AUTO_REPEAT_OFF:
        raise Failure("the X server repeats a key held down: start it with -r")
    try:
        with x_display() as (x11, display):
            kept = x11.XInternAtom(display, KEPT_ATOM, 1)  # only if it exists
    except Failure:
        kept = False  # refused, as while the server resets
    if not kept:
        raise Failure("the X server resets when its last client leaves: start it with -noreset")


# ---- Checks on files -----------------------------------------------------------

def check_quiet(path):
    """Nothing on the program's standard error reads as a warning."""
    warnings = [line for line in open(path, errors="replace").read().splitlines() if WARNING_LINE.search(line)]
    if warnings:
        raise Failure("the program reported warnings on standard error:\n" + "\n".join(warnings))


def user_home():
    return pwd.getpwuid(os.getuid()).pw_dir


def check_private_home():
    """The test runs in a home of its own, so that what the program and GTK
    keep for the user does not land in the home of whoever runs the tests."""
    home = os.environ.get("HOME", "")
    if not home or os.path.realpath(home) == os.path.realpath(user_home()):
        raise Failure("the test would run in the home of its user ({}); run it through with_private_session"
                      .format(home or "HOME not set"))
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        folder = os.path.realpath(os.environ.get(name, "/"))
        if os.path.commonpath([folder, os.path.realpath(home)]) != os.path.realpath(home):
            raise Failure("{} is not inside the test's home {}".format(name, home))


def check_recent_file_kept_privately(rom_path):
    """The file chooser's record of the chosen ROM went into the test's home,
    not into the user's."""
    def recorded(recent):
        return os.path.exists(recent) and rom_path in urllib.parse.unquote(open(recent, errors="replace").read())

    recent = os.path.join(os.environ["XDG_DATA_HOME"], "recently-used.xbel")
    if not recorded(recent):
        raise Failure("the file chooser's record of the ROM is not in the test's home: " + recent)
    users = os.path.join(user_home(), ".local", "share", "recently-used.xbel")
    if recorded(users):
        raise Failure("the file chooser recorded the ROM in the user's home: " + users)


def check_bmp(path, scale=SCALE):
    data = open(path, "rb").read()
    width, height = WIDTH * scale, HEIGHT * scale
    u32 = lambda at: int.from_bytes(data[at:at + 4], "little")
    if data[:2] != b"BM" or u32(2) != len(data) or len(data) != 54 + width * height * 4:
        raise Failure("the screenshot is not a {}x{} 32-bit BMP file".format(width, height))
    if (u32(18), u32(22), u32(34)) != (width, height, width * height * 4):
        raise Failure("the screenshot's header has the wrong size")
    bad = 0
    for stored in range(height):
        y = height - 1 - stored
        for x in range(width):
            at = 54 + (stored * width + x) * 4
            b, g, r, a = data[at:at + 4]
            bad += (r, g, b) != expected_pixel(x // scale, y // scale) or a != 255
    if bad:
        raise Failure("{} pixels of the screenshot differ from the picture".format(bad))


def check_screenshot(folder, scale=SCALE):
    """The first screenshot is written whole into the folder and shows the picture."""
    screenshot = os.path.join(folder, "screenshot0.bmp")
    wait_for("the screenshot file", lambda: os.path.exists(screenshot) and
             os.path.getsize(screenshot) == 54 + WIDTH * scale * HEIGHT * scale * 4)
    check_bmp(screenshot, scale)


DEFAULT_SETTINGS = {
    "BootROMPath": "", "CPULogging": "0", "Color0": "E0.F8.D0", "Color1": "88.C0.70",
    "Color2": "34.68.56", "Color3": "08.18.20", "InterruptLogging": "0", "MMULogging": "0",
    "PreviewBackground": "0", "ScreenScaleFactor": "3", "UseBootROM": "0",
}


def check_battery(folder):
    path = os.path.join(folder, BATTERY_FILE)
    if not os.path.exists(path):
        raise Failure("the battery file was not written")
    battery = open(path, "rb").read()
    if len(battery) != 8192 or not battery.startswith(SIGNATURE) or battery[PRESSED_FLAG_ADDRESS] != 1:
        raise Failure("the battery file does not hold what the game wrote")
    return battery


def write_settings(folder, **changes):
    settings = dict(DEFAULT_SETTINGS, ScreenScaleFactor=str(SCALE), **changes)
    with open(os.path.join(folder, "config.ini"), "w", encoding="utf-8", newline="") as file:
        for key, value in settings.items():
            file.write("{}={}\r\n".format(key, value))


def log_lines(folder):
    """The log's lines; it must be UTF-8 whatever the paths in it."""
    with open(os.path.join(folder, "emulation_log.txt"), encoding="utf-8") as file:
        return file.read().splitlines()


def check_log(lines, expected_lines):
    for expected in expected_lines:
        if expected not in lines:
            raise Failure("the log lacks the line: " + expected)
    if lines[-1] != "[INFO   ] [GameBoyWindows::CleanUp] Cleaning up resources...":
        raise Failure("the log does not end with the clean-up line: " + lines[-1])


# ---- The run -------------------------------------------------------------------

@contextlib.contextmanager
def started(command, folder, output_name, environment=None):
    """Starts the command in the folder, on a display that suits the test
    (check_display), its output added to the file output_name there, for the
    block; kills it when it still runs as the block ends (a check failed)."""
    check_display()
    with open(os.path.join(folder, output_name), "a") as output:
        process = subprocess.Popen(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT)
        try:
            yield process
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def run_program(folder, drive, launcher=()):
    """Starts the program in the folder, through the launcher command if one is
    given, gives its main window to drive(process, window), which ends it, and
    returns its exit code once its standard error has been found quiet."""
    # GTK's own input method: none of the machine's stands between the keys
    # the test presses and the program.
    environment = dict(os.environ, GTK_IM_MODULE="gtk-im-context-simple")
    put_on_keyboard(UNICODE_FOLDER)  # the folder's name is typed into the file chooser
    command = [*launcher, os.path.join(folder, "vemlo")]
    with started(command, folder, "stderr.txt", environment) as process:
        window = wait_for("the main window", lambda: find_window("^Vemlo$"), process=process)
        drive(process, window)
        try:
            code = process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within {:.0f} s".format(TIMEOUT))
    check_quiet(os.path.join(folder, "stderr.txt"))
    return code


def close_with_close_button(process, window):
    """Closes the window as its close button does, once the program has set
    it up (its drawing surface is there)."""
    drawing_surface(window)
    close_window(window)


def play_game(window, rom_path, process):
    """Loads the cartridge through File > Load ROM and the file chooser and
    checks that its picture shows and follows A: by then the game has written
    its battery RAM, the flag of the pressed A included. A wait fails at once
    when the program has ended."""
    surface = drawing_surface(window)
    time.sleep(SETTLE_SECONDS)  # a window just mapped may not take keys yet

    choose_menu_item(window, 0, 0)
    chooser = wait_for("the file chooser", lambda: find_window("^Open$"), process=process)
    time.sleep(SETTLE_SECONDS)  # a dialog just mapped may not take keys yet
    keys(chooser, "ctrl+l")
    type_text(rom_path)
    confirm_chooser(chooser)
    wait_for("the title of the loaded game", lambda: window_title(window) == "Vemlo [{}]".format(TITLE),
             process=process)

    check_picture_follows_a(window, surface)


def play(folder, rom_path):
    def drive(process, window):
        play_game(window, rom_path, process)

        choose_menu_item(window, 0, 4)
        check_screenshot(folder)

        # Killed while a box owned by the window is open, the program still
        # closes its window, saves and ends cleanly.
        choose_menu_item(window, 1, 0)
        wait_for("the About box", lambda: find_window("^About Vemlo v1$"), process=process)
        process.send_signal(signal.SIGTERM)
    return drive


def session(program_path, top, folder):
    check_private_home()
    write_settings(folder)
    shutil.copy2(program_path, os.path.join(folder, "vemlo"))

    code = run_program(folder, close_with_close_button)
    if code != 0:
        raise Failure("the program closed by its close button ended with exit code {}".format(code))
    check_log(log_lines(folder), [])

    rom_path = write_cartridge(folder)
    code = run_program(folder, play(folder, rom_path))
    if code != 0:
        raise Failure("the program ended by SIGTERM ended with exit code {}".format(code))

    check_battery(folder)
    check_log(log_lines(folder),
              ["emulation_log.txt created",
               "[INFO   ] [GameBoyWindows::LogSystemInfo] Operating system: Linux",
               "[INFO   ] [GameBoyWindows::LogSystemInfo] Renderer: SDL",
               "[INFO   ] [Cartridge::ParseHeader] Opened " + rom_path,
               "[INFO   ] [Emulator::CaptureScreen] Screenshot saved (file=screenshot0.bmp)"])
    check_recent_file_kept_privately(rom_path)


def session_end(program_path, top, folder):
    write_settings(folder)
    shutil.copy2(program_path, os.path.join(folder, "vemlo"))
    rom_path = write_cartridge(folder)
    check_hang_up(folder, rom_path)
    check_lost_display(folder, rom_path)


# The two runs, each in a folder of its own; CTest runs them side by side.
PARTS = {"play": session, "end-of-session": session_end}


@contextlib.contextmanager
def own_display():
    """Starts an X server for the block and names it in DISPLAY there, so that
    the block may kill it; gives the block the server's process. Afterwards the
    server is gone (also when this process is killed) and DISPLAY is as before."""
    def end_with_this_process():
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
                               "-r", "-noreset"],  # as every display the test uses (check_display)
                              pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=end_with_this_process)
    os.close(write_end)
    os.set_blocking(read_end, False)
    previous = os.environ.get("DISPLAY")
    reported = bytearray()

    def display_number():
        with contextlib.suppress(BlockingIOError):
            reported.extend(os.read(read_end, 16))
        return reported.endswith(b"\n") and reported.decode().strip()

    try:
        os.environ["DISPLAY"] = ":" + wait_for("the number of the scenario's X server", display_number)
        # The server reports its number a moment before it takes connections.
        wait_for("the scenario's X server", lambda: run("xdpyinfo", check=False))
        yield server
    finally:
        os.close(read_end)
        if previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = previous
        if server.poll() is None:
            server.kill()
        server.wait(timeout=TIMEOUT)


def check_hang_up(folder, rom_path):
    """SIGHUP, as when the terminal or the session closes, closes the window:
    the game is saved and the program ends with 0; unless the program was
    started with SIGHUP ignored, as nohup starts it."""

    def drive(process, window):
        play_game(window, rom_path, process)
        process.send_signal(signal.SIGHUP)

    code = run_program(folder, drive)
    if code != 0:
        raise Failure("the program ended by SIGHUP ended with exit code {}".format(code))
    check_battery(folder)
    check_log(log_lines(folder), [])

    # Started by nohup, which has it ignore SIGHUP, it keeps running.
    def drive_ignoring(process, window):
        drawing_surface(window)
        process.send_signal(signal.SIGHUP)
        time.sleep(SETTLE_SECONDS)
        choose_menu_item(window, 1, 0)
        wait_for("the About box after SIGHUP under nohup", lambda: find_window("^About Vemlo v1$"),
                 process=process)
        process.send_signal(signal.SIGTERM)

    code = run_program(folder, drive_ignoring, launcher=["nohup"])
    if code != 0:
        raise Failure("the program started by nohup ended with exit code {}".format(code))


def run_until_display_lost(folder, rom_path, before_loss=lambda: None):
    """Plays the game on an X server of its own, calls before_loss() and kills
    the server under the running game. Checks that the program then ends as
    GDK would end it: exit code 1, within TIMEOUT, after one line about it on
    standard error."""
    output = os.path.join(folder, "stderr.txt")
    with contextlib.suppress(FileNotFoundError):
        os.remove(output)  # the earlier runs' were found quiet
    with own_display() as server:
        def drive(process, window):
            play_game(window, rom_path, process)
            before_loss()
            server.kill()
            server.wait(timeout=TIMEOUT)

        code = run_program(folder, drive)
    if code != 1:
        raise Failure("the program that lost its display ended with exit code {}".format(code))
    if open(output, errors="replace").read().count(DISPLAY_LOST_LINE) != 1:
        raise Failure("the program that lost its display did not say so once on standard error")


def check_lost_display(folder, rom_path):
    """The X server going away under the running game saves the game before
    the program ends; a save that fails then is logged, and its warning box,
    which cannot be shown any more, holds nothing up."""
    battery = os.path.join(folder, BATTERY_FILE)
    os.remove(battery)
    run_until_display_lost(folder, rom_path)
    check_battery(folder)
    if glob.glob(glob.escape(battery) + "*.tmp"):
        raise Failure("the save made as the display was lost left its temporary file behind")

    os.remove(battery)
    run_until_display_lost(folder, rom_path, lambda: os.makedirs(os.path.join(battery, "in-the-way")))
    last = log_lines(folder)[-1]
    if last != "[WARNING] [GameBoyWindows::CleanUp] Unable to save the battery RAM":
        raise Failure("the log does not end with the failed save's warning: " + last)


def run_session(session, program_path, report_names):
    """Runs session(program, top, folder) in a fresh temporary folder top,
    with folder = top/UNICODE_FOLDER. On a failure prints the files of the
    folder named in report_names. Returns the exit code of the test."""
    top = tempfile.mkdtemp(prefix="vemlo-e2e-")
    folder = os.path.join(top, UNICODE_FOLDER)
    os.mkdir(folder)
    try:
        session(os.path.abspath(program_path), top, folder)
    except (Failure, OSError, subprocess.SubprocessError) as error:
        print("end-to-end test failed: {}".format(error), file=sys.stderr)
        for name in report_names:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                print("---- " + name, file=sys.stderr)
                print(open(path, errors="replace").read(), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("end-to-end test passed")
    return 0


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] and sys.argv[2] not in PARTS:
        print(__doc__, file=sys.stderr)
        return 2
    parts = [PARTS[sys.argv[2]]] if len(sys.argv) == 3 else PARTS.values()
    return max(run_session(part, sys.argv[1], ["emulation_log.txt", "stderr.txt"]) for part in parts)


if __name__ == "__main__":
    sys.exit(main())
