"""Turns an strace log (strace -f -xx) of one program into the logical operations crashmodel.py
takes, for the files of one folder: descriptors are followed to the folder and to its files
(openat through held folder descriptors, the folders above it included, dup, fcntl F_DUPFD, /proc/self/fd and AT_EMPTY_PATH
links), write positions are kept per open file, and anything that changes the folder in a way
the models do not know (mmap for writing, copy_file_range, a subfolder, RENAME_EXCHANGE, ...)
stops the parse rather than being left out.
"""
import os
import re

from crashmodel import Op

# Every system call the parse follows; strace is told to trace exactly these.
TRACED = ("open,openat,openat2,creat,close,close_range,dup,dup2,dup3,fcntl,read,readv,lseek,"
          "write,writev,pwrite64,pwritev,pwritev2,ftruncate,truncate,fallocate,"
          "link,linkat,symlink,symlinkat,rename,renameat,renameat2,unlink,unlinkat,"
          "mkdir,mkdirat,rmdir,mknod,mknodat,chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown,"
          "setxattr,lsetxattr,fsetxattr,removexattr,lremovexattr,fremovexattr,"
          "fsync,fdatasync,syncfs,sync,mmap,copy_file_range,sendfile,splice,io_uring_setup,"
          "umask,chdir,fchdir")

MARK = b"@crashstates:"
AT_FDCWD = -100

_LINE = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(.*)$")
_CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-fA-F]+|\?)(?:\s+(\w+))?(?:\s+\(.*\))?\s*$", re.S)
_PROC_FD = re.compile(rb"^/proc/(?:self|\d+)/fd/(\d+)$")


class Unmodelled(Exception):
    """The program did something to the folder that the models cannot replay."""


class OpenFile:
    """An open file description: shared by duplicated descriptors."""

    def __init__(self, kind, ino=None, append=False, path=None):
        self.kind = kind  # "folder", "file" or "other"
        self.ino = ino
        self.path = path  # of an "other" one opened by a path: a folder above, walked through
        self.pos = 0
        self.append = append


# With -xx every byte of a string is printed as \xHH: no quote stands inside one.
_TOKEN = re.compile(r'"[^"]*"(?:\.\.\.)?|[\[\]{}(),]|[^"\[\]{}(),]+')


def split_args(text):
    """The top-level arguments of a call as strace prints it."""
    args, cur, depth = [], [], 0
    for m in _TOKEN.finditer(text):
        t = m.group()
        if t in "[{(":
            depth += 1
        elif t in "]})":
            depth -= 1
        elif t == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
            continue
        cur.append(t)
    if cur or args:
        args.append("".join(cur).strip())
    return args


def string(arg):
    """The bytes of a string argument printed with -xx; None for NULL."""
    if arg == "NULL":
        return None
    if arg.endswith("..."):
        raise Unmodelled(f"a string was cut short by strace's -s limit: {arg[:60]}...")
    if not (arg.startswith('"') and arg.endswith('"')):
        raise ValueError(f"not a string: {arg[:60]}")
    body = arg[1:-1]
    if len(body) % 4 == 0 and body.count("\\x") * 4 == len(body):
        return bytes.fromhex(body.replace("\\x", ""))
    out, i = bytearray(), 0
    while i < len(body):
        if body[i] == "\\" and body[i + 1] == "x":
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        elif body[i] == "\\":
            out.extend({"n": b"\n", "t": b"\t", "\\": b"\\", '"': b'"'}.get(body[i + 1], body[i + 1].encode()))
            i += 2
        else:
            out.extend(body[i].encode())
            i += 1
    return bytes(out)


def number(arg):
    if arg == "AT_FDCWD":
        return AT_FDCWD
    arg = arg.split("<", 1)[0].strip()
    if arg.startswith("0x"):
        return int(arg, 16)
    if arg.startswith("0") and len(arg) > 1 and arg.isdigit():
        return int(arg, 8)
    return int(arg)


def flags(arg):
    return set(arg.split("|"))


class Parser:
    """folder: the folder's path (as the program names it) and its id; names: the files in it at
    the start, name -> id; uid, gid: whom a new file belongs to; cwd: the program's folder."""

    def __init__(self, folder, folder_id, names, uid, gid, cwd="/"):
        self.path = os.path.normpath(os.fsencode(folder))
        self.folder = folder_id
        self.names = dict(names)  # the folder as the program sees it
        self.sizes = {}
        self.uid, self.gid = uid, gid
        self.cwd = os.fsencode(cwd)
        self.umask = 0o022
        self.fds = {}
        self.ops = []
        self.marks = {}
        self.new_files = 0
        self._pending = {}

    # -- what a descriptor or a path stands for

    def _fd(self, fd):
        return self.fds.get(fd) or OpenFile("other")

    def _base(self, dirfd):
        if dirfd == AT_FDCWD:
            return self.cwd
        f = self._fd(dirfd)
        return self.path if f.kind == "folder" else f.path

    def _full(self, dirfd, path):
        base = b"/" if path.startswith(b"/") else self._base(dirfd)
        return None if base is None else os.path.normpath(os.path.join(base, path))

    def _where(self, dirfd, path, empty_ok=False):
        """("folder", None) for the folder itself, ("name", name) for a name in it, ("fd", file)
        for a descriptor named by /proc/self/fd or an empty path, or None for anything else."""
        if path == b"" and empty_ok:
            return ("fd", self._fd(dirfd))
        m = _PROC_FD.match(path)
        if m:
            return ("fd", self._fd(int(m.group(1))))
        base = b"/" if path.startswith(b"/") else self._base(dirfd)
        if base is None:
            if dirfd != AT_FDCWD and self._fd(dirfd).kind == "file":
                raise Unmodelled("a path relative to a file of the folder")
            return None
        full = os.path.normpath(os.path.join(base, path))
        if full == self.path:
            return ("folder", None)
        parent, name = os.path.split(full)
        if parent == self.path:
            return ("name", name)
        if full.startswith(self.path + b"/"):
            raise Unmodelled(f"a path below the folder: {full!r}")
        return None

    def _ino_at(self, where):
        """The file a resolved place holds, or None."""
        if where is None:
            return None
        if where[0] == "fd":
            return where[1].ino if where[1].kind == "file" else None
        if where[0] == "name":
            return self.names.get(where[1])
        return None

    def _emit(self, op):
        if "begin" not in self.marks:
            raise Unmodelled(f"the folder was changed before the write began: {op!r}")
        self.ops.append(op)
        k = op.kind
        if k in ("create", "link"):
            self.names[op.name] = op.ino
        elif k == "rename":
            del self.names[op.name]
            self.names[op.to_name] = op.ino
        elif k == "unlink":
            del self.names[op.name]
        elif k == "write":
            self.sizes[op.ino] = max(self.sizes.get(op.ino, 0), op.offset + len(op.data))
        elif k == "truncate":
            self.sizes[op.ino] = op.size

    # -- the log

    def feed(self, text):
        for line in text.splitlines():
            self.line(line)
        return self

    def line(self, line):
        m = _LINE.match(line)
        if not m:
            return
        pid, rest = m.group(1), m.group(2)
        if rest.startswith("+++") or rest.startswith("---"):
            return
        if rest.endswith("<unfinished ...>"):
            self._pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            return
        r = re.match(r"^<\.\.\. (\w+) resumed>\s?(.*)$", rest, re.S)
        if r:
            rest = self._pending.pop(pid, r.group(1) + "(") + r.group(2)
        c = _CALL.match(rest)
        if not c:
            raise ValueError(f"an strace line not understood: {line[:120]}")
        name, args, result = c.group(1), split_args(c.group(2)), c.group(3)
        handler = getattr(self, "sys_" + name, None)
        if handler is None:
            raise ValueError(f"a system call not followed: {name}")
        handler(args, -1 if result == "?" else number(result))

    # -- descriptors

    def _open(self, dirfd, path, fl, mode, fd):
        if fd < 0:
            return
        where = self._where(dirfd, path)
        append = "O_APPEND" in fl
        if where is None:
            self.fds[fd] = OpenFile("other", path=self._full(dirfd, path))
        elif where[0] == "fd":
            f = where[1]
            self.fds[fd] = OpenFile(f.kind, f.ino, append)
        elif where[0] == "folder" and "O_TMPFILE" in fl:
            self.new_files += 1
            ino = f"new{self.new_files}"
            self.sizes[ino] = 0
            self._emit(Op("tmpfile", ino=ino, folder=self.folder, mode=mode & ~self.umask & 0o7777,
                          uid=self.uid, gid=self.gid))
            self.fds[fd] = OpenFile("file", ino, append)
        elif where[0] == "folder":
            self.fds[fd] = OpenFile("folder", self.folder)
        else:
            name = where[1]
            ino = self.names.get(name)
            if ino is None:
                if "O_CREAT" not in fl:
                    raise Unmodelled(f"{name!r} opened but not known to be there")
                self.new_files += 1
                ino = f"new{self.new_files}"
                self.sizes[ino] = 0
                self._emit(Op("create", ino=ino, folder=self.folder, name=name,
                              mode=mode & ~self.umask & 0o7777, uid=self.uid, gid=self.gid))
            elif "O_TRUNC" in fl and ({"O_WRONLY", "O_RDWR"} & fl):
                self._emit(Op("truncate", ino=ino, size=0))
            self.fds[fd] = OpenFile("file", ino, append)

    def sys_open(self, a, r):
        self._open(AT_FDCWD, string(a[0]), flags(a[1]), number(a[2]) if len(a) > 2 else 0, r)

    def sys_creat(self, a, r):
        self._open(AT_FDCWD, string(a[0]), {"O_CREAT", "O_WRONLY", "O_TRUNC"}, number(a[1]), r)

    def sys_openat(self, a, r):
        self._open(number(a[0]), string(a[1]), flags(a[2]), number(a[3]) if len(a) > 3 else 0, r)

    def sys_openat2(self, a, r):
        if r >= 0 and self._where(number(a[0]), string(a[1])) is not None:
            raise Unmodelled("openat2 in the folder")
        if r >= 0:
            self.fds[r] = OpenFile("other")

    def sys_close(self, a, r):
        self.fds.pop(number(a[0]), None)

    def sys_close_range(self, a, r):
        lo, hi = number(a[0]), number(a[1])
        for fd in [fd for fd in self.fds if lo <= fd <= hi]:
            del self.fds[fd]

    def _dup(self, old, new):
        if new >= 0:
            self.fds[new] = self._fd(old)

    def sys_dup(self, a, r):
        self._dup(number(a[0]), r)

    def sys_dup2(self, a, r):
        self._dup(number(a[0]), r)

    def sys_dup3(self, a, r):
        self._dup(number(a[0]), r)

    def sys_fcntl(self, a, r):
        if a[1] in ("F_DUPFD", "F_DUPFD_CLOEXEC"):
            self._dup(number(a[0]), r)

    def sys_read(self, a, r):
        f = self._fd(number(a[0]))
        if r > 0 and f.kind == "file":
            f.pos += r

    sys_readv = sys_read

    def sys_lseek(self, a, r):
        f = self._fd(number(a[0]))
        if r >= 0 and f.kind == "file":
            f.pos = r

    def sys_chdir(self, a, r):
        if r == 0:
            self.cwd = os.path.normpath(os.path.join(self.cwd, string(a[0])))

    def sys_fchdir(self, a, r):
        if r == 0:
            f = self._fd(number(a[0]))
            if f.kind != "folder":
                raise Unmodelled("fchdir to a folder not followed")
            self.cwd = self.path

    def sys_umask(self, a, r):
        self.umask = number(a[0])

    # -- data

    def _write(self, fd, data, offset=None):
        f = self._fd(fd)
        if f.kind != "file":
            if data.startswith(MARK):
                self.marks[data[len(MARK):].strip().decode()] = len(self.ops)
            return
        if offset is None:
            offset = self.sizes.get(f.ino, 0) if f.append else f.pos
            f.pos = offset + len(data)
        if data:
            self._emit(Op("write", ino=f.ino, offset=offset, data=data))

    def sys_write(self, a, r):
        if r > 0:
            self._write(number(a[0]), string(a[1])[:r])

    def sys_pwrite64(self, a, r):
        if r > 0:
            self._write(number(a[0]), string(a[1])[:r], number(a[3]))

    def _iov(self, arg, r):
        data = b"".join(string(s) for s in re.findall(r'iov_base=("(?:[^"\\]|\\.)*"(?:\.\.\.)?)', arg))
        return data[:r]

    def sys_writev(self, a, r):
        if r > 0:
            self._write(number(a[0]), self._iov(a[1], r))

    def sys_pwritev(self, a, r):
        if r > 0:
            self._write(number(a[0]), self._iov(a[1], r), number(a[3]))

    sys_pwritev2 = sys_pwritev

    def sys_ftruncate(self, a, r):
        f = self._fd(number(a[0]))
        if r == 0 and f.kind == "file":
            self._emit(Op("truncate", ino=f.ino, size=number(a[1])))

    def sys_truncate(self, a, r):
        ino = self._ino_at(self._where(AT_FDCWD, string(a[0])))
        if r == 0 and ino is not None:
            self._emit(Op("truncate", ino=ino, size=number(a[1])))

    def _not_in_folder(self, what, *fds):
        for fd in fds:
            if self._fd(fd).kind != "other":
                raise Unmodelled(f"{what} on a file of the folder")

    def sys_fallocate(self, a, r):
        if r == 0:
            self._not_in_folder("fallocate", number(a[0]))

    def sys_mmap(self, a, r):
        if "PROT_WRITE" in flags(a[2]) and "MAP_SHARED" in flags(a[3]) and a[4] != "-1":
            self._not_in_folder("a shared writable mapping", number(a[4]))

    def sys_copy_file_range(self, a, r):
        if r > 0:
            self._not_in_folder("copy_file_range", number(a[2]))

    def sys_sendfile(self, a, r):
        if r > 0:
            self._not_in_folder("sendfile", number(a[0]))

    def sys_splice(self, a, r):
        if r > 0:
            self._not_in_folder("splice", number(a[2]))

    def sys_io_uring_setup(self, a, r):
        if r >= 0:
            raise Unmodelled("io_uring")

    # -- names

    def _link(self, odir, opath, ndir, npath, fl, r):
        if r != 0:
            return
        src = self._where(odir, opath, empty_ok="AT_EMPTY_PATH" in fl)
        dst = self._where(ndir, npath)
        if dst is None:
            if self._ino_at(src) is not None:
                raise Unmodelled("a file of the folder linked elsewhere")
            return
        if dst[0] != "name":
            raise Unmodelled("a link at the folder itself")
        if src is not None and src[0] == "fd" and "AT_SYMLINK_FOLLOW" not in fl and opath:
            raise Unmodelled("a link to /proc/self/fd without AT_SYMLINK_FOLLOW")
        ino = self._ino_at(src)
        if ino is None:
            raise Unmodelled(f"a link to a file from outside the folder: {npath!r}")
        self._emit(Op("link", ino=ino, folder=self.folder, name=dst[1]))

    def sys_link(self, a, r):
        self._link(AT_FDCWD, string(a[0]), AT_FDCWD, string(a[1]), set(), r)

    def sys_linkat(self, a, r):
        self._link(number(a[0]), string(a[1]), number(a[2]), string(a[3]), flags(a[4]), r)

    def _rename(self, odir, opath, ndir, npath, fl, r):
        if r != 0:
            return
        src, dst = self._where(odir, opath), self._where(ndir, npath)
        if src is None and dst is None:
            return
        if "RENAME_EXCHANGE" in fl or "RENAME_WHITEOUT" in fl:
            raise Unmodelled("rename with " + "|".join(sorted(fl)))
        if src is None or dst is None or src[0] != "name" or dst[0] != "name":
            raise Unmodelled("a rename into or out of the folder")
        ino = self.names.get(src[1])
        if ino is None:
            raise Unmodelled(f"{src[1]!r} renamed but not known to be there")
        if dst[1] == src[1] or self.names.get(dst[1]) == ino:
            return
        self._emit(Op("rename", ino=ino, folder=self.folder, name=src[1], to_folder=self.folder, to_name=dst[1],
                      replaced=self.names.get(dst[1])))

    def sys_rename(self, a, r):
        self._rename(AT_FDCWD, string(a[0]), AT_FDCWD, string(a[1]), set(), r)

    def sys_renameat(self, a, r):
        self._rename(number(a[0]), string(a[1]), number(a[2]), string(a[3]), set(), r)

    def sys_renameat2(self, a, r):
        self._rename(number(a[0]), string(a[1]), number(a[2]), string(a[3]), flags(a[4]), r)

    def _unlink(self, dirfd, path, fl, r):
        if r != 0:
            return
        where = self._where(dirfd, path)
        if where is None:
            return
        if where[0] != "name" or "AT_REMOVEDIR" in fl:
            raise Unmodelled("a folder removed")
        ino = self.names.get(where[1])
        if ino is None:
            raise Unmodelled(f"{where[1]!r} removed but not known to be there")
        self._emit(Op("unlink", ino=ino, folder=self.folder, name=where[1]))

    def sys_unlink(self, a, r):
        self._unlink(AT_FDCWD, string(a[0]), set(), r)

    def sys_unlinkat(self, a, r):
        self._unlink(number(a[0]), string(a[1]), flags(a[2]), r)

    def sys_rmdir(self, a, r):
        self._unlink(AT_FDCWD, string(a[0]), {"AT_REMOVEDIR"}, r)

    def _made(self, what, dirfd, path, r):
        if r == 0 and self._where(dirfd, path) is not None:
            raise Unmodelled(f"{what} in the folder")

    def sys_mkdir(self, a, r):
        self._made("mkdir", AT_FDCWD, string(a[0]), r)

    def sys_mkdirat(self, a, r):
        self._made("mkdir", number(a[0]), string(a[1]), r)

    def sys_mknod(self, a, r):
        self._made("mknod", AT_FDCWD, string(a[0]), r)

    def sys_mknodat(self, a, r):
        self._made("mknod", number(a[0]), string(a[1]), r)

    def sys_symlink(self, a, r):
        self._made("a symbolic link", AT_FDCWD, string(a[1]), r)

    def sys_symlinkat(self, a, r):
        self._made("a symbolic link", number(a[1]), string(a[2]), r)

    # -- attributes

    def _attr_target(self, fd=None, dirfd=AT_FDCWD, path=None, fl=frozenset()):
        if path is None:
            f = self._fd(fd)
            return f.ino if f.kind == "file" else None
        where = self._where(dirfd, path, empty_ok="AT_EMPTY_PATH" in fl)
        if where is not None and where[0] == "folder":
            return None
        return self._ino_at(where)

    def _attr(self, r, ino, op):
        if r == 0 and ino is not None:
            op.ino = ino
            self._emit(op)

    def sys_fchmod(self, a, r):
        self._attr(r, self._attr_target(number(a[0])), Op("chmod", mode=number(a[1]) & 0o7777))

    def sys_chmod(self, a, r):
        self._attr(r, self._attr_target(path=string(a[0])), Op("chmod", mode=number(a[1]) & 0o7777))

    def sys_fchmodat(self, a, r):
        self._attr(r, self._attr_target(dirfd=number(a[0]), path=string(a[1])), Op("chmod", mode=number(a[2]) & 0o7777))

    def sys_fchown(self, a, r):
        self._attr(r, self._attr_target(number(a[0])), Op("chown", uid=number(a[1]), gid=number(a[2])))

    def sys_chown(self, a, r):
        self._attr(r, self._attr_target(path=string(a[0])), Op("chown", uid=number(a[1]), gid=number(a[2])))

    sys_lchown = sys_chown

    def sys_fchownat(self, a, r):
        self._attr(r, self._attr_target(dirfd=number(a[0]), path=string(a[1]), fl=flags(a[4])),
                   Op("chown", uid=number(a[2]), gid=number(a[3])))

    def sys_fsetxattr(self, a, r):
        self._attr(r, self._attr_target(number(a[0])),
                   Op("setxattr", key=string(a[1]).decode(), value=string(a[2])[:number(a[3])]))

    def sys_setxattr(self, a, r):
        self._attr(r, self._attr_target(path=string(a[0])),
                   Op("setxattr", key=string(a[1]).decode(), value=string(a[2])[:number(a[3])]))

    sys_lsetxattr = sys_setxattr

    def sys_fremovexattr(self, a, r):
        self._attr(r, self._attr_target(number(a[0])), Op("removexattr", key=string(a[1]).decode()))

    def sys_removexattr(self, a, r):
        self._attr(r, self._attr_target(path=string(a[0])), Op("removexattr", key=string(a[1]).decode()))

    sys_lremovexattr = sys_removexattr

    # -- flushes

    def _flush(self, kind, fd, r):
        f = self._fd(fd)
        if r == 0 and f.kind != "other":
            self._emit(Op(kind, ino=f.ino))

    def sys_fsync(self, a, r):
        self._flush("fsync", number(a[0]), r)

    def sys_fdatasync(self, a, r):
        self._flush("fdatasync", number(a[0]), r)

    def sys_syncfs(self, a, r):
        if r == 0 and self._fd(number(a[0])).kind != "other":
            self._emit(Op("syncfs"))

    def sys_sync(self, a, r):
        if "begin" in self.marks:
            self._emit(Op("syncfs"))
