#!/usr/bin/env python3
"""End-to-end check of the Windows package: the zip unpacked into a fresh folder, morvella.exe
started from there under Wine (no WINEPATH: only what the zip holds and what Windows has) on a
private Xvfb display with openbox, and xdotool as the player's hands. Wine runs as a Japanese
Windows would: the ja_JP locale (code page 932), and the MS Gothic faces present (the IPA
fonts under those names).

Usage: wine_e2e.py PACKAGE.zip [TEST_NAME ...]   runs the named tests, or all of them
       wine_e2e.py --list                        names every test, one a line

Every function here whose name starts with "test_" is a test; each has its own display, Wine
prefix and unpacked package. Screenshots go to the folder wine-shots beside the zip (or
$MORVELLA_WINE_SHOTS), one PNG per step, for a person to look at.
"""
import os
import re
import shutil
import subprocess
import sys
import time
import unicodedata
import zipfile

# The harness imports the Linux one and the save facts from the source tree: it leaves no
# compiled copies there.
sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "support"))
import e2e  # noqa: E402  (the Linux harness: the display, the window manager, the hands)
import runner  # noqa: E402  (the loop both end-to-end suites run)
from savefacts import ALREADY_RUNNING, EXIT_QUESTION, MONEY_OFFSET, WRITTEN, make_save, money_of  # noqa: E402

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
STORE_KEY = r"HKLM\SOFTWARE\VOQ\MORVEL_E\UNIT1"
# What a Japanese Windows has and Wine has not: the faces the windows are designed with.
FACES = {"ＭＳ Ｐゴシック": "IPAPGothic", "ＭＳ ゴシック": "IPAGothic", "MS PGothic": "IPAPGothic",
         "MS Gothic": "IPAGothic"}
PACKAGE = None
SHOTS = None


class WineDesktop(e2e.Desktop):
    """The Linux harness's desktop, with a Wine prefix of its own made on it and the package
    unpacked into a fresh folder. start() runs morvella.exe from there."""

    def __init__(self, test_name, english=False, keep_fonts=True):
        """keep_fonts False: the package's fonts folder moved into the folder the program is
        started from, where a program that took its fonts from the current folder would find
        them."""
        super().__init__(WINE)
        self.test_name = test_name
        try:
            self.folder = os.path.join(self.base, "unpacked")
            with zipfile.ZipFile(PACKAGE) as z:
                z.extractall(self.folder)
            tops = os.listdir(self.folder)
            assert len(tops) == 1, f"the zip holds {tops} at its top, not one folder"
            self.exe_dir = os.path.join(self.folder, tops[0])
            self.exe = os.path.join(self.exe_dir, "morvella.exe")
            assert os.path.isfile(self.exe), "no morvella.exe at the top of the package's folder"
            self.cwd = self.exe_dir
            if not keep_fonts:
                self.cwd = os.path.join(self.base, "current")
                os.makedirs(self.cwd)
                shutil.move(os.path.join(self.exe_dir, "fonts"), os.path.join(self.cwd, "fonts"))
            self.prefix = os.path.join(self.base, "prefix")
            self.env.pop("WINEPATH", None)
            self.env.update(WINEPREFIX=self.prefix, WINEARCH="win64", WINEDLLOVERRIDES="mscoree,mshtml=",
                            WINEDEBUG="-all,err+module", LC_ALL="en_US.UTF-8" if english else "ja_JP.UTF-8",
                            LOCPATH=compiled_locale(self.base, "en_US" if english else "ja_JP"))
            if english:
                # A Windows outside Japan without its optional Japanese fonts: Wine lists the
                # system's fonts from fontconfig, here told of the DejaVu faces only.
                self.env["FONTCONFIG_FILE"] = latin_fonts_only(self.base)
            # Made on this display, so that Wine's desktop process (explorer.exe) draws on it.
            boot = self._spawn([WINE, "wineboot", "--init"], stdout=self.xvfb_log, stderr=self.xvfb_log)
            assert boot.wait(120) == 0, "wineboot failed: " + self.log()
            self.reg("add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0")
            for face, font in FACES.items() if not english else ():
                self.reg("add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", face, "/d", font)
            self.save_dir = os.path.join(self.prefix, "drive_c", "Morvella")
            os.makedirs(self.save_dir)
            self.shot_number = 0
        except BaseException:
            self.close()
            raise

    def reg(self, *args):
        """Wine's reg.exe in the prefix ("add" overwrites without asking); what it printed, or
        None when it failed."""
        force = ["/f"] if args[0] == "add" else []
        ran = subprocess.run([WINE, "reg", *args, *force], env=self.env, capture_output=True, timeout=60)
        return ran.stdout.decode("cp932", errors="replace") if ran.returncode == 0 else None

    def start(self, *args, **kwargs):
        return super().start(self.exe, *args, cwd=self.cwd, **kwargs)

    def window(self, pid, title):
        """The program's window titled exactly title (xdotool's search ignores case, and a
        message titled "morvella" is not the main window "Morvella"); fails as soon as the
        program has ended without one (a DLL missing from the package ends it at once)."""
        (p,) = [p for p in self.started if p.pid == pid]

        def found():
            return [w for w in self.windows(pid) if self.title(w) == title] or p.poll() is not None

        try:
            self.wait(found, f"a window titled {title!r}")
        except AssertionError as e:
            shown = [self.title(w) for w in self.windows(pid)]
            raise AssertionError(f"{e}; the program shows {shown}; {self.editor_report(pid)}") from None
        windows = [w for w in self.windows(pid) if self.title(w) == title]
        if not windows:
            raise AssertionError(f"no window titled {title!r}: {self.editor_report(pid)}")
        return windows[0]

    def strays(self):
        """The processes a started program forked and left running: found below it, or by its
        session. Wine's own (its server, services, desktop and device host) run in sessions of
        their own, apart from any editor, and are the prefix's."""
        table = e2e.processes()
        started = {p.pid: p for p in self.started}
        found = []
        for pid in e2e.descendants(table, os.getpid()):
            if pid in started or table[pid][2].startswith("Z "):
                continue
            origin, up = None, table[pid][0]
            while origin is None and up in table and up != os.getpid():
                origin, up = started.get(up), table[up][0]
            origin = origin or started.get(table[pid][1])
            if origin:
                found.append(f"{pid} ({table[pid][2]}), left by {origin.pid}: {' '.join(origin.args)}")
        return found

    def close(self):
        if getattr(self, "prefix", None) and os.path.isdir(self.prefix):
            subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True, timeout=60)
        super().close()

    def shoot(self, what):
        """The whole screen as a PNG, for a person to look at; returns its path."""
        os.makedirs(SHOTS, exist_ok=True)
        self.shot_number += 1
        path = os.path.join(SHOTS, f"{self.test_name}-{self.shot_number}-{what}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60)
        print("screenshot:", path)
        return path

    def says(self, wid, text):
        """The text of the message box wid, as it copies itself on Ctrl+C (Wine hands Windows'
        clipboard on to the X display's); fails unless it holds text."""
        # xclip stays in the background to serve what it took until another program takes the
        # clipboard: it must not hold the pipes run() would read to their end.
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.activate(wid)
        self.keys("ctrl+c")
        said = [""]
        try:
            self.wait(lambda: said.append(self.run("xclip", "-selection", "clipboard", "-o")) or text in said[-1],
                      text, timeout=10)
        except AssertionError:
            raise AssertionError(f"the message said {said[-1]!r}, not {text!r}") from None
        return said[-1]

    def windows_path(self, path):
        """The name Windows programs in the prefix give path."""
        return "C:\\" + os.path.relpath(path, os.path.join(self.prefix, "drive_c")).replace("/", "\\")

    def type(self, text):
        """Types text; each backslash as the key itself, which Wine reads as one (what xdotool
        types for the character reaches a Windows program as something else)."""
        for i, part in enumerate(text.split("\\")):
            if i:
                self.keys("backslash")
            if part:
                super().type(part)

    def status_bar(self, main):
        """The status bar's text, read off the screen: Wine has no accessibility bridge, and a
        label copies nothing. The bottom line of the main window, enlarged, read by tesseract
        with only the characters of a Windows path; the ¥ a Japanese face draws for the
        backslash is read as the backslash, and O, in a name of digits, as 0."""
        left, top, width, height = self.client(main)
        path = self.shoot("status-bar")
        line = os.path.join(self.base, "status-bar.png")
        subprocess.run(["convert", path, "-crop", f"{width}x24+{left}+{top + height - 24}", "-filter", "Lanczos",
                        "-resize", "400%", line], check=True, timeout=60)
        letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:._-¥\\/"
        read = subprocess.run(["tesseract", line, "-", "--psm", "7", "-c", "tessedit_char_whitelist=" + letters],
                              capture_output=True, text=True, timeout=60).stdout.strip()
        return re.sub(r"(?<=[.H0-9])O|O(?=[0-9])", "0", read.replace("¥", "\\"))

    def stored_placement(self):
        """The main window's placement as the registry holds it."""
        listing = self.reg("query", STORE_KEY) or ""
        return {name: int.from_bytes(int(value, 16).to_bytes(4, "little"), "little", signed=True)
                for name, value in re.findall(r"(\w+)\s+REG_DWORD\s+0x([0-9a-fA-F]+)", listing)}


def compiled_locale(base, name):
    """A UTF-8 locale (ja_JP: Wine's Japanese user locale and code page 932) compiled into base
    (glibc reads it through LOCPATH), so that the machine's locales stay as they are."""
    out = os.path.join(base, "locale")
    os.mkdir(out)
    subprocess.run(["localedef", "-i", name, "-f", "UTF-8", os.path.join(out, name + ".UTF-8")],
                   check=True, capture_output=True, timeout=120)
    return out


def latin_fonts_only(base):
    """A fontconfig configuration that knows the DejaVu faces and no Japanese one."""
    path = os.path.join(base, "fonts.conf")
    with open(path, "w") as f:
        f.write("<?xml version='1.0'?><fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                f"<cachedir>{os.path.join(base, 'fontconfig-cache')}</cachedir></fontconfig>\n")
    return path


def changed_offsets(before, after):
    return [i for i in range(min(len(before), len(after))) if before[i] != after[i]]


def test_edit_and_write(d):
    """A save opened through the open dialog, a new amount typed and written: the save differs
    from before in the money's four bytes only, and the .BAK beside it, an older one before, is
    the save as it was."""
    save = os.path.join(d.save_dir, "SAVE1.H01")
    before = make_save(save, 12345)
    with open(os.path.join(d.save_dir, "SAVE1.BAK"), "wb") as f:
        f.write(b"an older backup")
    editor = d.start()
    main = d.window(editor.pid, "Morvella")
    d.activate(main)
    d.shoot("main-window")
    d.keys("space")                                    # the focus starts on "ファイル読み込み"
    dialog = d.other_window(editor.pid, main, "the open dialog")
    d.activate(dialog)
    d.shoot("open-dialog")
    d.type(d.windows_path(save))
    d.shoot("name-typed")
    d.keys("Return")
    d.wait(lambda: d.windows(editor.pid) == [main], "the open dialog to close")
    d.activate(main)
    d.shoot("loaded")
    d.keys("shift+Tab", "ctrl+a")                     # into the money box
    d.type("4321")
    d.keys("Tab", "Tab", "Tab", "space")               # leave it, on to "ファイル書き込み"
    box = d.other_window(editor.pid, main, "the result message")
    d.shoot("result")
    d.says(box, WRITTEN)
    assert d.title(box) == "morvella", d.title(box)
    d.answer(editor.pid, main, "the result message")
    with open(save, "rb") as f:
        after = f.read()
    assert len(after) == len(before), f"the save is {len(after)} bytes long, not {len(before)}"
    changed = changed_offsets(before, after)
    assert all(MONEY_OFFSET <= i < MONEY_OFFSET + 4 for i in changed), f"bytes changed outside the money: {changed[:10]}"
    assert money_of(after) == 4321, money_of(after)
    with open(os.path.join(d.save_dir, "SAVE1.BAK"), "rb") as f:
        assert f.read() == before, "the backup is not the save as it was"
    files = sorted(os.listdir(d.save_dir))
    assert files == ["SAVE1.BAK", "SAVE1.H01"], files
    d.end(editor)


def test_open_dialog_lists_saves(d):
    """The system's open dialog, in a folder holding two saves spelt in either case and a text
    file, lists the two saves and nothing else (a filter with brackets lists nothing there), and
    the save chosen in it loads, the status bar showing its name as Windows spells it."""
    make_save(os.path.join(d.save_dir, "SAVE1.H01"), 12345)
    make_save(os.path.join(d.save_dir, "lower.h02"), 1)
    with open(os.path.join(d.save_dir, "notes.txt"), "w") as f:
        f.write("not a save")
    editor = d.start()
    main = d.window(editor.pid, "Morvella")
    d.activate(main)
    d.keys("space")
    dialog = d.other_window(editor.pid, main, "the open dialog")
    d.activate(dialog)
    d.type(d.windows_path(d.save_dir))
    d.keys("Return")                                   # a folder's name goes to the folder
    time.sleep(1.5)
    d.shoot("folder-listed")
    # Wine's dialog (the system's on Windows) reads out nothing: each row of its list is clicked
    # in turn, and the name field, which takes the name of the entry selected, read.
    _, _, _, height = d.client(dialog)
    listed = []
    for row in range(5):
        d.click(dialog, 220, 48 + 16 * row)
        d.click(dialog, 377, height - 43)
        d.keys("End", "shift+Home", "ctrl+c")
        time.sleep(0.3)
        name = d.run("xclip", "-selection", "clipboard", "-o")
        if name not in listed and name != d.windows_path(d.save_dir):
            listed.append(name)
    assert sorted(listed, key=str.lower) == ["lower.h02", "SAVE1.H01"], f"the dialog lists {listed}"
    d.click(dialog, 220, 48 + 16 * listed.index("SAVE1.H01"))
    d.keys("Return")
    d.wait(lambda: d.windows(editor.pid) == [main], "the open dialog to close")
    time.sleep(1.0)
    # The name chosen, as the system spells it (the backslash drawn as ¥ by a Japanese face).
    shown = d.status_bar(main)
    assert shown == d.windows_path(os.path.join(d.save_dir, "SAVE1.H01")), f"the status bar reads {shown!r}"
    d.end(editor)


def test_second_copy_told(d):
    """A second copy started while the first runs says so in its message box and ends when it
    is answered; the first runs on."""
    first = d.start()
    main = d.window(first.pid, "Morvella")
    second = d.start()
    box = d.window(second.pid, "morvella")
    d.shoot("second-copy")
    d.says(box, ALREADY_RUNNING)
    assert d.windows(second.pid) == [box] and d.outer(box)[3] < 300, (d.windows(second.pid), d.outer(box))
    d.activate(box)
    d.keys("Return")
    assert second.wait(20) == 0, f"the second copy ended with {second.returncode}"
    assert first.poll() is None and d.windows(first.pid) == [main], "the first copy ended or changed its windows"
    d.end(first)


def hold_guard_name(d, kind):
    """Another program holding "AppMutex" as an object of a kind (tests/wine/hold_name.cpp, built
    beside the zip), started from the package's folder, where its runtime DLLs lie; returns it
    once it holds the name."""
    built = os.path.join(os.path.dirname(PACKAGE), "tests", "hold_name.exe")
    assert os.path.isfile(built), f"no {built}: build the target hold_name"
    helper = os.path.join(d.exe_dir, "hold_name.exe")
    shutil.copy(built, helper)
    holder = e2e.Desktop.start(d, helper, kind, "AppMutex", cwd=d.exe_dir)

    def held():
        with open(holder.output) as f:
            return "held" in f.read() or holder.poll() is not None

    d.wait(held, f"a {kind} named AppMutex")
    assert holder.poll() is None, f"the {kind} could not be made: {open(holder.output).read()}"
    return holder


def test_guard_name_taken_by_an_event(d):
    """A generic name another program holds as an event: the editor cannot make its mutex, and
    runs unguarded, its main window shown and no message."""
    holder = hold_guard_name(d, "event")
    editor = d.start()
    main = d.window(editor.pid, "Morvella")
    d.holds(lambda: d.windows(editor.pid) == [main], "the editor shows something besides its main window")
    d.shoot("running-unguarded")
    d.end(editor)
    d.end(holder)


def test_guard_refused_for_access(d):
    """The mutex held with an access list that shuts this user out, as a copy started with
    administrator rights holds it for a normal one (Wine runs everything as an administrator,
    so the access list stands in for the elevation): the editor says a copy runs and ends with
    0, showing no main window."""
    holder = hold_guard_name(d, "refusing-mutex")
    editor = d.start()
    box = d.window(editor.pid, "morvella")
    d.shoot("refused-for-access")
    d.says(box, ALREADY_RUNNING)
    assert d.windows(editor.pid) == [box], d.windows(editor.pid)
    d.activate(box)
    d.keys("Return")
    assert editor.wait(20) == 0, f"the editor ended with {editor.returncode}"
    d.end(holder)


def test_placement_round_trip(d):
    """The window moved and resized, the editor closed as a player closes it: the registry holds
    where it was, and the editor started again opens there."""
    editor = d.start()
    main = d.window(editor.pid, "Morvella")
    time.sleep(1.0)
    d.xdo("windowsize", "--sync", main, "420", "500")
    d.xdo("windowmove", "--sync", main, "120", "60")
    put = (120, 60, 420, 500)
    d.wait(lambda: d.client(main) == put, f"the window at {put}, not {d.client(main)}", timeout=10)
    time.sleep(1.0)
    placed = d.outer(main)
    d.activate(main)
    d.keys("Tab", "Tab", "Tab", "space")               # past the disabled buttons on to "終了"
    question = d.other_window(editor.pid, main, "the question")
    assert d.title(question) == "終了", d.title(question)
    d.says(question, EXIT_QUESTION)
    d.activate(question)
    d.keys("Return")                                   # "はい" is the default
    assert editor.wait(20) == 0, f"the editor ended with {editor.returncode}"
    # Windows' idea of the frame around the client area is Wine's, not openbox's: the stored
    # rectangle holds the client area with a frame of some pixels at most on each side.
    stored = d.stored_placement()
    rect = tuple(stored.get(name) for name in ("Left", "Top", "Width", "Height"))
    assert None not in rect, f"the registry holds {stored}"
    left, top, width, height = rect
    frame = (put[0] - left, put[1] - top, left + width - put[0] - put[2], top + height - put[1] - put[3])
    assert all(0 <= side <= 40 for side in frame), f"the registry holds {stored}, the client area was at {put}"
    again = d.start()
    main = d.window(again.pid, "Morvella")
    d.wait(lambda: d.outer(main) == placed, f"the window back at {placed}, not {d.outer(main)}", timeout=10)
    d.holds(lambda: d.client(main) == put, f"the window reopened at {d.client(main)}, not {put}")
    d.shoot("reopened")
    d.end(again)


def test_gui_program_with_icon(d):
    """morvella.exe is a GUI program, which Windows starts without a console window (Wine shows
    none either way), and carries the icon Explorer shows, from 16 to 256 pixels."""
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", d.exe], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    assert re.search(r"^Subsystem\s+00000002\s", headers, re.M), "morvella.exe is not a GUI program"
    icons = subprocess.run(["wrestool", "-x", "--raw", "--type=group_icon", d.exe], capture_output=True, check=True,
                           timeout=60).stdout
    # A group icon: a 6-byte header, then 14 bytes for each image, width and height first (0 for 256).
    count = int.from_bytes(icons[4:6], "little") if len(icons) >= 6 else 0
    sizes = sorted(icons[6 + 14 * i] or 256 for i in range(count))
    assert sizes == [16, 24, 32, 48, 64, 128, 256], f"the program's icon has the sizes {sizes}"


def main_window_pixels(d, what):
    """The main window's client area as the screen shows it, and a screenshot of it."""
    editor = d.start()
    main = d.window(editor.pid, "Morvella")
    d.activate(main)
    time.sleep(1.0)
    left, top, width, height = d.client(main)
    path = d.shoot(what)
    crop = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{left}+{top}", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True, timeout=60).stdout
    d.end(editor)
    return crop


def test_japanese_without_japanese_fonts(d):
    """In an English Windows with no Japanese face, the window draws its Japanese texts in the
    IPA face the package carries: without the package's fonts folder beside the program the
    same window looks otherwise (boxes), even started from a folder holding those fonts, which it
    never takes from there."""
    shown = main_window_pixels(d, "with-the-package-fonts")
    bare = WineDesktop(d.test_name + "-without", english=True, keep_fonts=False)
    try:
        bare.shot_number = d.shot_number
        without = main_window_pixels(bare, "without-the-package-fonts")
    finally:
        bare.close()
    assert len(shown) == len(without), "the main window has another size without the package's fonts"
    differ = sum(1 for a, b in zip(shown, without) if a != b)
    assert differ > 1000, f"the window looks the same with and without the package's fonts ({differ} bytes differ)"


test_japanese_without_japanese_fonts.english = True


def test_readme_and_licences(d):
    """README.txt: UTF-8 with a byte-order mark and CRLF, no line past 100 columns, the two
    halves each saying how to use it, go back to the .BAK and reset the placement; licenses/
    holds each text once, and every file README.txt names."""
    with zipfile.ZipFile(PACKAGE) as z:
        names = z.namelist()
        (readme,) = [n for n in names if n.endswith("/README.txt")]
        raw = z.read(readme)
        licences = {n: z.read(n) for n in names if "/licenses/" in n and not n.endswith("/")}
    assert raw.startswith(b"\xef\xbb\xbf"), "README.txt has no byte-order mark"
    text = raw[3:].decode("utf-8")
    assert "\n" not in text.replace("\r\n", ""), "README.txt has a line ending that is not CRLF"
    for line in text.split("\r\n"):
        columns = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)
        assert columns <= 100, f"a line of {columns} columns: {line!r}"
    japanese, english = text.split("Morvella save editor", 1)
    for half, needles in ((japanese, ["ファイル読み込み", "ファイル書き込み", "SAVE1.BAK", "元に戻す",
                                      "MORVEL_E を削除", "fonts"]),
                          (english, ["Using it", "SAVE1.BAK", "Going back", "Resetting the window placement",
                                     "delete the key MORVEL_E", "fonts"])):
        for needle in needles:
            assert needle in half, f"{needle!r} is missing from its half of README.txt"
    by_bytes = {}
    for name, data in licences.items():
        by_bytes.setdefault(data, []).append(os.path.basename(name))
    copies = [sorted(n) for n in by_bytes.values() if len(n) > 1]
    assert not copies, f"licenses/ holds the same text under several names: {copies}"
    held = {os.path.basename(n) for n in licences}
    named = set(re.findall(r"licenses/([\w.+-]+\.txt)", text))
    assert named <= held, f"README.txt names {sorted(named - held)}, which licenses/ lacks"
    assert "fonts-ipafont-gothic.txt" in held and "IPA Font License" in licences[
        [n for n in licences if n.endswith("/fonts-ipafont-gothic.txt")][0]].decode("utf-8", "replace")


TESTS = runner.tests_of(globals())


def start(package):
    global PACKAGE, SHOTS
    PACKAGE = package
    SHOTS = os.environ.get("MORVELLA_WINE_SHOTS") or os.path.join(os.path.dirname(PACKAGE), "wine-shots")
    shutil.rmtree(SHOTS, ignore_errors=True)


def main():
    return runner.main(TESTS, __doc__, zipfile.is_zipfile, "a zip", start=start,
                       desktop=lambda test, _: WineDesktop(test.__name__, english=getattr(test, "english", False)),
                       on_failure=lambda d: d.shoot("failed"), label="wine: ")


if __name__ == "__main__":
    sys.exit(main())
