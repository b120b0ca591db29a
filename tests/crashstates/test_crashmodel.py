"""The persistence models, the checks and the strace parse of crashstates.py, on small traces
written by hand: each rule of each model, the write shapes that must fail and where, and the
system calls the write road makes."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from crashmodel import Attrs, Expect, Image, Op, Start, World, cut_writes, explore, states  # noqa: E402
from stracelog import Parser, Unmodelled  # noqa: E402

F = "folder"
UID, GID = 1000, 1000
SAVE, BAK = b"SAVE1.H01", b"SAVE1.BAK"
OLD = bytes((i * 7 + 3) & 0xFF for i in range(12000))
NEW = bytes((i * 11 + 1) & 0xFF for i in range(12000))
PREV = b"an earlier backup" * 100


def tmpfile(ino):
    return Op("tmpfile", ino=ino, folder=F, mode=0o600, uid=UID, gid=GID)


def create(name, ino):
    return Op("create", ino=ino, folder=F, name=name, mode=0o600, uid=UID, gid=GID)


def write(ino, data, offset=0):
    return Op("write", ino=ino, offset=offset, data=data)


def truncate(ino, size=0):
    return Op("truncate", ino=ino, size=size)


def chmod(ino, mode=0o640):
    return Op("chmod", ino=ino, mode=mode)


def link(ino, name):
    return Op("link", ino=ino, folder=F, name=name)


def rename(name, to, ino, over):
    return Op("rename", ino=ino, folder=F, name=name, to_folder=F, to_name=to, replaced=over)


def fsync(x):
    return Op("fsync", ino=x)


def fdatasync(x):
    return Op("fdatasync", ino=x)


def syncfs():
    return Op("syncfs")


WRITTEN = "written"


def start(earlier=True):
    names = {(F, SAVE): "old"}
    data = {"old": OLD}
    attrs = {"old": Attrs(0o640, UID, GID)}
    if earlier:
        names[(F, BAK)] = "prev"
        data["prev"] = PREV
        attrs["prev"] = Attrs(0o604, UID, GID)
    return Start(names, data, attrs)


def world(ops, earlier=True):
    marks = {WRITTEN: ops.index(WRITTEN)} if WRITTEN in ops else {}
    cut, marks = cut_writes([op for op in ops if op is not WRITTEN], marks)
    return World(start(earlier), cut, marks.get(WRITTEN))


def replace(new, target, data, over, flush=True, rename_first=False, folder_flush="fsync", sync=fsync):
    """The replace of one file: a new unnamed file, its mode, its bytes, then flush, name and
    rename in the order asked."""
    temp = b"." + target + b".tmp"
    ops = [tmpfile(new), chmod(new), write(new, data)]
    put = [link(new, temp), rename(temp, target, new, over)]
    flushed = [sync(new)] if flush else []
    ops += put + flushed if rename_first else flushed + put
    if folder_flush == "fsync":
        ops.append(fsync(F))
    elif folder_flush == "syncfs":
        ops.append(syncfs())
    return ops


def road(earlier=True, **save_faults):
    """Backup, then save, as the editor writes them, the save's replace with the faults given."""
    return replace("bak", BAK, OLD, "prev" if earlier else None) + replace("new", SAVE, NEW, "old", **save_faults) + [
        WRITTEN]


def backup_fault(earlier=True, **faults):
    return replace("bak", BAK, OLD, "prev" if earlier else None, **faults) + replace("new", SAVE, NEW, "old") + [
        WRITTEN]


def temporary(name):
    """.<target>.tmp is a temporary file made for target."""
    return name[1:-4] if name.startswith(b".") and name.endswith(b".tmp") else None


def findings(ops, earlier=True):
    w = world(ops, earlier)
    e = Expect(w.start, (F, SAVE), (F, BAK), OLD, NEW, PREV if earlier else None, temporary)
    _, found = explore(w, e)
    return {m: [f for f in found if f.model == m] for m in ("weak", "ext4")}


# name, trace, earlier backup, what fails under the weak model, under ext4 (None: nothing)
ROADS = [
    ("the editor's road", road(), True, None, None),
    ("the editor's road, no earlier backup", road(False), False, None, None),
    ("folder flushed by syncfs",
     replace("bak", BAK, OLD, "prev", folder_flush="syncfs")
     + replace("new", SAVE, NEW, "old", folder_flush="syncfs") + [WRITTEN],
     True, None, None),
    ("no fsync of the new save: a rename over a file carries its data on ext4", road(flush=False), True, "the save is torn", None),
    ("no fsync of the new backup, none before: nothing carries its data", backup_fault(False, flush=False), False, "the backup is torn", "the backup is torn"),
    ("no folder flush after the save's rename", road(folder_flush=None), True,
     "the write was reported done but the save is the old save",
     "the write was reported done but the save is the old save"),
    ("no folder flush after the backup's rename", backup_fault(folder_flush=None), True, "the old save's bytes are nowhere", None),
    ("rename before the flush", road(rename_first=True), True, "the save is torn", None),
    ("rename of the backup before its flush, none before", backup_fault(False, rename_first=True), False, "the backup is torn", "the backup is torn"),
    ("fdatasync: the data but not the mode", road(sync=fdatasync), True, "the save lost its identity", None),
    ("mode set after the rename",
     replace("bak", BAK, OLD, "prev")
     + [tmpfile("new"), write("new", NEW), fsync("new"), link("new", b".t.tmp"),
        rename(b".t.tmp", SAVE, "new", "old"), chmod("new"), fsync("new"), fsync(F), WRITTEN],
     True, "the save lost its identity", "the save lost its identity"),
    ("the save rewritten in place",
     replace("bak", BAK, OLD, "prev") + [truncate("old"), write("old", NEW), fsync("old"), WRITTEN],
     True, "the save is torn", "the save is torn"),
    ("a name of the writer's own left behind", [create(b".x.tmp", "x"), write("x", b"junk"), fsync(F)] + road(), True, None, None),
    ("a file of another name made", [create(b"notes", "x"), fsync(F)] + road(), True, "notes appeared", "notes appeared"),
]


class Roads(unittest.TestCase):
    """Whole writes: which shapes a model lets through, and what it finds in the others."""

    def test_roads(self):
        for name, ops, earlier, weak, ext4 in ROADS:
            with self.subTest(name):
                found = findings(ops, earlier)
                for model, want in (("weak", weak), ("ext4", ext4)):
                    got = found[model]
                    if want is None:
                        self.assertEqual([str(f) for f in got], [], model)
                    else:
                        self.assertTrue(any(want in w for f in got for w in f.wrong),
                                        f"{model}: wanted '{want}', got {[str(f) for f in got]}")

    def test_a_finding_names_the_state(self):
        found = findings(road(flush=False))["weak"]
        text = "\n".join(str(f) for f in found)
        self.assertIn("crash before operation", text)
        self.assertIn("lost: ", text)
        self.assertIn("write new", text)

    def test_a_leftover_goes_only_while_its_file_is_there(self):
        # A killed write's temporary file whose save was deleted since is the only copy of it.
        only = b"the only copy of SAVE2.H01" * 100
        for leftover, target_there, want in ((b".SAVE1.H01.tmp", True, None),
                                             (b".SAVE2.H01.tmp", False, ".SAVE2.H01.tmp was not left as it was")):
            with self.subTest(leftover=leftover):
                st = start()
                st.names[(F, leftover)] = "only"
                st.data["only"] = only
                st.attrs["only"] = Attrs(0o600, UID, GID)
                self.assertEqual((F, temporary(leftover)) in st.names, target_there)
                ops = [Op("unlink", ino="only", folder=F, name=leftover), fsync(F)] + road()
                marks = {WRITTEN: ops.index(WRITTEN)}
                cut, marks = cut_writes([op for op in ops if op is not WRITTEN], marks)
                w = World(st, cut, marks[WRITTEN])
                _, found = explore(w, Expect(st, (F, SAVE), (F, BAK), OLD, NEW, PREV, temporary))
                wrong = sorted({x for f in found for x in f.wrong})
                if want is None:
                    self.assertEqual(wrong, [])
                else:
                    self.assertIn(want, wrong)

    def test_done_means_done_from_the_mark_on(self):
        # Without the folder flush only the states from the mark on fail, never one before it.
        w = world(road(folder_flush=None))
        e = Expect(w.start, (F, SAVE), (F, BAK), OLD, NEW, PREV, temporary)
        _, found = explore(w, e)
        self.assertTrue(found)
        self.assertTrue(all(f.k >= w.written for f in found))


def persisted_sets(model, ops, k=None):
    cut, _ = cut_writes(ops)
    return [p for p, _ in states(model, cut, len(cut) if k is None else k)]


# model, trace, rule: ("always", i) / ("sometimes", i) / ("never", i): whether operation i is
# on the disk after a crash at the end; ("with", i, j): i is never there without j;
# ("without", i, j): some state has i without j
RULES = [
    ("weak", [tmpfile("a"), write("a", b"x"), fsync("a")], ("always", 1)),
    ("weak", [tmpfile("a"), write("a", b"x"), fsync("b")], ("sometimes", 1)),
    ("weak", [tmpfile("a"), write("a", b"x"), fsync(F)], ("sometimes", 1)),
    ("weak", [tmpfile("a"), chmod("a"), fdatasync("a")], ("sometimes", 1)),
    ("weak", [tmpfile("a"), write("a", b"x"), fdatasync("a")], ("always", 1)),
    ("weak", [tmpfile("a"), chmod("a"), fsync("a")], ("always", 1)),
    ("weak", [tmpfile("a"), link("a", b"n"), fsync("a")], ("sometimes", 1)),
    ("weak", [tmpfile("a"), link("a", b"n"), fsync(F)], ("always", 1)),
    ("weak", [tmpfile("a"), write("a", b"x"), chmod("a"), link("a", b"n"), syncfs()], ("always", 1)),
    ("weak", [tmpfile("a"), write("a", b"x"), chmod("a"), link("a", b"n"), syncfs()], ("always", 3)),
    ("weak", [tmpfile("a"), link("a", b"n"), rename(b"n", SAVE, "a", "old")], ("without", 2, 1)),
    ("weak", [tmpfile("a"), write("a", b"x"), fsync("a"), write("a", b"y", 1)], ("sometimes", 3)),
    ("ext4", [tmpfile("a"), link("a", b"n"), rename(b"n", SAVE, "a", "old")], ("with", 2, 1)),
    ("ext4", [tmpfile("a"), link("a", b"n"), chmod("a"), rename(b"n", SAVE, "a", "old")], ("with", 3, 2)),
    ("ext4", [tmpfile("b"), chmod("b"), tmpfile("a"), link("a", b"n"), fsync("b")], ("always", 3)),
    ("ext4", [tmpfile("b"), tmpfile("a"), link("a", b"n"), fsync("b")], ("sometimes", 2)),
    ("ext4", [tmpfile("a"), write("a", b"x"), fsync("a"), link("a", b"n"), fsync("a")], ("sometimes", 3)),
    ("ext4", [tmpfile("b"), chmod("b"), tmpfile("a"), link("a", b"n"), fdatasync("b")], ("sometimes", 3)),
    ("ext4", [tmpfile("a"), link("a", b"n"), fdatasync("a")], ("sometimes", 1)),
    ("ext4", [tmpfile("a"), write("a", b"x"), fsync(F)], ("sometimes", 1)),
    ("ext4", [tmpfile("a"), write("a", b"x"), link("a", b"n"), rename(b"n", SAVE, "a", "old")], ("with", 3, 1)),
    ("ext4", [tmpfile("a"), link("a", b"n"), rename(b"n", SAVE, "a", "old"), write("a", b"x")], ("without", 2, 3)),
    ("ext4", [tmpfile("a"), write("a", b"x"), link("a", b"n"), rename(b"n", BAK, "a", None)], ("without", 3, 1)),
    ("ext4", [tmpfile("a"), write("a", b"x"), link("a", b"n"), fsync("a")], ("always", 1)),
    ("ext4", [tmpfile("a"), write("a", b"x"), syncfs()], ("always", 1)),
]


class Rules(unittest.TestCase):
    """Each model's own rules, one operation at a time."""

    def test_rules(self):
        for model, ops, rule in RULES:
            with self.subTest(model=model, ops=ops, rule=rule):
                sets = persisted_sets(model, ops)
                kind, i = rule[0], rule[1]
                if kind == "always":
                    self.assertTrue(all(i in p for p in sets))
                elif kind == "sometimes":
                    self.assertTrue(any(i in p for p in sets) and any(i not in p for p in sets))
                elif kind == "never":
                    self.assertFalse(any(i in p for p in sets))
                elif kind == "with":
                    self.assertTrue(any(i in p for p in sets))
                    self.assertTrue(all(rule[2] in p for p in sets if i in p))
                elif kind == "without":
                    self.assertTrue(any(i in p and rule[2] not in p for p in sets))

    def test_nothing_issued_after_the_crash_is_there(self):
        ops = [tmpfile("a"), write("a", b"x"), link("a", b"n"), syncfs()]
        for model in ("weak", "ext4"):
            for k in range(len(ops) + 1):
                self.assertTrue(all(max(p, default=-1) < k for p in persisted_sets(model, ops, k)), (model, k))

    def test_a_write_tears_in_any_combination_of_its_pieces(self):
        data = bytes(range(256)) * 47  # 12032 bytes: three pieces
        ops = [tmpfile("a"), write("a", data), link("a", b"n"), fsync(F)]
        w = world(ops)
        self.assertEqual(sum(op.kind == "write" for op in w.ops), 3)
        for model in ("weak", "ext4"):
            seen = {Image(w, p).data("a") for p, _ in states(model, w.ops, len(w.ops))}
            self.assertEqual(len(seen), 8, model)
            self.assertIn(data, seen)
            self.assertIn(b"", seen)
            # The middle piece lost, the last kept: a hole of zeros.
            self.assertIn(data[:4096] + bytes(4096) + data[8192:], seen)

    def test_an_access_list_sets_the_mode(self):
        w = World(start(), [tmpfile("a"), Op("setxattr", ino="a", key="system.posix_acl_access",
                                             value=bytes.fromhex("02000000" "01000600ffffffff" "04000400ffffffff"
                                                                 "20000000ffffffff"))])
        attrs = w.final().attrs("a")
        self.assertEqual(attrs.mode, 0o640)
        self.assertNotIn("system.posix_acl_access", attrs.xattrs)


def x(data):
    """A string as strace -xx prints it."""
    return '"' + "".join(f"\\x{b:02x}" for b in data) + '"'


DIR = "/tmp/game"
BEGIN = f"7 write(2, {x(b'@crashstates:begin' + bytes([10]))}, 19) = 19"


def parse(*lines, names=None):
    p = Parser(DIR, F, names if names is not None else {SAVE: "old"}, UID, GID)
    p.feed("\n".join([f"7 openat(AT_FDCWD, {x(DIR.encode())}, O_RDONLY|O_CLOEXEC|O_PATH|O_DIRECTORY) = 3",
                      BEGIN] + list(lines)))
    return p


# name, strace lines after the folder was opened as 3 and the write began, the operations
STRACE = [
    ("O_TMPFILE, linked through /proc/self/fd, renamed through a duplicate", [
        "7 umask(000) = 022", "7 umask(022) = 000",
        "7 fcntl(3, F_DUPFD_CLOEXEC, 0) = 4",
        "7 openat(4, " + x(b".") + ", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = 6",
        "7 fchmod(6, 0640) = 0",
        "7 write(6, " + x(b"abc") + ", 3) = 3", "7 write(6, " + x(b"de") + ", 2) = 2",
        "7 fsync(6) = 0",
        "7 linkat(AT_FDCWD, " + x(b"/proc/self/fd/6") + ", 4, " + x(b".t.tmp") + ", AT_SYMLINK_FOLLOW) = 0",
        "7 renameat(4, " + x(b".t.tmp") + ", 4, " + x(SAVE) + ") = 0",
        "7 openat(4, " + x(b".") + ", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 7",
        "7 fsync(7) = 0"],
     ["O_TMPFILE new1 mode 0600", "chmod new1 0640", "write new1 [0, 3)", "write new1 [3, 5)", "fsync new1",
      "link .t.tmp -> new1", "rename .t.tmp -> SAVE1.H01 (new1 over old)", "fsync folder"]),
    ("linked by AT_EMPTY_PATH, flushed by syncfs, under the umask", [
        "7 umask(077) = 022",
        "7 openat(3, " + x(b".") + ", O_RDWR|O_CLOEXEC|O_TMPFILE, 0666) = 5",
        "7 linkat(AT_FDCWD, " + x(b"/proc/self/fd/5") + ", 3, " + x(b".t.tmp") + ", AT_SYMLINK_FOLLOW) = -1 ENOENT (No such file or directory)",
        "7 linkat(5, " + x(b"") + ", 3, " + x(b".t.tmp") + ", AT_EMPTY_PATH) = 0",
        "7 openat(3, " + x(b".") + ", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = -1 EACCES (Permission denied)",
        "7 syncfs(5) = 0"],
     ["O_TMPFILE new1 mode 0600", "link .t.tmp -> new1", "syncfs"]),
    ("named from the start, written at positions, renamed by path", [
        "7 openat(3, " + x(b".s.tmp") + ", O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = 5",
        "7 pwrite64(5, " + x(b"zz") + ", 2, 100) = 2",
        "7 lseek(5, 10, SEEK_SET) = 10",
        "7 write(5, " + x(b"abcd") + ", 4) = 2",
        "7 rename(" + x(DIR.encode() + b"/.s.tmp") + ", " + x(DIR.encode() + b"/SAVE1.H01") + ") = 0",
        "7 fdatasync(5) = 0"],
     ["create .s.tmp -> new1", "write new1 [100, 102)", "write new1 [10, 12)",
      "rename .s.tmp -> SAVE1.H01 (new1 over old)", "fdatasync new1"]),
    ("opened with O_TRUNC, owner and attributes set, a leftover removed", [
        "7 openat(3, " + x(SAVE) + ", O_WRONLY|O_TRUNC) = 5",
        "7 fchown(5, 1000, 1000) = 0",
        "7 fsetxattr(5, " + x(b"user.a") + ", " + x(b"v") + ", 1, 0) = 0",
        "7 fremovexattr(5, " + x(b"user.b") + ") = 0",
        "7 unlinkat(3, " + x(b".old.tmp") + ", 0) = 0",
        "7 ftruncate(5, 7) = 0"],
     ["truncate old to 0", "chown old 1000:1000", "setxattr old user.a", "removexattr old user.b",
      "unlink .old.tmp (x)", "truncate old to 7"]),
    ("the folder reached again from the root, one name at a time", [
        "7 openat(AT_FDCWD, " + x(b"/") + ", O_RDONLY|O_CLOEXEC|O_PATH|O_DIRECTORY) = 8",
        "7 openat(8, " + x(b"tmp") + ", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH|O_DIRECTORY) = 9",
        "7 openat(9, " + x(b"game") + ", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH|O_DIRECTORY) = 10",
        "7 close(9) = 0",
        "7 openat(10, " + x(b".w.tmp") + ", O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600) = 11",
        "7 renameat(10, " + x(b".w.tmp") + ", 10, " + x(SAVE) + ") = 0"],
     ["create .w.tmp -> new1", "rename .w.tmp -> SAVE1.H01 (new1 over old)"]),
    ("files elsewhere and failed calls leave nothing", [
        "7 openat(AT_FDCWD, " + x(b"/etc/xattr.conf") + ", O_RDONLY) = 5",
        "7 write(5, " + x(b"q") + ", 1) = 1",
        "7 fsync(5) = 0",
        "7 renameat(3, " + x(b"nothing") + ", 3, " + x(SAVE) + ") = -1 ENOENT (No such file or directory)",
        "7 unlink(" + x(b"/tmp/elsewhere") + ") = 0"],
     []),
]


class Strace(unittest.TestCase):
    """The log of the system calls, turned into operations."""

    def test_calls(self):
        for name, lines, want in STRACE:
            with self.subTest(name):
                p = parse(*lines, names={SAVE: "old", b".old.tmp": "x"})
                self.assertEqual([repr(op) for op in p.ops], want)

    def test_marks_stand_before_the_next_operation(self):
        p = parse("7 openat(3, " + x(b".s.tmp") + ", O_RDWR|O_CREAT|O_EXCL, 0600) = 5",
                  "7 write(2, " + x(b"@crashstates:written" + bytes([10])) + ", 21) = 21",
                  "7 fsync(5) = 0")
        self.assertEqual(p.marks, {"begin": 0, "written": 1})

    def test_a_call_split_by_another_thread_is_joined(self):
        p = parse("7 openat(3, " + x(b".s.tmp") + ", O_RDWR|O_CREAT|O_EXCL, 0600 <unfinished ...>",
                  "8 fsync(99) = 0", "7 <... openat resumed>) = 5", "7 fsync(5) = 0")
        self.assertEqual([repr(op) for op in p.ops], ["create .s.tmp -> new1", "fsync new1"])

    def test_what_the_models_cannot_replay_stops_the_parse(self):
        for line in [
            "7 openat(3, " + x(SAVE) + ", O_RDWR) = 5\n7 mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, 5, 0) = 0x7f0000000000",
            "7 renameat2(3, " + x(SAVE) + ", 3, " + x(BAK) + ", RENAME_EXCHANGE) = 0",
            "7 mkdirat(3, " + x(b"sub") + ", 0777) = 0",
            "7 openat(3, " + x(SAVE) + ", O_RDWR) = 5\n7 copy_file_range(4, NULL, 5, NULL, 10, 0) = 10",
            "7 openat(3, " + x(SAVE) + ", O_RDWR) = 5\n7 write(5, " + x(b"ab") + "..., 2) = 2",
        ]:
            with self.subTest(line):
                with self.assertRaises(Unmodelled):
                    parse(*line.split("\n"))

    def test_nothing_may_change_before_the_write_begins(self):
        p = Parser(DIR, F, {SAVE: "old"}, UID, GID)
        with self.assertRaises(Unmodelled):
            p.feed(f"7 openat(AT_FDCWD, {x(DIR.encode() + b'/SAVE1.H01')}, O_WRONLY|O_TRUNC) = 3")


if __name__ == "__main__":
    unittest.main()
