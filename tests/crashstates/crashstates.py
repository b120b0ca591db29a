#!/usr/bin/env python3
"""The states a power cut could leave a save in, at every point of one real write.

Usage: crashstates.py PATH_TO_WRITEROAD [--trace] [SCENARIO ...]

For each scenario a folder is laid out (a save, maybe an earlier backup, maybe a killed write's
leftover), the write road (writeroad, which loads, backs up and saves as the write button does)
is run once under strace, and the log is turned into logical file-system operations
(stracelog.py). Replaying them all must give exactly the folder the run left. Then every crash
point, under both persistence models of crashmodel.py, with each write cut in pieces, gives the
states a crash could leave, and each is checked: the save is the old or the new save byte for
byte, with the save's mode, owner and attributes; the backup is the old save or the earlier
backup, and missing only where there was none; the old save is in one of them; once the write
was reported done, the save is the new one; nothing else in the folder changed.

--trace prints the logical operations of each scenario.
"""
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from savefacts import sample_bytes, with_money  # noqa: E402

import crashmodel  # noqa: E402
import stracelog  # noqa: E402

SAVE, BAK = b"SAVE1.H01", b"SAVE1.BAK"
LEFTOVER = b".SAVE1.H01.morvella-Kil1ed.tmp"
ORPHAN = b".SAVE2.H01.morvella-Kil1ed.tmp"  # its save deleted since: the only copy of it
OLD_MONEY, NEW_MONEY = 100, 200
OLD = sample_bytes(money=OLD_MONEY)
NEW = with_money(OLD, NEW_MONEY)
EARLIER = bytes((i * 13 + 5) & 0xFF for i in range(3000))
STORE = b"registry.ini"  # the settings store, its folder the writer's configuration folder
STORE_OLD = (b"[HKEY_CURRENT_USER]\nSOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Left=dword:0000001e\n"
             b"SOFTWARE\\VOQ\\MORVEL_E\\UNIT1\\Top=dword:00000064\n")
STORE_NEW = STORE_OLD.replace(b"00000064", b"%08x" % NEW_MONEY)
ATTR = "user.morvella.kept"
OTHER_UID = 65534  # nobody
FOLDER = "folder"  # the folder's id in the operations


def temporary_target(name):
    """The file a name of the writer's temporary files (.<target>.morvella-XXXXXX.tmp) was made
    for; None for any other name."""
    if not (name.startswith(b".") and name.endswith(b".tmp")):
        return None
    stem, _, rest = name[:-4].rpartition(b".morvella-")
    return stem[1:] if len(stem) > 1 and len(rest) == 6 and rest.isalnum() else None


class Scenario:
    """earlier: an earlier backup is there; named: temporary files carry a name from the start;
    leftover: a killed write's temporary file is there; folder_mode: the folder's mode while
    written; as_other: the writer is another user than the test's (needs root); folder_owner:
    "writer" (the player's own folder) or "root"; flush: how the folder is to be flushed, "fsync"
    or, where the writer cannot open it, "syncfs"; root_only: why the row needs root, if it does;
    orphan: a killed write's leftover for a save deleted since is there; ramfs: the folder is a
    file system of its own, without access lists or extended attributes (needs root); store: the
    write is the settings store's, of a value into registry.ini, which has no backup."""

    def __init__(self, name, earlier=True, named=False, leftover=False, folder_mode=0o755, as_other=False,
                 folder_owner="writer", flush="fsync", root_only=None, in_place=False, orphan=False, ramfs=False,
                 store=False):
        self.name = name
        self.in_place = in_place
        self.orphan, self.ramfs, self.store = orphan, ramfs, store
        self.earlier, self.named, self.leftover = earlier, named, leftover
        self.folder_mode, self.as_other, self.folder_owner = folder_mode, as_other, folder_owner
        self.flush, self.root_only = flush, root_only

    def shape(self, ops):
        """Where the recorded road does not take the scenario's way: temporary files of the
        kind asked, the folder flushed the way asked, the leftover removed."""
        kinds = [op.kind for op in ops]
        if self.in_place:
            created = [k for k in kinds if k in ("create", "tmpfile", "rename", "link")]
            return ["the save written in place, no file made or renamed"] if created or "fsync" not in kinds else []
        flushes = [op.kind for op in ops if op.kind == "syncfs" or (op.kind == "fsync" and op.ino == FOLDER)]
        temporary, other = ("create", "tmpfile") if self.named else ("tmpfile", "create")
        lacking = []
        if temporary not in kinds or other in kinds:
            lacking.append(f"temporary files by {temporary} alone")
        if self.flush not in flushes or any(f != self.flush for f in flushes):
            lacking.append(f"the folder flushed by {self.flush} alone, found {flushes or 'no flush'}")
        if self.leftover and "unlink" not in kinds:
            lacking.append("the leftover removed")
        if self.orphan and not self.leftover and "unlink" in kinds:
            lacking.append("nothing removed")
        return lacking


IS_ROOT = os.geteuid() == 0
SCENARIOS = [
    Scenario("earlier backup, unnamed temporary file"),
    Scenario("no earlier backup, unnamed temporary file", earlier=False),
    Scenario("earlier backup, temporary file named from the start", named=True),
    Scenario("no earlier backup, temporary file named from the start", earlier=False, named=True),
    Scenario("a killed write's leftover in the folder", named=True, leftover=True),
    Scenario("a 0733 folder of root's, written by another user (the folder flush falls back to syncfs)",
             folder_mode=0o733, as_other=True, folder_owner="root", flush="syncfs",
             root_only="the folder must belong to another user than the writer"),
    Scenario("the player's own 0300 folder (the folder flush falls back to syncfs)", folder_mode=0o300,
             as_other=IS_ROOT, named=True, flush="syncfs"),
    Scenario("the leftover of a save deleted since stays", named=True, orphan=True),
    Scenario("the settings store's write of a value", earlier=False, store=True),
    Scenario("a file system without access lists (ramfs)", ramfs=True, root_only="mounting a file system needs root"),
    Scenario("a 0555 folder of root's that takes no new file: the save written in place", earlier=False,
             folder_mode=0o555, as_other=True, folder_owner="root", in_place=True,
             root_only="the folder must belong to another user than the writer"),
]


def write_file(path, data, mode, uid, gid, xattr=None):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    if xattr:
        try:
            os.setxattr(path, xattr[0], xattr[1])
        except OSError:
            pass
    if (uid, gid) != (os.geteuid(), os.getegid()):
        os.chown(path, uid, gid)


def snapshot(folder):
    """The folder as it is on the disk: names -> inode numbers, and each file's bytes and
    attributes."""
    names, data, attrs = {}, {}, {}
    for name in os.listdir(os.fsencode(folder)):
        path = os.path.join(os.fsencode(folder), name)
        st = os.lstat(path)
        names[name] = st.st_ino
        with open(path, "rb") as f:
            data[st.st_ino] = f.read()
        xattrs = {k: os.getxattr(path, k) for k in os.listxattr(path) if k.startswith("user.")}
        attrs[st.st_ino] = crashmodel.Attrs(stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, xattrs)
    return names, data, attrs


def record(driver, sc, root):
    """Lays the folder out, runs the write road once under strace. Returns (start snapshot,
    parser, folder path, what the run left)."""
    folder = os.path.join(root, "game")
    os.mkdir(folder)
    if sc.ramfs:
        subprocess.run(["mount", "-t", "ramfs", "-o", "mode=755", "ramfs", folder], check=True)
    if sc.as_other:
        uid, gid = OTHER_UID, pwd.getpwuid(OTHER_UID).pw_gid
        os.chmod(root, 0o711)
    else:
        uid, gid = os.geteuid(), os.getegid()
    if sc.store:
        write_file(os.path.join(os.fsencode(folder), STORE), STORE_OLD, 0o600, uid, gid, (ATTR, b"kept"))
    else:
        write_file(os.path.join(folder, "SAVE1.H01"), OLD, 0o640, uid, gid, (ATTR, b"kept with the save"))
    if sc.earlier:
        write_file(os.path.join(folder, "SAVE1.BAK"), EARLIER, 0o604, uid, gid)
    if sc.leftover:
        write_file(os.path.join(os.fsencode(folder), LEFTOVER), NEW[:150000], 0o600, uid, gid)
    if sc.orphan:
        write_file(os.path.join(os.fsencode(folder), ORPHAN), EARLIER[:2000], 0o600, uid, gid)
    names, data, attrs = snapshot(folder)
    folder_uid = uid if sc.folder_owner == "writer" else 0
    os.chown(folder, folder_uid, gid if sc.folder_owner == "writer" else 0)

    program = driver
    if sc.as_other:
        program = os.path.join(root, "writeroad")
        shutil.copy(driver, program)
        os.chmod(program, 0o755)
    log = os.path.join(root, "strace.log")
    command = ["strace", "-f", "-qq", "-o", log, "-xx", "-s", str(1 << 24), "-e", "trace=" + stracelog.TRACED,
               "-e", "signal=none", "--"]
    if sc.as_other:
        command += ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--"]
    target = os.path.join(folder, os.fsdecode(STORE if sc.store else SAVE))
    command += [program, target, str(NEW_MONEY)] + (["named"] if sc.named else []) + (["store"] if sc.store else [])
    env = dict(os.environ)
    # LeakSanitizer stops the world with ptrace, which strace already holds.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    os.chmod(folder, sc.folder_mode)
    try:
        run = subprocess.run(command, env=env, cwd=root, capture_output=True, timeout=120)
    finally:
        os.chmod(folder, 0o755)
    if run.returncode != 0:
        raise AssertionError(f"the write road failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
    parser = stracelog.Parser(folder, FOLDER, names, uid, gid, cwd=root)
    with open(log, encoding="latin-1") as f:
        parser.feed(f.read())
    for m in ("begin", "written", "end"):
        if m not in parser.marks:
            raise AssertionError(f"the log has no {m} mark")
    start = crashmodel.Start({(FOLDER, n): ino for n, ino in names.items()}, data, attrs)
    return start, parser, folder, snapshot(folder)


def same_as_run(world, left):
    """Replaying every operation must give the folder the run left: names, bytes, attributes."""
    final = world.final()
    names, data, attrs = left
    got = {n: (final.data(i), final.attrs(i).identity()) for (_, n), i in final.names.items()}
    want = {n: (data[i], attrs[i].identity()) for n, i in names.items()}
    if got != want:
        diff = sorted(n for n in set(got) | set(want) if got.get(n) != want.get(n))
        raise AssertionError(f"the replayed operations do not give what the run left: {diff}")


def run_scenario(driver, sc, show_trace):
    root = tempfile.mkdtemp(prefix="morvella-crash-")
    try:
        began = time.monotonic()
        try:
            start, parser, _, left = record(driver, sc, root)
            ops, marks = crashmodel.cut_writes(parser.ops, parser.marks)
            world = crashmodel.World(start, ops, marks["written"])
            same_as_run(world, left)
        except (AssertionError, stracelog.Unmodelled) as e:
            print(f"FAIL {sc.name}: {e}")
            return False
        lacking = sc.shape(parser.ops)
        if sc.store:
            expect = crashmodel.Expect(start, (FOLDER, STORE), (FOLDER, b"registry.BAK"), STORE_OLD, STORE_NEW, None,
                                       temporary_target, keeps_old=False)
        else:
            expect = crashmodel.Expect(start, (FOLDER, SAVE), (FOLDER, BAK), OLD, NEW,
                                       EARLIER if sc.earlier else None, temporary_target, keeps_old=not sc.in_place)
        if show_trace:
            for i, op in enumerate(ops):
                mark = "  <- written" if i == marks["written"] else ""
                print(f"    {i:3} {op!r}{mark}")
        counts, findings = crashmodel.explore(world, expect)
        took = time.monotonic() - began
        summary = ", ".join(f"{crashmodel.MODEL_TITLES[m]}: {c['states']} states ({c['distinct']} distinct)"
                            for m, c in counts.items())
        print(f"{'FAIL' if findings or lacking else 'ok  '} {sc.name}: {len(parser.ops)} operations, {len(ops)} with the "
              f"writes cut, {len(ops) + 1} crash points; {summary}; {took:.2f} s")
        if lacking:
            print("     the road recorded does not take the scenario's way: wanted " + "; ".join(lacking))
        for f in findings:
            print("     " + str(f))
        return not findings and not lacking
    finally:
        if sc.ramfs:
            subprocess.run(["umount", os.path.join(root, "game")], check=False)
        for dirpath, dirnames, _ in os.walk(root):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        shutil.rmtree(root, ignore_errors=True)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    show_trace = "--trace" in argv
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    driver, wanted = os.path.abspath(args[0]), args[1:]
    if shutil.which("strace") is None:
        print("crashstates: strace is missing (scripts/deps.sh test installs it)", file=sys.stderr)
        return 1
    ok = True
    for sc in SCENARIOS:
        if wanted and not any(w in sc.name for w in wanted):
            continue
        if sc.root_only and not IS_ROOT:
            print(f"SKIP {sc.name}: needs root ({sc.root_only})")
            continue
        ok = run_scenario(driver, sc, show_trace) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
