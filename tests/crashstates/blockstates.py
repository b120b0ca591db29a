#!/usr/bin/env python3
"""The states a power cut could leave a FUSE volume in, at the block level, during one write.

Usage: blockstates.py PATH_TO_WRITEROAD [ntfs] [exfat]

For NTFS (ntfs-3g) and exFAT (exfat-fuse) in turn, an image on a loop device is made and mounted
as a desktop mounts a stick, holding a save and an earlier backup; the file-system daemon is then
traced (strace on its process) while writeroad writes the save once as the write button does, and
until the volume is unmounted. The daemon's writes to the device, cut at its device flushes
(fsync, fdatasync, BLKFLSBUF), give the crash images: the device after every prefix of its writes,
and, between two flushes, after all of the interval's writes but one (a device may reorder what it
was not told to flush). Each image is repaired and read by the file system's own tools (ntfsfix
and ntfs-3g, fsck.exfat and exfat-fuse, read-only) and must hold: the save, the old or the new one
byte for byte; the backup, where there is one, the old save or the earlier backup; the old save in
one of them; once the write was reported done and the daemon flushed the device, the new save.
Needs root (loop devices, mounts) and /dev/fuse; says SKIP otherwise.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from savefacts import sample_bytes, with_money  # noqa: E402

OLD = sample_bytes(money=100)
NEW = with_money(OLD, 200)
EARLIER = bytes((i * 13 + 5) & 0xFF for i in range(3000))
IMAGE_MIB = 16
TRACE = "--trace" in sys.argv
BLKFLSBUF = "0x1261"


def run(*command, check=True, **kw):
    return subprocess.run(list(command), check=check, stdin=subprocess.DEVNULL, capture_output=True, **kw)


class Volume:
    """One file system's tools: how to make, mount and repair an image."""

    def __init__(self, name, make, mount, repair, repaired):
        self.name, self._make, self._mount, self._repair, self.repaired = name, make, mount, repair, repaired

    def make(self, image):
        run(*self._make, image)

    def mount(self, device, point, readonly=False):
        run(*self._mount(device, point, readonly))

    def repair(self, device):
        r = run(*self._repair, device, check=False)
        return r.returncode in self.repaired, (r.stdout + r.stderr).decode(errors="replace").strip()[-300:]


VOLUMES = {
    "ntfs": Volume("NTFS (ntfs-3g)", ["mkntfs", "-F", "-f", "-q"],
                   lambda d, p, ro: ["ntfs-3g", "-o", "ro" if ro else "rw", d, p], ["ntfsfix"], (0,)),
    "exfat": Volume("exFAT (exfat-fuse)", ["mkfs.exfat"],
                    lambda d, p, ro: ["mount.exfat-fuse", "-o", "ro" if ro else "rw", d, p], ["fsck.exfat", "-y"],
                    (0, 1)),
}


class Loop:
    def __init__(self, image):
        self.device = run("losetup", "-f", "--show", image).stdout.decode().strip()

    def close(self):
        run("losetup", "-d", self.device, check=False)


def unmount(point):
    for _ in range(50):
        if run("umount", point, check=False).returncode == 0:
            return
        time.sleep(0.1)
    run("umount", "-l", point, check=False)


def daemon_of(point):
    """The pid of the FUSE daemon serving a mount point, and the descriptor it writes the device
    through."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmd = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
        except OSError:
            continue
        if os.fsencode(point) in cmd:
            fds = {}
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    fds[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    pass
            return int(pid), fds
    raise AssertionError(f"no daemon serves {point}")


def traced(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("TracerPid:"):
            return int(line.split()[1]) != 0
    return False


CALL = re.compile(r"^(\d+) +(\d+\.\d+) (\w+)\((.*)\) += (-?\d+|\?)")


def unescape(text):
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", text))


def device_ops(log, device_fds):
    """The daemon's writes to the device and its flushes: ("w", time, offset, bytes) and
    ("f", time)."""
    ops, position = [], {}
    for line in open(log, encoding="latin-1"):
        m = CALL.match(line)
        if not m or m.group(5) in ("?",) or int(m.group(5)) < 0:
            continue
        t, call, args, ret = float(m.group(2)), m.group(3), m.group(4), int(m.group(5))
        fd = int(args.split(",", 1)[0]) if args[:1].isdigit() else None
        if fd not in device_fds:
            continue
        if call == "pwrite64":
            data = unescape(args[args.index('"') + 1:args.rindex('"')])[:ret]
            offset = int(args.rsplit(",", 1)[1])
            ops.append(("w", t, offset, data))
        elif call == "write":
            data = unescape(args[args.index('"') + 1:args.rindex('"')])[:ret]
            ops.append(("w", t, position.get(fd, 0), data))
            position[fd] = position.get(fd, 0) + ret
        elif call == "lseek":
            position[fd] = ret
        elif call in ("fsync", "fdatasync") or (call == "ioctl" and BLKFLSBUF in args):
            ops.append(("f", t))
        elif call in ("pwritev", "pwritev2", "writev"):
            raise AssertionError(f"the daemon wrote with {call}, which this test does not read")
    return ops


def crash_points(ops):
    """Which writes each crash image holds, by index: every prefix, and, between two flushes, all
    the interval's writes but one."""
    writes = [i for i, op in enumerate(ops) if op[0] == "w"]
    points = [(k, frozenset(i for i in writes if i < k)) for k in range(len(ops) + 1)]
    start = 0
    for k, op in enumerate(ops + [("f", None)]):
        if op[0] != "f":
            continue
        interval = [i for i in writes if start <= i < k]
        if len(interval) > 1:
            for left_out in interval:
                points.append((k, frozenset(i for i in writes if i < k and i != left_out)))
        start = k + 1
    return points


def image_of(base, ops, held):
    image = bytearray(base)
    for i in sorted(held):
        _, _, offset, data = ops[i]
        image[offset:offset + len(data)] = data
    return bytes(image)


def read_image(volume, image, work):
    """What a repaired crash image holds: {name: bytes} of the game folder, or the reason it could
    not be read."""
    path = os.path.join(work, "crash.img")
    with open(path, "wb") as f:
        f.write(image)
    loop = Loop(path)
    point = os.path.join(work, "crash")
    os.makedirs(point, exist_ok=True)
    try:
        ok, said = volume.repair(loop.device)
        if not ok:
            return f"{volume._repair[0]} could not repair it: {said}"
        try:
            volume.mount(loop.device, point, readonly=True)
        except subprocess.CalledProcessError as e:
            return f"it does not mount: {e.stderr.decode(errors='replace').strip()[-200:]}"
        try:
            folder = os.path.join(point, "game")
            if not os.path.isdir(folder):
                return "the save's folder is missing"
            found = {}
            try:
                names = os.listdir(folder)
            except OSError:
                # A torn index of the folder (ntfs-3g keeps no journal, and ntfsfix mends no
                # index): the save and the backup are looked up by name.
                names = [n for n in ("SAVE1.H01", "SAVE1.BAK") if os.path.exists(os.path.join(folder, n))]
            for name in names:
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        found[name] = f.read()
                except OSError as e:
                    found[name] = f"unreadable ({e.strerror})"
            return found
        finally:
            unmount(point)
    finally:
        loop.close()


def what(data):
    if isinstance(data, str):
        return data
    for known, called in ((OLD, "the old save"), (NEW, "the new save"), (EARLIER, "the earlier backup")):
        if data == known:
            return called
    return f"{len(data)} other bytes"


def check(found, after_written):
    if isinstance(found, str):
        return [found]
    wrong = []
    save, bak = found.get("SAVE1.H01"), found.get("SAVE1.BAK")
    if save is None:
        wrong.append("the save is missing")
    elif save not in (OLD, NEW):
        wrong.append(f"the save is torn: {what(save)}")
    elif after_written and save != NEW:
        wrong.append(f"the write was reported done but the save is {what(save)}")
    if bak is not None and bak not in (OLD, EARLIER):
        wrong.append(f"the backup is torn: {what(bak)}")
    if save != OLD and bak != OLD:
        wrong.append("the old save's bytes are nowhere (neither the save nor the backup)")
    return wrong


def record(driver, volume, root):
    """Makes the volume, runs the write under the daemon's trace. Returns the device before the
    write, the device operations, and the time the write was reported done."""
    image = os.path.join(root, "image")
    with open(image, "wb") as f:
        f.truncate(IMAGE_MIB << 20)
    volume.make(image)
    loop = Loop(image)
    point = os.path.join(root, "mnt")
    os.mkdir(point)
    try:
        volume.mount(loop.device, point)
        os.mkdir(os.path.join(point, "game"))
        for name, data in (("SAVE1.H01", OLD), ("SAVE1.BAK", EARLIER)):
            with open(os.path.join(point, "game", name), "wb") as f:
                f.write(data)
        unmount(point)
        volume.mount(loop.device, point)
        pid, fds = daemon_of(point)
        device_fds = {fd for fd, target in fds.items() if target == loop.device}
        if not device_fds:
            raise AssertionError(f"the daemon holds no descriptor of {loop.device}: {fds}")
        with open(loop.device, "rb") as f:
            base = f.read()
        log = os.path.join(root, "daemon.log")
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-ttt", "-xx", "-s", str(1 << 24), "-o", log, "-e",
                                   "trace=pwrite64,pwritev,pwritev2,write,writev,lseek,fsync,fdatasync,ioctl",
                                   "-e", "signal=none", "-p", str(pid)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if traced(pid):
                break
            time.sleep(0.05)
        else:
            raise AssertionError("strace did not take the daemon")
        road = subprocess.Popen([driver, os.path.join(point, "game", "SAVE1.H01"), "200"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        written, said = None, b""
        for line in road.stderr:
            said += line
            if line.strip() == b"@crashstates:written":
                written = time.time()
        if road.wait() != 0:
            raise AssertionError(f"the write road failed: {said.decode(errors='replace')}")
        unmount(point)
        tracer.wait(timeout=60)
        return base, device_ops(log, device_fds), written
    finally:
        unmount(point)
        loop.close()


def run_volume(driver, key):
    volume = VOLUMES[key]
    root = tempfile.mkdtemp(prefix="morvella-blocks-")
    try:
        began = time.monotonic()
        base, ops, written = record(driver, volume, root)
        flushes = [i for i, op in enumerate(ops) if op[0] == "f"]
        # Reported done only counts once the daemon flushed the device after it.
        done_from = next((i + 1 for i in flushes if written is not None and ops[i][1] >= written), None)
        seen, findings, states = {}, [], 0
        for k, held in crash_points(ops):
            image = image_of(base, ops, held)
            digest = hashlib.sha1(image).digest()
            if digest not in seen:
                seen[digest] = read_image(volume, image, root)
            states += 1
            wrong = check(seen[digest], done_from is not None and k >= done_from and held >= {
                i for i in range(done_from) if ops[i][0] == "w"})
            if wrong:
                findings.append(f"crash before device operation {k} ({len(held)} writes on the device): "
                                + "; ".join(wrong))
        if TRACE:
            for i, op in enumerate(ops):
                mark = "  <- written" if written is not None and op[1] >= written and (
                    i == 0 or ops[i - 1][1] < written) else ""
                print(f"    {i:4} {op[1]:.6f} " + (f"write {op[3 - 1]:>10} +{len(op[3])}" if op[0] == "w" else "flush")
                      + mark)
        writes = sum(op[0] == "w" for op in ops)
        print(f"{'FAIL' if findings else 'ok  '} {volume.name}: {writes} device writes, {len(flushes)} flushes, "
              f"{states} crash images ({len(seen)} distinct); {time.monotonic() - began:.1f} s")
        for f in findings[:20]:
            print("     " + f)
        if len(findings) > 20:
            print(f"     and {len(findings) - 20} more")
        return not findings
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    driver, wanted = os.path.abspath(args[0]), args[1:] or list(VOLUMES)
    if os.geteuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        print("SKIP blockstates: needs root and /dev/fuse (loop devices, FUSE mounts)")
        return 0
    missing = [t for t in ("strace", "losetup", "mkntfs", "ntfs-3g", "ntfsfix", "mkfs.exfat", "fsck.exfat",
                           "mount.exfat-fuse") if shutil.which(t) is None]
    if missing:
        print(f"blockstates: missing {', '.join(missing)} (scripts/deps.sh test installs them)", file=sys.stderr)
        return 1
    ok = True
    for key in wanted:
        ok = run_volume(driver, key) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
