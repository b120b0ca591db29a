#!/usr/bin/env python3
"""End-to-end tests of the real editor: Xvfb, openbox, and xdotool as the player's hands.

Usage: e2e.py PATH_TO_MORVELLA [TEST_NAME ...]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

MONEY = 400021
SIZE = 400025


def make_save(path, money):
    data = bytearray((i * 7 + i // 251) & 0xFF for i in range(SIZE))
    data[MONEY:MONEY + 4] = struct.pack("<i", money)
    with open(path, "wb") as f:
        f.write(data)
    return bytes(data)


class Desktop:
    """A private X display with a window manager, and a private home for the editor."""

    SCREEN = "1024x768x24"

    def __init__(self, program):
        self.program = program
        self.base = tempfile.mkdtemp(prefix="morvella-e2e-")
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.home)
        self.runtime = os.path.join(self.base, "runtime")
        os.mkdir(self.runtime, 0o700)
        # Now and then a fresh Xvfb refuses its first clients or goes away; the display and the
        # window manager get a few tries before the test gives up.
        self.xvfb = self.wm = None
        for attempt in range(5):
            if self._start_display():
                return
            print(f"display attempt {attempt + 1} failed:", self.log(), file=sys.stderr)
            self._stop()
            time.sleep(1)
        raise AssertionError("no X display with a window manager: " + self.log())

    def _start_display(self):
        self.xvfb_log = open(os.path.join(self.base, "xvfb.log"), "w")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", self.SCREEN, "-nolisten", "tcp"],
            pass_fds=[write], stdout=self.xvfb_log, stderr=self.xvfb_log)
        os.close(write)
        display = os.read(read, 64).decode().strip()
        os.close(read)
        if not display.isdigit():
            return False
        self.env = dict(os.environ, DISPLAY=":" + display, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_RUNTIME_DIR=self.runtime, LC_ALL="C.UTF-8")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=self.xvfb_log, stderr=self.xvfb_log)
        try:
            self.wait(lambda: self.wm.poll() is not None or "window id" in
                      self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), "the window manager")
        except AssertionError:
            return False
        return self.wm.poll() is None

    def log(self):
        try:
            with open(os.path.join(self.base, "xvfb.log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def _stop(self):
        for p in (self.wm, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def close(self):
        self._stop()
        shutil.rmtree(self.base, ignore_errors=True)

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30).stdout

    def xdo(self, *args):
        return self.run("xdotool", *args)

    @staticmethod
    def wait(predicate, what, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError("timed out waiting for " + what)

    def start(self, *args, cwd=None):
        return subprocess.Popen([self.program, *args], env=self.env, cwd=cwd or self.home,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows(self, pid, name=None):
        args = ["search", "--all", "--onlyvisible", "--pid", str(pid)]
        if name:
            args += ["--name", name]
        return [w for w in self.xdo(*args).split() if w]

    def window(self, pid, name):
        return self.wait(lambda: (self.windows(pid, name) or [None])[0], "window " + name)

    def title(self, wid):
        return self.xdo("getwindowname", wid).strip()

    def keys(self, *keys):
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(0.15)

    def type(self, text):
        self.xdo("type", "--delay", "30", text)
        time.sleep(0.2)

    def activate(self, wid):
        self.xdo("windowactivate", "--sync", wid)
        time.sleep(0.3)

    def click(self, wid, x, y):
        """Clicks at a point of the window's client area."""
        left, top, _, _ = self.client(wid)
        self.xdo("mousemove", "--sync", str(left + x), str(top + y))
        self.xdo("click", "1")
        time.sleep(0.3)

    def client(self, wid):
        info = self.run("xwininfo", "-id", wid)
        field = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            field[key] = value.strip()
        return (int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"]),
                int(field["Width"]), int(field["Height"]))

    def other_window(self, pid, main, what):
        """The program's one window besides its main window: a dialog or a message."""
        return self.wait(lambda: [w for w in self.windows(pid) if w != main], what)[0]

    def open_save(self, pid, main, path):
        """Opens a save the way a player does: "ファイル読み込み", the name typed, Return."""
        self.activate(main)
        self.keys("space")                              # the focus starts on "ファイル読み込み"
        self.activate(self.other_window(pid, main, "the open dialog"))
        self.type(path)
        self.keys("Return")
        self.wait(lambda: self.windows(pid) == [main], "the open dialog to close")
        self.activate(main)

    def answer(self, pid, main, what):
        """Answers the message that appears with its default button; returns its title."""
        box = self.other_window(pid, main, what)
        title = self.title(box)
        self.activate(box)
        self.keys("Return")
        self.wait(lambda: self.windows(pid) == [main], what + " to close")
        return title

    def outer(self, wid):
        """The window's outer bounds, frame included: left, top, width, height."""
        x, y, w, h = self.client(wid)
        extents = self.run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").split("=")[-1]
        left, right, top, bottom = (int(v) for v in extents.replace(" ", "").split(","))
        return (x - left, y - top, w + left + right, h + top + bottom)


def test_edit_and_write(d):
    save = os.path.join(d.home, "SAVE1.H01")
    before = make_save(save, 12345)
    with open(os.path.join(d.home, "SAVE1.BAK"), "wb") as f:
        f.write(b"an older backup")
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.open_save(editor.pid, main, save)
    d.keys("shift+Tab", "ctrl+a")                     # into the money box
    d.type("4321")
    d.keys("Tab", "Tab", "Tab", "space")               # leave it, on to "ファイル書き込み"
    title = d.answer(editor.pid, main, "the result message")
    assert title == "morvella", title                  # the title comes from the program file
    expected = bytearray(before)
    expected[MONEY:MONEY + 4] = struct.pack("<i", 4321)
    with open(save, "rb") as f:
        assert f.read() == bytes(expected), "the save does not hold exactly the new money"
    with open(os.path.join(d.home, "SAVE1.BAK"), "rb") as f:
        assert f.read() == before, "the backup is not the save as it was"
    files = sorted(n for n in os.listdir(d.home) if not os.path.isdir(os.path.join(d.home, n)))
    assert files == ["SAVE1.BAK", "SAVE1.H01"], files
    editor.kill()
    editor.wait()


def test_mouse_write_of_no_number(d):
    """Typing text that is no number and clicking the write button: the error, no click, the
    button comes up; clicking again: the backup, the error again, and the save untouched."""
    save = os.path.join(d.home, "SAVE1.H01")
    before = make_save(save, 12345)
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.open_save(editor.pid, main, save)
    edit, write = (16 + 16 + 112 + 60, 8 + 24 + 40 + 11), (32 + 140, 256 + 12)  # Edit1, Button3
    d.click(main, *edit)
    d.keys("ctrl+a")
    d.type("12a")
    for attempt in range(2):
        d.click(main, *write)
        d.answer(editor.pid, main, "the error")
        assert os.path.exists(os.path.join(d.home, "SAVE1.BAK")) == (attempt == 1)
    with open(save, "rb") as f:
        assert f.read() == before
    d.click(main, *edit)
    d.keys("ctrl+a")
    d.type("777")
    d.click(main, *write)
    d.answer(editor.pid, main, "the result")
    with open(save, "rb") as f:
        assert struct.unpack("<i", f.read()[MONEY:MONEY + 4])[0] == 777
    editor.kill()
    editor.wait()


def test_starts_with_caption(d):
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    assert d.title(main) == "Morvella"
    assert d.client(main)[2:] == (347, 433), d.client(main)
    editor.kill()
    editor.wait()


def test_about_box_is_modal(d):
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.activate(main)
    d.keys("Tab", "Tab", "space")                      # past the disabled buttons to "Ａｂｏｕｔ．．．"
    about = d.other_window(editor.pid, main, "the About box")
    assert d.title(about) == "About...", d.title(about)
    d.click(main, 32 + 140, 376 + 12)                  # "終了" in the main window: no answer
    time.sleep(0.5)
    assert sorted(d.windows(editor.pid)) == sorted([main, about]), "the main window took input"
    d.activate(about)
    d.keys("Escape")                                   # no cancel button: Esc does nothing
    time.sleep(0.5)
    assert about in d.windows(editor.pid), "Esc closed the About box"
    d.xdo("windowmove", "--sync", about, "40", "30")
    time.sleep(0.3)
    where = d.outer(about)
    d.activate(about)
    d.keys("space")                                    # the focus is on "OK"
    d.wait(lambda: d.windows(editor.pid) == [main], "the About box to close")
    d.activate(main)
    d.keys("space")                                    # the focus is back on "Ａｂｏｕｔ．．．"
    again = d.other_window(editor.pid, main, "the About box again")
    time.sleep(0.5)
    assert d.title(again) == "About..." and d.outer(again) == where, (d.outer(again), where)
    editor.kill()
    editor.wait()


def test_second_copy_refused(d):
    first = d.start()
    main = d.window(first.pid, "^Morvella$")
    second = d.start()
    box = d.window(second.pid, "^morvella$")
    geometry = d.outer(box)
    assert d.windows(second.pid) == [box] and geometry[3] < 300, (d.windows(second.pid), box, geometry)
    d.activate(box)
    d.keys("Return")
    assert second.wait(20) == 0
    assert first.poll() is None and d.windows(first.pid, "^Morvella$") == [main]
    first.kill()
    first.wait()
    third = d.start()                                   # a killed copy leaves nothing behind
    d.window(third.pid, "^Morvella$")
    time.sleep(0.5)
    assert third.poll() is None and len(d.windows(third.pid)) == 1
    third.kill()
    third.wait()


def test_placement_round_trip(d):
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    time.sleep(0.5)
    d.xdo("windowsize", "--sync", main, "420", "500")
    d.xdo("windowmove", "--sync", main, "120", "60")
    time.sleep(0.5)
    before = d.outer(main)
    d.activate(main)
    d.keys("Tab", "Tab", "Tab")                        # past the disabled buttons on to "終了"
    d.keys("space")
    box = d.other_window(editor.pid, main, "the question")
    assert d.title(box) == "終了", d.title(box)
    d.activate(box)
    d.keys("Return")                                   # "はい" is the default
    assert editor.wait(20) == 0
    again = d.start()
    main = d.window(again.pid, "^Morvella$")
    time.sleep(1.0)
    after = d.outer(main)
    assert after == before, (before, after)
    again.kill()
    again.wait()


def test_fifty_copies_at_once(d):
    t0 = time.time()
    copies = [d.start() for _ in range(50)]
    pids = {c.pid for c in copies}

    def windows_by_pid():
        found = {}
        for wid in d.xdo("search", "--onlyvisible", "--name", ".").split():
            pid = d.xdo("getwindowpid", wid).strip()
            if pid.isdigit() and int(pid) in pids:
                found.setdefault(int(pid), []).append(wid)
        return found

    shown = d.wait(lambda: (lambda w: w if len(w) == 50 else None)(windows_by_pid()),
                   "a window from every copy", timeout=400)
    print("windows after", round(time.time() - t0, 1), "s")
    running = [c for c in copies if d.outer(shown[c.pid][0])[3] > 300]
    assert len(running) == 1, f"{len(running)} copies opened a main window"
    for c in copies:
        if c is running[0]:
            continue
        (box,) = shown[c.pid]
        d.xdo("windowactivate", "--sync", box)
        d.xdo("key", "--clearmodifiers", "Return")
        assert c.wait(20) == 0, "a refused copy did not end with code 0"
    print("answered after", round(time.time() - t0, 1), "s")
    assert running[0].poll() is None
    running[0].kill()
    running[0].wait()
    after = d.start()
    main = d.window(after.pid, "^Morvella$")
    assert d.outer(main)[3] > 300, "the copy after the killed one did not run"
    after.kill()
    after.wait()


TESTS = [test_starts_with_caption, test_edit_and_write, test_mouse_write_of_no_number, test_about_box_is_modal,
         test_second_copy_refused, test_placement_round_trip, test_fifty_copies_at_once]


def main():
    program = os.path.abspath(sys.argv[1])
    chosen = [t for t in TESTS if len(sys.argv) < 3 or t.__name__ in sys.argv[2:]]
    passed = failed = 0
    for test in chosen:
        d = Desktop(program)
        try:
            test(d)
            passed += 1
            print("PASS", test.__name__)
        except Exception as e:  # report and go on with the next test
            failed += 1
            print("FAIL", test.__name__, repr(e))
        finally:
            d.close()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
