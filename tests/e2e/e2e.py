#!/usr/bin/env python3
"""End-to-end tests of the real editor: Xvfb, openbox, and xdotool as the player's hands.

Usage: e2e.py PATH_TO_MORVELLA [TEST_NAME ...]   runs the named tests, or all of them
       e2e.py --list                             names every test, one a line

Every function here whose name starts with "test_" is a test; CMake registers each as a test
of its own, so tests may run side by side: each has its own display, session bus, home and
runtime folder.
"""
import ast
import ctypes
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import runner  # noqa: E402  (the loop both end-to-end suites run)
from runner import Overdue  # noqa: E402
from savefacts import (ALREADY_RUNNING, MONEY_OFFSET, NOT_AN_INTEGER, WRITE_ERROR, WRITTEN,  # noqa: E402,F401
                       make_save, money_of, with_money)

# How long a negative check watches for what must not happen: the time a loaded machine
# takes, at worst, to answer a key or a click with a window.
QUIET = 3

PR_SET_PDEATHSIG = 1
libc = ctypes.CDLL(None, use_errno=True)


def processes():
    """Every process now: pid -> (parent, session, state and command line)."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        comm = stat[stat.index("("):stat.rindex(")") + 1]
        state, parent, _, session = stat[stat.rindex(")") + 2:].split()[:4]
        table[int(name)] = (int(parent), int(session), f"{state} {command or comm}")
    return table


def descendants(table, pid):
    """The processes below pid in table, nearest first."""
    found, level = [], [pid]
    while level:
        level = [p for p, (parent, _, _) in table.items() if parent in level]
        found += level
    return found


def read_line(fd, what, timeout=30):
    """What a program writes to fd up to its first newline; waits for it at most timeout s."""
    data, deadline = b"", time.time() + timeout
    while not data.endswith(b"\n"):
        if not select.select([fd], [], [], max(0, deadline - time.time()))[0]:
            raise AssertionError(f"timed out waiting for {what}")
        chunk = os.read(fd, 256)
        if not chunk:
            raise AssertionError(f"no {what}: the pipe closed")
        data += chunk
    return data.decode().strip()


class Desktop:
    """A private X display with a window manager and a session bus, and a private home for
    the editor. Every program it starts runs in a session of its own, dies with the harness,
    and is killed with everything it left behind when the test ends."""

    SCREEN = "1024x768x24"

    def __init__(self, program):
        self.program = program
        self.base = tempfile.mkdtemp(prefix="morvella-e2e-")
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.home)
        self.runtime = os.path.join(self.base, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.started = []                                # what the test started: editors, test programs
        self.own = []                                    # the desktop's own programs: bus, display, manager
        self.xvfb = self.wm = None
        self.xvfb_log = open(os.path.join(self.base, "xvfb.log"), "w")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_RUNTIME_DIR=self.runtime, LC_ALL="C.UTF-8")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("DISPLAY", None)
        try:
            # Without a session bus, libdbus in every Qt program forks to launch one, and in a
            # program with threads that child can hang before it ever runs dbus-launch.
            bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                              stderr=self.xvfb_log)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout.fileno(), "the session bus's address")
            bus.stdout.close()
            # Now and then a fresh Xvfb refuses its first clients or goes away; the display and
            # the window manager get a few tries before the test gives up.
            for attempt in range(5):
                if self._start_display():
                    return
                print(f"display attempt {attempt + 1} failed:", self.log(), file=sys.stderr)
                for p in (self.wm, self.xvfb):
                    if p:
                        self._end(p, signal.SIGTERM)
                time.sleep(1)
            raise AssertionError("no X display with a window manager: " + self.log())
        except BaseException:
            self.close()
            raise

    def _spawn(self, args, env=None, own=True, file_size_limit=None, **popen):
        """Starts args in a session of its own, which dies with the harness."""
        harness = os.getpid()

        def child():
            libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
            if os.getppid() != harness:                 # the harness died before the line above
                os._exit(1)
            if file_size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        p = subprocess.Popen(args, env=env or self.env, start_new_session=True, preexec_fn=child, **popen)
        (self.own if own else self.started).append(p)
        return p

    def _start_display(self):
        read, write = os.pipe()
        self.xvfb = self._spawn(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", self.SCREEN, "-dpi", "96", "-nolisten", "tcp"],
            pass_fds=[write], stdout=self.xvfb_log, stderr=self.xvfb_log)
        os.close(write)
        # Xvfb writes the number and its newline apart, and ends when the newline finds the pipe
        # closed: the whole line is read before the pipe is.
        try:
            display = read_line(read, "Xvfb's display number")
        except AssertionError:
            return False
        finally:
            os.close(read)
        if not display.isdigit():
            return False
        self.env["DISPLAY"] = ":" + display
        self.wm = self._spawn(["openbox"], stdout=self.xvfb_log, stderr=self.xvfb_log)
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

    @staticmethod
    def _end(p, sig):
        """Sends sig to p's session while p runs, and SIGKILL if p does not end within 10 s.
        Once p has ended its pid may be another's, so what is left of its session is close()'s."""
        for s in (sig, signal.SIGKILL):
            if p.poll() is not None:
                return
            os.killpg(p.pid, s)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                pass

    def close(self):
        """Ends every program the test started, also after a failed check, then the desktop,
        then whatever any of them left behind."""
        for p in self.started:
            self._end(p, signal.SIGKILL)
        for p in reversed(self.own):
            self._end(p, signal.SIGTERM)
        # Orphans come back to the harness, a subreaper: kill and reap them until none is left.
        deadline = time.time() + 10
        while time.time() < deadline:
            table = processes()
            left = descendants(table, os.getpid())
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                if table[pid][0] == os.getpid():
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass
            time.sleep(0.1)
        else:
            print("still running after the test:", {pid: table[pid][2] for pid in left}, file=sys.stderr)
        self.xvfb_log.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def strays(self):
        """The processes that something the test started forked and left: an editor forks
        nothing. Found below a running editor, or, once orphaned and back at the harness, by
        the session they share with the editor. What the bus starts (the accessibility bus and
        its registry) is the bus's own."""
        table = processes()
        by_pid = {p.pid: p for p in self.started + self.own}
        found = []
        for pid in descendants(table, os.getpid()):
            if pid in by_pid:
                continue
            origin, up = None, table[pid][0]
            while origin is None and up in table and up != os.getpid():
                origin, up = by_pid.get(up), table[up][0]
            origin = origin or by_pid.get(table[pid][1])
            if origin in self.own:
                continue
            where = (f"left by {origin.pid}: {' '.join(origin.args)}" if origin
                     else f"in session {table[pid][1]}, which is no started program's")
            found.append(f"{pid} ({table[pid][2]}), {where}")
        return found

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30).stdout

    def xdo(self, *args):
        return self.run("xdotool", *args)

    @staticmethod
    def wait(predicate, what, timeout=20):
        deadline = time.time() + timeout
        try:
            while time.time() < deadline:
                value = predicate()
                if value:
                    return value
                time.sleep(0.1)
        except Overdue as e:
            raise Overdue(f"{e}, waiting for {what}") from None
        raise AssertionError("timed out waiting for " + what)

    @staticmethod
    def holds(predicate, what, seconds=QUIET):
        """Watches that predicate stays true for seconds; what names what must not happen."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if not predicate():
                raise AssertionError(what)
            time.sleep(0.1)

    def start(self, *args, program=None, env=None, cwd=None, file_size_limit=None):
        """Starts the editor (or another program) with args; what it prints is kept beside the
        display's log, for a window that never comes."""
        output = open(os.path.join(self.base, f"editor-{len(self.started)}.log"), "w")
        p = self._spawn([program or self.program, *args], env=env, own=False, file_size_limit=file_size_limit,
                        cwd=cwd or self.home, stdout=output, stderr=output)
        output.close()
        p.output = output.name
        return p

    def end(self, p):
        """Kills the program p and waits until it is gone. What it forked stays, for strays()."""
        p.kill()
        p.wait(20)

    def editor_report(self, pid, threads=True):
        """Whether the editor pid still runs, and the end of what it printed."""
        for p in self.started:
            if p.pid == pid:
                state = "still running" if p.poll() is None else f"exited with {p.returncode}"
                try:
                    with open(p.output, errors="replace") as f:
                        printed = f.read()[-2000:]
                except OSError:
                    printed = ""
                report = f"the editor {state}; it printed: {printed!r}"
                if p.poll() is None and threads:
                    report += self.hang_report(pid)
                return report
        return ""

    def hang_report(self, pid):
        """The windows of a running editor, visible or not, its child processes, and where each
        of its threads is."""
        windows = [f"{w} {self.title(w)!r}" for w in self.xdo("search", "--all", "--pid", str(pid)).split()]
        manager = "running" if self.wm.poll() is None else f"exited with {self.wm.returncode}"
        table = processes()
        children = [f"{c} ({table[c][2]})" for c in descendants(table, pid)]
        report = (f"; its windows: {windows}; its child processes: {children}; the window manager {manager}; "
                  f"the display's log: {self.log()!r}")
        if shutil.which("gdb"):
            try:
                stacks = subprocess.run(["gdb", "-q", "-batch", "-p", str(pid), "-ex", "thread apply all bt 30"],
                                        capture_output=True, text=True, timeout=60).stdout
            except subprocess.TimeoutExpired:
                stacks = "Thread stacks: gdb took longer than 60 s"
            report += "; its threads:\n" + "\n".join(line for line in stacks.splitlines() if line.startswith(("#", "Thread")))
        return report

    def speak(self):
        """Editors started from now on tell what they show over accessibility (AT-SPI), on the
        test's session bus, so that texts() can read it."""
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    def texts(self, pid):
        """The accessible names of what the program pid shows: window titles, the texts of
        labels, the captions of buttons."""
        def call(bus, name, path, method, *args):
            return self.run("gdbus", "call", *bus, "-d", name, "-o", path, "-m", method, *args)

        found = re.search(r"'([^']+)'", call(["--session"], "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"))
        if not found:
            return []
        a11y = ["-a", found.group(1)]
        dbus = ("org.freedesktop.DBus", "/org/freedesktop/DBus")
        texts, deadline = [], time.time() + 20
        for name in re.findall(r"'(:[0-9.]+)'", call(a11y, *dbus, "org.freedesktop.DBus.ListNames")):
            if f"uint32 {pid}," not in call(a11y, *dbus, "org.freedesktop.DBus.GetConnectionUnixProcessID", name):
                continue
            paths = ["/org/a11y/atspi/accessible/root"]
            while paths and time.time() < deadline:          # a tree that keeps growing ends too
                path = paths.pop(0)
                # gdbus quotes a string as Python does: '...', or "..." when it holds a '.
                texts += [ast.literal_eval(q) for q in re.findall(
                    r"""<('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")>""",
                    call(a11y, name, path, "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name"))]
                paths += re.findall(r"'(/org/a11y/atspi/accessible/[^']*)'",
                                    call(a11y, name, path, "org.a11y.atspi.Accessible.GetChildren"))
        return texts

    def says(self, pid, text):
        """Waits until the program pid shows text; fails with what it showed instead."""
        said = [[]]
        try:
            self.wait(lambda: said.append(self.texts(pid)) or text in said[-1], text)
        except AssertionError:
            raise AssertionError(f"the program said {said[-1]}, not {text}") from None
        return said[-1]

    def windows(self, pid, name=None):
        args = ["search", "--all", "--onlyvisible", "--pid", str(pid)]
        if name:
            args += ["--name", name]
        return [w for w in self.xdo(*args).split() if w]

    def window(self, pid, name):
        try:
            return self.wait(lambda: (self.windows(pid, name) or [None])[0], "window " + name)
        except AssertionError as e:
            raise AssertionError(f"{e}; {self.editor_report(pid)}") from None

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

    def pointer(self):
        """Where the pointer is on the screen."""
        field = dict(f.split("=", 1) for f in self.xdo("getmouselocation", "--shell").split() if "=" in f)
        return int(field.get("X", -1)), int(field.get("Y", -1))

    def point_at(self, x, y):
        """Puts the pointer at a point of the screen. xdotool's own --sync waits for the pointer
        to move, which it never does when it is there already: so it is asked only when not."""
        if self.pointer() != (x, y):
            self.xdo("mousemove", str(x), str(y))
            self.wait(lambda: self.pointer() == (x, y), f"the pointer at {x}, {y}", timeout=10)

    def click(self, wid, x, y):
        """Clicks at a point of the window's client area."""
        left, top, _, _ = self.client(wid)
        self.point_at(left + x, top + y)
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
    d.speak()
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.open_save(editor.pid, main, save)
    d.keys("shift+Tab", "ctrl+a")                     # into the money box
    d.type("4321")
    d.keys("Tab", "Tab", "Tab", "space")               # leave it, on to "ファイル書き込み"
    d.says(editor.pid, WRITTEN)
    title = d.answer(editor.pid, main, "the result message")
    assert title == "morvella", title                  # the title comes from the program file
    with open(save, "rb") as f:
        assert f.read() == with_money(before, 4321), "the save does not hold exactly the new money"
    with open(os.path.join(d.home, "SAVE1.BAK"), "rb") as f:
        assert f.read() == before, "the backup is not the save as it was"
    files = sorted(n for n in os.listdir(d.home) if not os.path.isdir(os.path.join(d.home, n)))
    assert files == ["SAVE1.BAK", "SAVE1.H01"], files
    d.end(editor)


def test_mouse_write_of_no_number(d):
    """Typing text that is no number and clicking the write button: the error, no click, the
    button comes up; clicking again: the error again; the save untouched and no backup made."""
    save = os.path.join(d.home, "SAVE1.H01")
    before = make_save(save, 12345)
    d.speak()
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.open_save(editor.pid, main, save)
    edit, write = (16 + 16 + 112 + 60, 8 + 24 + 40 + 11), (32 + 140, 256 + 12)  # Edit1, Button3
    d.click(main, *edit)
    d.keys("ctrl+a")
    d.type("12a")
    for attempt in range(2):
        d.click(main, *write)
        d.says(editor.pid, NOT_AN_INTEGER.format("12a"))
        d.answer(editor.pid, main, "the error")
        assert not os.path.exists(os.path.join(d.home, "SAVE1.BAK")), attempt
    with open(save, "rb") as f:
        assert f.read() == before
    d.click(main, *edit)
    d.keys("ctrl+a")
    d.type("777")
    d.click(main, *write)
    d.says(editor.pid, WRITTEN)
    d.answer(editor.pid, main, "the result")
    with open(save, "rb") as f:
        assert money_of(f.read()) == 777
    d.end(editor)


def test_changed_save_asks(d):
    """The game writes the save while the editor has it open: the write asks first. Esc and the
    default button answer No and change nothing, the backup included; Yes writes, the backup
    then holds what the game wrote, and the next write asks nothing."""
    save = os.path.join(d.home, "SAVE1.H01")
    loaded = make_save(save, 12345)
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.open_save(editor.pid, main, save)
    game = bytearray(make_save(save + ".new", 555))
    game[7] = ord("g")
    with open(save + ".new", "wb") as f:
        f.write(game)
    os.rename(save + ".new", save)                    # as a game saves: a new file over the old
    write = (32 + 140, 256 + 12)                       # Button3
    for key in ("Escape", "Return", "y"):
        d.click(main, *write)
        box = d.other_window(editor.pid, main, "the question")
        assert d.title(box) == "上書き確認", d.title(box)
        d.activate(box)
        d.keys(key)                                    # "y": "はい(&Y)"
        if key == "y":
            break
        d.wait(lambda: d.windows(editor.pid) == [main], "the question to close")
        with open(save, "rb") as f:
            assert f.read() == bytes(game), key + " let the save be written"
        assert not os.path.exists(os.path.join(d.home, "SAVE1.BAK")), key + " made a backup"
    assert d.answer(editor.pid, main, "the result") == "morvella"
    with open(save, "rb") as f:
        assert f.read() == loaded, "Yes did not write the editor's image"
    with open(os.path.join(d.home, "SAVE1.BAK"), "rb") as f:
        assert f.read() == bytes(game), "the backup does not hold the game's version"
    d.click(main, *write)
    assert d.answer(editor.pid, main, "the result of the second write") == "morvella"
    d.end(editor)


def test_starts_with_caption(d):
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    assert d.title(main) == "Morvella"
    assert d.client(main)[2:] == (347, 433), d.client(main)
    d.end(editor)


def test_about_box_is_modal(d):
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.activate(main)
    d.keys("Tab", "Tab", "space")                      # past the disabled buttons to "Ａｂｏｕｔ．．．"
    about = d.other_window(editor.pid, main, "the About box")
    assert d.title(about) == "About...", d.title(about)
    d.click(main, 32 + 140, 376 + 12)                  # "終了" in the main window: no answer
    d.holds(lambda: sorted(d.windows(editor.pid)) == sorted([main, about]),
            "the main window took the click on 終了 and opened its question")
    d.activate(about)
    d.keys("Escape")                                   # no cancel button: Esc does nothing
    d.holds(lambda: about in d.windows(editor.pid), "Esc closed the About box")
    d.xdo("windowmove", "--sync", about, "40", "30")
    time.sleep(0.3)
    where = d.outer(about)
    d.activate(about)
    d.keys("space")                                    # the focus is on "OK"
    d.wait(lambda: d.windows(editor.pid) == [main], "the About box to close")
    d.activate(main)
    d.keys("space")                                    # the focus is back on "Ａｂｏｕｔ．．．"
    again = d.other_window(editor.pid, main, "the About box again")
    d.wait(lambda: d.outer(again) == where, f"the About box again at {where}, not {d.outer(again)}", timeout=10)
    assert d.title(again) == "About...", d.title(again)
    d.end(editor)


def test_help_window(d):
    """"Ｈｅｌｐ．．．" opens the program's own help window, with the program's icon; the main
    window still takes input."""
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.activate(main)
    d.keys("Tab", "space")                             # past the disabled buttons to "Ｈｅｌｐ．．．"
    help = d.other_window(editor.pid, main, "the help window")
    assert d.title(help) == "Morvella ヘルプ", d.title(help)
    icon = d.run("xprop", "-id", help, "_NET_WM_ICON")
    assert "_NET_WM_ICON(CARDINAL)" in icon and icon == d.run("xprop", "-id", main, "_NET_WM_ICON"), icon[:80]
    d.activate(main)
    d.keys("Tab", "space")                             # on to "Ａｂｏｕｔ．．．": not blocked by the help
    about = d.wait(lambda: [w for w in d.windows(editor.pid) if w not in (main, help)], "the About box")[0]
    assert d.title(about) == "About...", d.title(about)
    d.end(editor)


def test_second_copy_refused(d):
    d.speak()
    first = d.start()
    main = d.window(first.pid, "^Morvella$")
    second = d.start()
    box = d.window(second.pid, "^morvella$")
    said = d.says(second.pid, ALREADY_RUNNING)
    assert "OK" in said, said
    geometry = d.outer(box)
    assert d.windows(second.pid) == [box] and geometry[3] < 300, (d.windows(second.pid), box, geometry)
    d.activate(box)
    d.keys("Return")
    assert second.wait(20) == 0
    assert first.poll() is None and d.windows(first.pid, "^Morvella$") == [main]
    d.end(first)
    third = d.start()                                   # a killed copy leaves nothing behind
    d.window(third.pid, "^Morvella$")
    d.holds(lambda: third.poll() is None and len(d.windows(third.pid)) == 1,
            "the copy after a killed one ended or showed a second window")
    d.end(third)


def test_no_display(d):
    """Started where there is no display, the editor says so in its own words, in Japanese and
    in English, and ends with status 1: no abort, no word of plugins."""
    for display in (None, ":4095"):                   # not set; set to a display nobody runs
        env = {k: v for k, v in d.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        if display:
            env["DISPLAY"] = display
        ran = subprocess.run([d.program], env=env, cwd=d.home, capture_output=True, text=True, timeout=60)
        said = ran.stderr
        assert ran.returncode == 1, (display, ran.returncode, said)
        assert "画面" in said and "起動できません" in said and "cannot start" in said, (display, said)
        assert (display or "DISPLAY is not set") in said, (display, said)
        assert "plugin" not in said.lower() and "reinstall" not in said.lower(), (display, said)
        assert ran.stdout == "", (display, ran.stdout)


def test_placement_round_trip(d):
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    time.sleep(0.5)
    d.xdo("windowsize", "--sync", main, "420", "500")
    d.xdo("windowmove", "--sync", main, "120", "60")
    put = (120, 60, 420, 500)
    d.wait(lambda: d.client(main) == put, f"the window at {put}, not {d.client(main)}", timeout=10)
    d.holds(lambda: d.client(main) == put, f"the window moved back from {put} to {d.client(main)}")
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
    d.wait(lambda: d.outer(main) == before, f"the window back at {before}, not {d.outer(main)}", timeout=10)
    d.holds(lambda: d.client(main) == put, f"the window reopened at {d.client(main)}, not {put}")
    d.end(again)


def theme_change(d):
    """Another theme for the window manager, whose frame is thicker: every window gets a new
    frame."""
    rc = os.path.join(d.env["XDG_CONFIG_HOME"], "openbox", "rc.xml")
    os.makedirs(os.path.dirname(rc), exist_ok=True)
    with open("/etc/xdg/openbox/rc.xml") as f:
        config = f.read()
    with open(rc, "w") as f:
        f.write(re.sub(r"(<theme>\s*<name>)[^<]*", r"\1Nightmare", config, count=1))
    subprocess.run(["openbox", "--reconfigure"], env=d.env, timeout=30, check=True)


def window_manager_replaced(d):
    """The window manager started again: it lets every window go and frames it anew."""
    d.start("--replace", program="openbox")
    d.wait(lambda: d.wm.poll() is not None, "the first window manager to give way")


def test_frame_changes_leave_placed_windows(d):
    """Once the player has moved or resized a window, a new frame from the window manager (a
    new theme, the manager started again) neither moves nor resizes it: the main window and a
    message alike. A window maximised and restored is back where it was."""
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    second = d.start()
    box = d.window(second.pid, "^morvella$")
    time.sleep(1.5)                                    # both have been framed and settled
    d.xdo("windowmove", "--sync", main, "100", "50")
    d.xdo("windowsize", "--sync", main, "400", "480")
    d.xdo("windowmove", "--sync", box, "600", "400")
    time.sleep(0.5)
    placed = {w: d.client(w) for w in (main, box)}

    def frame(w):
        """The frame around a window: its extents, and the window the manager put it in (a
        manager started again makes new ones, of the same extents)."""
        parent = re.search(r"Parent window id: (\S+)", d.run("xwininfo", "-tree", "-id", w))
        try:
            extents = frame_extents(d, w)
        except ValueError:                             # between two managers: no frame at all
            extents = None
        return extents, parent.group(1) if parent else None

    root = re.search(r"Window id: (\S+)", d.run("xwininfo", "-root")).group(1)

    for change in (theme_change, window_manager_replaced):
        before = {w: frame(w) for w in (main, box)}
        change(d)
        def framed_anew(w):
            now = frame(w)
            return now != before[w] and now[0] and now[1] not in (None, root)

        d.wait(lambda: all(framed_anew(w) for w in (main, box)), f"new frames after {change.__name__}")
        d.holds(lambda: {w: d.client(w) for w in (main, box)} == placed,
                f"after {change.__name__} a window moved or changed its size: {placed}, "
                f"then {({w: d.client(w) for w in (main, box)})}")
    def title_bar_double_click():
        left, top, width, _ = d.outer(main)
        d.point_at(left + width // 2, top + 5)
        d.xdo("click", "--repeat", "2", "--delay", "80", "1")

    d.activate(main)
    title_bar_double_click()                           # the manager maximises
    d.wait(lambda: d.client(main)[2] > 900, f"the window maximised, not {d.client(main)}")
    title_bar_double_click()                           # and restores
    d.wait(lambda: d.client(main) == placed[main], f"the window back at {placed[main]}, not {d.client(main)}")
    d.holds(lambda: d.client(main) == placed[main], f"the restored window moved from {placed[main]}")
    d.activate(box)
    d.keys("Return")
    assert second.wait(20) == 0
    d.end(editor)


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

    shown = {}

    def every_copy():
        found = windows_by_pid()
        shown.clear()
        shown.update(found)
        return len(shown) == 50

    try:
        d.wait(every_copy, "a window from every copy", timeout=240)
    except AssertionError as e:
        # The first few get their threads' stacks too: gdb takes a while for each.
        missing = [c.pid for c in copies if c.pid not in shown]
        reports = [f"copy {pid}: {d.editor_report(pid, threads=n < 3)}" for n, pid in enumerate(missing)]
        raise AssertionError(f"{e}; no window from the copies {missing}:\n" + "\n".join(reports)) from None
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
    d.end(running[0])
    after = d.start()
    main = d.window(after.pid, "^Morvella$")
    assert d.outer(main)[3] > 300, "the copy after the killed one did not run"
    d.end(after)


# The wait for the windows, then up to three copies' stacks at 60 s each.
test_fifty_copies_at_once.deadline = 480


def test_write_under_file_size_limit(d):
    """Under a file-size limit smaller than the save, writing fails with the write error: the
    editor is not killed by SIGXFSZ, and the save is as it was."""
    save = os.path.join(d.home, "SAVE1.H01")
    before = make_save(save, 12345)
    d.speak()
    editor = d.start(file_size_limit=100000)
    main = d.window(editor.pid, "^Morvella$")
    d.open_save(editor.pid, main, save)
    d.keys("shift+Tab", "ctrl+a")                     # into the money box
    d.type("4321")
    d.keys("Tab", "Tab", "Tab", "space")               # leave it, on to "ファイル書き込み"
    d.wait(lambda: editor.poll() is not None or len(d.windows(editor.pid)) > 1, "a message, or the editor's end")
    assert editor.poll() is None, f"the editor ended with {editor.returncode}"
    d.says(editor.pid, WRITE_ERROR)
    d.answer(editor.pid, main, "the message that the write failed")
    with open(save, "rb") as f:
        assert f.read() == before, "the save changed"
    d.holds(lambda: editor.poll() is None and d.windows(editor.pid) == [main],
            "the editor ended or showed another window after the failed write")


STORE_KEY = "SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\"


def store_path(d):
    return os.path.join(d.env["XDG_CONFIG_HOME"], "morvella", "registry.ini")


def write_store(d, **values):
    os.makedirs(os.path.dirname(store_path(d)), exist_ok=True)
    with open(store_path(d), "w") as f:
        f.write("[HKEY_LOCAL_MACHINE]\n")
        for name, value in values.items():
            f.write(f"{STORE_KEY}{name}=dword:{value & 0xFFFFFFFF:08x}\n")


def read_store(d):
    found = {}
    with open(store_path(d)) as f:
        for line in f:
            if line.startswith(STORE_KEY):
                name, _, value = line[len(STORE_KEY):].strip().partition("=dword:")
                found[name] = struct.unpack("<i", struct.pack("<I", int(value, 16)))[0]
    return found


def close_main_window(d, editor, main):
    """Closes the editor as a player does: "終了", then "はい"; the placement is stored."""
    d.activate(main)
    d.keys("Tab", "Tab", "Tab", "space")              # past the disabled buttons on to "終了"
    d.activate(d.other_window(editor.pid, main, "the question"))
    d.keys("Return")
    assert editor.wait(20) == 0


def pixels(d, wid):
    """The window's client area as xwd dumps it, without the header (which names the window)."""
    dump = subprocess.run(["xwd", "-silent", "-id", wid], env=d.env, capture_output=True, timeout=30).stdout
    header_size, ncolors = struct.unpack(">I", dump[:4])[0], struct.unpack(">I", dump[76:80])[0]
    return dump[header_size + 12 * ncolors:]


def frame_extents(d, wid):
    extents = d.run("xprop", "-id", wid, "_NET_FRAME_EXTENTS").split("=")[-1]
    return tuple(int(v) for v in extents.replace(" ", "").split(","))  # left, right, top, bottom


def test_arguments_have_no_effect(d):
    """The toolkit's own options change nothing: the window looks and is stored as after a
    plain start."""
    seen = []
    for args in ([], ["-reverse", "-qwindowtitle", "X", "-qwindowgeometry", "200x150+0+0", "-title", "Y",
                      "-geometry", "10x10"]):
        if os.path.exists(store_path(d)):
            os.remove(store_path(d))
        editor = d.start(*args)
        main = d.window(editor.pid, "^Morvella$")
        d.activate(main)
        time.sleep(0.5)
        seen.append((d.title(main), d.outer(main), pixels(d, main)))
        close_main_window(d, editor, main)
        with open(store_path(d), "rb") as f:
            seen[-1] += (f.read(),)
    plain, odd = seen
    assert odd[:2] == plain[:2], (plain[:2], odd[:2])
    assert odd[2] == plain[2], "the window does not look as after a plain start"
    assert odd[3] == plain[3], (plain[3], odd[3])
    # The environment still reaches the toolkit: offscreen, the editor runs without a window here.
    offscreen = d.start(env=dict(d.env, QT_QPA_PLATFORM="offscreen"))
    d.holds(lambda: offscreen.poll() is None and d.windows(offscreen.pid) == [],
            "the editor ended or showed a window: QT_QPA_PLATFORM was not taken")
    d.end(offscreen)


def test_placement_table_under_a_window_manager(d):
    """The placement test's table of stored values, run with a real frame: the largest size
    the screen can show, one client pixel, and centring that stays on the screen; then the
    editor itself opened from stored values."""
    test = os.path.join(os.path.dirname(d.program), "tests", "tst_placement")
    assert os.path.exists(test), "no placement test beside the program: " + test
    placement = d.start("storedValuesRestore", program=test)
    if placement.wait(200) != 0:
        with open(placement.output, errors="replace") as f:
            raise AssertionError(f"the placement test exited with {placement.returncode}: {f.read()[-6000:]}")
    # And the editor itself, from the same kind of store: where and how large it opens, frame
    # included, as (left, top, width, height); None where the window is centred on that axis.
    rows = [
        ("all four",       dict(Top=40, Left=60, Width=400, Height=500), (60, 40, 400, 500)),
        ("height missing", dict(Top=40, Left=60, Width=400),             (None, None, 400, None)),
        ("off the screen", dict(Top=-20, Left=900, Width=400, Height=500), (900, -20, 400, 500)),
    ]
    for name, stored, expected in rows:
        write_store(d, **stored)
        editor = d.start()
        main = d.window(editor.pid, "^Morvella$")

        def opened():
            x, y, w, h = d.outer(main)
            want = [(1024 - w) // 2 if expected[0] is None else expected[0],
                    (768 - h) // 2 if expected[1] is None else expected[1],
                    w if expected[2] is None else expected[2], h if expected[3] is None else expected[3]]
            return (x, y, w, h) == tuple(want)

        d.wait(opened, f"{name}: the editor at {expected}, not {d.outer(main)}", timeout=10)
        d.holds(opened, f"{name}: the editor moved from {expected} to {d.outer(main)}")
        d.end(editor)


def test_huge_stored_size(d):
    """A stored size of 0x7fffffff opens a window as large as the screen with its frame, at a
    normal memory use, and the store holds that size once the window closes."""
    write_store(d, Top=10, Left=20, Width=0x7FFFFFFF, Height=0x7FFFFFFF)
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    time.sleep(1.0)
    left, right, top, bottom = frame_extents(d, main)
    assert d.outer(main)[2:] == (1024 + left + right, 768 + top + bottom), d.outer(main)
    with open(f"/proc/{editor.pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    assert rss < 1 << 20, f"{rss} KiB resident"   # a window of 32767 x 32767 pixels takes 4 GiB
    close_main_window(d, editor, main)
    stored = read_store(d)
    assert (stored["Width"], stored["Height"]) == (1024 + left + right, 768 + top + bottom), stored


def test_enter_presses_focused_button(d):
    """Enter presses the focused button as Space does, in the main window and the About box;
    Enter in the money box does nothing."""
    save = os.path.join(d.home, "SAVE1.H01")
    before = make_save(save, 12345)
    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.activate(main)
    d.keys("Return")                                   # the focus starts on "ファイル読み込み"
    d.activate(d.other_window(editor.pid, main, "the open dialog"))
    d.type(save)
    d.keys("Return")
    d.wait(lambda: d.windows(editor.pid) == [main], "the open dialog to close")
    d.activate(main)
    d.keys("shift+Tab", "ctrl+a")                     # into the money box
    d.type("4321")
    d.keys("Return", "KP_Enter")
    d.holds(lambda: d.windows(editor.pid) == [main], "Enter in the money box opened a window")
    with open(save, "rb") as f:
        assert f.read() == before
    assert not os.path.exists(os.path.join(d.home, "SAVE1.BAK"))
    d.keys("Tab", "Tab", "Tab", "Return")             # leave it, on to "ファイル書き込み"
    d.answer(editor.pid, main, "the result message")
    with open(save, "rb") as f:
        assert money_of(f.read()) == 4321
    d.end(editor)

    editor = d.start()
    main = d.window(editor.pid, "^Morvella$")
    d.activate(main)
    d.keys("Tab", "Tab", "Return")                     # past the disabled buttons to "Ａｂｏｕｔ．．．"
    about = d.other_window(editor.pid, main, "the About box")
    d.activate(about)
    d.keys("KP_Enter")                                 # the focus is on "OK"
    d.wait(lambda: d.windows(editor.pid) == [main], "the About box to close on Enter")
    d.activate(main)
    d.keys("space")                                    # Space still presses "Ａｂｏｕｔ．．．"
    about = d.other_window(editor.pid, main, "the About box again")
    d.activate(about)
    d.keys("space")
    d.wait(lambda: d.windows(editor.pid) == [main], "the About box to close on Space")
    d.end(editor)


def test_messages_centred_with_the_icon(d):
    """Message dialogs sit in the middle of the screen, frame included, and every window of the
    program carries its icon."""
    def icon(wid):
        return d.run("xprop", "-id", wid, "_NET_WM_ICON")

    def centred(wid):
        x, y, w, h = d.outer(wid)
        return (x, y) == ((1024 - w) // 2, (768 - h) // 2)

    first = d.start()
    main = d.window(first.pid, "^Morvella$")
    program_icon = icon(main)
    assert "32 x 32" in program_icon, program_icon[:200]
    second = d.start()
    box = d.window(second.pid, "^morvella$")
    d.wait(lambda: centred(box), f"the message in the middle of the screen, not at {d.outer(box)}", timeout=5)
    assert icon(box) == program_icon, "the message carries another icon"
    d.activate(box)
    d.keys("Return")
    assert second.wait(20) == 0
    d.activate(main)
    d.keys("Tab", "Tab", "space")                      # "Ａｂｏｕｔ．．．"
    about = d.other_window(first.pid, main, "the About box")
    assert icon(about) == program_icon, "the About box carries another icon"
    d.activate(about)
    d.keys("space")
    d.wait(lambda: d.windows(first.pid) == [main], "the About box to close")
    d.activate(main)
    d.keys("Tab", "space")                             # "終了"
    question = d.other_window(first.pid, main, "the question")
    d.wait(lambda: centred(question), f"the question in the middle of the screen, not at {d.outer(question)}",
           timeout=5)
    assert icon(question) == program_icon, "the question carries another icon"
    d.activate(question)
    d.keys("Return")
    assert first.wait(20) == 0


TESTS = runner.tests_of(globals())


def main():
    return runner.main(TESTS, __doc__, lambda path: os.path.isfile(path) and os.access(path, os.X_OK),
                       "a program", lambda test, program: Desktop(program))


if __name__ == "__main__":
    sys.exit(main())
