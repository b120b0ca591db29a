"""What a power cut could leave on the disk at any point of a recorded write, under two
persistence models, and what every such state must hold.

A trace is a list of logical file-system operations (Op) on files and folders named by ids of
the caller's choosing, applied to a starting image (Start) that is wholly on the disk. A crash
at point k means operations 0..k-1 were issued; a model says which of them may be missing from
the disk afterwards, and in which combinations:

weak    POSIX as Linux's fsync(2) describes it: a file's data and attributes reach the disk
        with an fsync of that file (fdatasync: its data only), a name made or removed in a
        folder with an fsync of that folder; syncfs (or sync) takes everything before it. Any
        operation not covered so may be lost, in any combination.
ext4    data=ordered with auto_da_alloc: metadata (names, sizes set by truncate, mode, owner,
        attributes) reaches the disk in program order, so a crash keeps a prefix of it. A
        syncfs commits the journal, and so does an fsync of a file or folder changed since the
        last commit (fdatasync: a file whose data changed), so the prefix reaches at least that
        far; an fsync of something unchanged commits nothing. File data
        reaches the disk with an fsync of its file (or fdatasync, syncfs), or, when a rename
        over an existing file reaches it, with that rename (the data of the renamed file written
        before it); any other data may be lost, in any combination.

Each write is cut into a few pieces first (cut_writes), so that a torn write is a state too.
"""
import itertools
import math
from collections import defaultdict

NAMES = frozenset({"create", "link", "rename", "unlink"})
DATA = frozenset({"write", "truncate"})
ATTRS = frozenset({"chmod", "chown", "setxattr", "removexattr"})
SYNCS = frozenset({"fsync", "fdatasync", "syncfs"})
MODELS = ("weak", "ext4")
MODEL_TITLES = {"weak": "weak POSIX", "ext4": "ext4 data=ordered, auto_da_alloc"}

ACL_ACCESS = "system.posix_acl_access"
PIECES = 3
PAGE = 4096
# More operations in doubt at one point than this is no longer "seconds".
MAX_OPTIONAL = 16


class Op:
    """One logical operation. ino: the file it acts on (for a rename, the file moved; for an
    unlink, the file whose name goes; for fsync, the file or folder flushed). folder/name: the
    name it makes or removes; to_folder/to_name: where a rename puts it; replaced: the file a
    rename put its file over, if any."""

    __slots__ = ("kind", "ino", "folder", "name", "to_folder", "to_name", "offset", "data", "size",
                 "mode", "uid", "gid", "key", "value", "replaced", "piece")

    def __init__(self, kind, ino=None, folder=None, name=None, to_folder=None, to_name=None, offset=0,
                 data=b"", size=0, mode=None, uid=-1, gid=-1, key=None, value=b"", replaced=None, piece=None):
        self.kind = kind
        self.ino = ino
        self.folder = folder
        self.name = name
        self.to_folder = to_folder
        self.to_name = to_name
        self.offset = offset
        self.data = data
        self.size = size
        self.mode = mode
        self.uid = uid
        self.gid = gid
        self.key = key
        self.value = value
        self.replaced = replaced
        self.piece = piece

    def __repr__(self):
        k = self.kind
        if k == "write":
            piece = f" piece {self.piece}" if self.piece else ""
            return f"write {self.ino} [{self.offset}, {self.offset + len(self.data)}){piece}"
        if k == "truncate":
            return f"truncate {self.ino} to {self.size}"
        if k in ("create", "link"):
            return f"{k} {_n(self.name)} -> {self.ino}"
        if k == "rename":
            over = f" over {self.replaced}" if self.replaced is not None else ""
            return f"rename {_n(self.name)} -> {_n(self.to_name)} ({self.ino}{over})"
        if k == "unlink":
            return f"unlink {_n(self.name)} ({self.ino})"
        if k == "tmpfile":
            return f"O_TMPFILE {self.ino} mode {self.mode:04o}"
        if k == "chmod":
            return f"chmod {self.ino} {self.mode:04o}"
        if k == "chown":
            return f"chown {self.ino} {self.uid}:{self.gid}"
        if k in ("setxattr", "removexattr"):
            return f"{k} {self.ino} {self.key}"
        if k == "syncfs":
            return "syncfs"
        return f"{k} {self.ino}"


def _n(name):
    return name.decode("utf-8", "backslashreplace") if isinstance(name, bytes) else str(name)


class Attrs:
    __slots__ = ("mode", "uid", "gid", "xattrs")

    def __init__(self, mode, uid, gid, xattrs=None):
        self.mode = mode
        self.uid = uid
        self.gid = gid
        self.xattrs = dict(xattrs or {})

    def copy(self):
        return Attrs(self.mode, self.uid, self.gid, self.xattrs)

    def identity(self):
        """What a rewritten file must keep: mode, owner, group and the user's attributes."""
        return (self.mode, self.uid, self.gid, tuple(sorted((k, v) for k, v in self.xattrs.items()
                                                            if k.startswith("user."))))


class Start:
    """The image on the disk before the write: names -> files, and each file's bytes and
    attributes. A name is (folder, name)."""

    def __init__(self, names, data, attrs):
        self.names = dict(names)
        self.data = dict(data)
        self.attrs = dict(attrs)


def cut_writes(ops, marks=None, pieces=PIECES, page=PAGE):
    """Each write cut in up to `pieces` pieces at the page boundaries nearest to even cuts; marks (name -> index of the
    operation they stand before) follow the cut."""
    out, moved = [], {}
    for i, op in enumerate(ops):
        moved[i] = len(out)
        if op.kind != "write" or len(op.data) <= page:
            out.append(op)
            continue
        end = op.offset + len(op.data)
        cuts = sorted({(op.offset + len(op.data) * p // pieces + page // 2) // page * page for p in range(1, pieces)})
        bounds = [op.offset] + [c for c in cuts if op.offset < c < end] + [end]
        for n, (a, b) in enumerate(zip(bounds, bounds[1:]), 1):
            out.append(Op("write", ino=op.ino, offset=a, data=op.data[a - op.offset:b - op.offset],
                          piece=f"{n}/{len(bounds) - 1}"))
    moved[len(ops)] = len(out)
    return out, {m: moved[i] for m, i in (marks or {}).items()}


def _owners(op):
    """The files and folders whose flush this operation waits for."""
    if op.kind in NAMES:
        return {op.folder} | ({op.to_folder} if op.kind == "rename" else set())
    return {op.ino}


def _next_sync(ops):
    """For each operation, where it is on the disk under the weak model: the index of the first
    later flush that takes it, len(ops) where none does, None for the flushes themselves and
    O_TMPFILE, which change nothing on the disk."""
    n = len(ops)
    covered = [None] * n
    last_fs = n
    first_fs = [n] * n
    for i in range(n - 1, -1, -1):
        first_fs[i] = last_fs
        if ops[i].kind == "syncfs":
            last_fs = i
    for i, op in enumerate(ops):
        if op.kind in SYNCS or op.kind == "tmpfile":
            continue
        need = {}
        for owner in _owners(op):
            need[owner] = n
            for j in range(i + 1, n):
                s = ops[j]
                if s.ino != owner:
                    continue
                if s.kind == "fsync" or (s.kind == "fdatasync" and op.kind in DATA):
                    need[owner] = j
                    break
        covered[i] = min(max(need.values()), first_fs[i])
    return covered


def _subsets(items):
    if len(items) > MAX_OPTIONAL:
        raise RuntimeError(f"{len(items)} operations in doubt at once: too many states to enumerate")
    for r in range(len(items) + 1):
        yield from itertools.combinations(items, r)


# A model gives the states of a crash after ops[:k] factored: a list of choices (persisted,
# lost, doubt), where persisted and lost are fixed by the choice and doubt maps each file to
# operations of its own that may be there or not, in any combination, whatever the other files'
# do. Every state is one choice with one pick from each file's doubt.

def weak_choices(ops, k, covered=None):
    """The names in doubt choose; each file's data and attributes in doubt go with it."""
    covered = covered if covered is not None else _next_sync(ops)
    durable, names, doubt = [], [], defaultdict(list)
    for i in range(k):
        c = covered[i]
        if c is None:
            continue
        if c < k:
            durable.append(i)
        elif ops[i].kind in NAMES:
            names.append(i)
        else:
            doubt[ops[i].ino].append(i)
    for kept in _subsets(names):
        yield frozenset(durable).union(kept), [i for i in names if i not in kept], dict(doubt)


def ext4_choices(ops, k):
    """The length of the metadata prefix chooses; each file's unflushed, uncarried data goes
    with it."""
    commit = _last_commit(ops, k)
    meta = [i for i in range(k) if ops[i].kind in NAMES | ATTRS or ops[i].kind == "truncate"]
    fixed = [i for i in meta if i < commit]
    tail = [i for i in meta if i > commit]
    writes = [i for i in range(k) if ops[i].kind == "write"]
    flushed = set()
    for i in writes:
        for j in range(i + 1, k):
            s = ops[j]
            if s.kind == "syncfs" or (s.kind in ("fsync", "fdatasync") and s.ino == ops[i].ino):
                flushed.add(i)
                break
    for p in range(len(tail) + 1):
        kept_meta = fixed + tail[:p]
        carried = set()
        for r in kept_meta:
            op = ops[r]
            if op.kind == "rename" and op.replaced is not None:
                carried.update(i for i in writes if i < r and ops[i].ino == op.ino)
        durable = set(kept_meta) | flushed | carried
        doubt = defaultdict(list)
        for i in writes:
            if i not in durable:
                doubt[ops[i].ino].append(i)
        yield frozenset(durable), tail[p:], dict(doubt)


def _last_commit(ops, k):
    """The last operation before k that commits ext4's journal, or -1."""
    last, changed = -1, set()
    for j in range(k):
        op = ops[j]
        if op.kind == "syncfs" or (op.kind == "fsync" and op.ino in changed) or (
                op.kind == "fdatasync" and ("data", op.ino) in changed):
            last, changed = j, set()
        elif op.kind in NAMES:
            changed |= _owners(op)
        elif op.kind in DATA:
            changed |= {op.ino, ("data", op.ino)}
        elif op.kind in ATTRS:
            changed.add(op.ino)
    return last


def choices(model, ops, k, covered=None):
    if model == "weak":
        return weak_choices(ops, k, covered)
    if model == "ext4":
        return ext4_choices(ops, k)
    raise ValueError(model)


def states(model, ops, k, covered=None):
    """Every state one by one, as (persisted, lost): for small traces."""
    for base, lost, doubt in choices(model, ops, k, covered):
        groups = list(doubt.values())
        for picks in itertools.product(*(list(_subsets(g)) for g in groups)):
            kept = set().union(*picks)
            yield base | kept, sorted(lost + [i for g in groups for i in g if i not in kept])


def _acl_mode(value, mode):
    """The mode an access list set with setxattr leaves, and whether the list says more than the
    mode (then it stays as an attribute)."""
    entries = [(int.from_bytes(value[i:i + 2], "little"), int.from_bytes(value[i + 2:i + 4], "little"))
               for i in range(4, len(value) - 7, 8)]
    perm = {tag: p & 7 for tag, p in entries}
    extended = any(tag in (0x02, 0x08, 0x10) for tag, _ in entries)
    group = perm.get(0x10 if extended else 0x04, (mode >> 3) & 7)
    return (mode & ~0o777) | perm.get(0x01, (mode >> 6) & 7) << 6 | group << 3 | perm.get(0x20, mode & 7), extended


class Image:
    """The disk after a crash: its names, and for each file the operations of its own that
    persisted, its bytes and attributes built from them on demand."""

    def __init__(self, world, persisted):
        self.world = world
        self.names = dict(world.start.names)
        data_ops, attr_ops = defaultdict(list), defaultdict(list)
        for i in sorted(persisted):
            op = world.ops[i]
            if op.kind in ("create", "link"):
                self.names[(op.folder, op.name)] = op.ino
            elif op.kind == "rename":
                if self.names.get((op.folder, op.name)) == op.ino:
                    del self.names[(op.folder, op.name)]
                self.names[(op.to_folder, op.to_name)] = op.ino
            elif op.kind == "unlink":
                if self.names.get((op.folder, op.name)) == op.ino:
                    del self.names[(op.folder, op.name)]
            elif op.kind in DATA:
                data_ops[op.ino].append(i)
            elif op.kind in ATTRS:
                attr_ops[op.ino].append(i)
        self.data_key = {ino: tuple(v) for ino, v in data_ops.items()}
        self.attr_key = {ino: tuple(v) for ino, v in attr_ops.items()}

    def data(self, ino):
        return self.world.data(ino, self.data_key.get(ino, ()))

    def attrs(self, ino):
        return self.world.attrs(ino, self.attr_key.get(ino, ()))


class World:
    """A recorded write: the starting image, the operations (writes cut in pieces), and where
    success was reported (written: the index of the first operation after it, or None)."""

    def __init__(self, start, ops, written=None):
        self.start = start
        self.ops = ops
        self.written = written
        self.births = {op.ino: op for op in ops if op.kind in ("create", "tmpfile")}
        self._data = {}
        self._variants = {}
        self._covered = _next_sync(ops)

    def data(self, ino, applied):
        key = (ino, applied)
        if key not in self._data:
            buf = bytearray(self.start.data.get(ino, b""))
            for i in applied:
                op = self.ops[i]
                if op.kind == "truncate":
                    del buf[op.size:]
                    buf.extend(bytes(op.size - len(buf)))
                else:
                    if len(buf) < op.offset:
                        buf.extend(bytes(op.offset - len(buf)))
                    buf[op.offset:op.offset + len(op.data)] = op.data
            self._data[key] = bytes(buf)
        return self._data[key]

    def attrs(self, ino, applied):
        if ino in self.start.attrs:
            a = self.start.attrs[ino].copy()
        else:
            b = self.births[ino]
            a = Attrs(b.mode, b.uid, b.gid)
        for i in applied:
            op = self.ops[i]
            if op.kind == "chmod":
                a.mode = op.mode
            elif op.kind == "chown":
                a.uid = a.uid if op.uid == -1 else op.uid
                a.gid = a.gid if op.gid == -1 else op.gid
            elif op.kind == "setxattr":
                if op.key == ACL_ACCESS:
                    a.mode, extended = _acl_mode(op.value, a.mode)
                    if not extended:
                        a.xattrs.pop(op.key, None)
                        continue
                a.xattrs[op.key] = op.value
            elif op.kind == "removexattr":
                a.xattrs.pop(op.key, None)
        return a

    def variants(self, ino, data_key, attr_key, doubt, classify):
        """The kinds of file ino can be, given the operations of its own already there and those
        in doubt: (data key, attribute key, operations lost, how many picks give it), one for
        each distinct (classify(bytes), identity)."""
        key = (ino, data_key, attr_key, tuple(doubt))
        if key not in self._variants:
            kinds = {}
            for kept in _subsets(doubt):
                d = tuple(sorted(data_key + tuple(i for i in kept if self.ops[i].kind in DATA)))
                a = tuple(sorted(attr_key + tuple(i for i in kept if self.ops[i].kind in ATTRS)))
                kind = (classify(ino, self.data(ino, d)), self.attrs(ino, a).identity())
                if kind in kinds:
                    kinds[kind][3] += 1
                else:
                    kinds[kind] = [d, a, [i for i in doubt if i not in kept], 1]
            self._variants[key] = list(kinds.values())
        return self._variants[key]

    def crash_points(self):
        return range(len(self.ops) + 1)

    def final(self):
        return Image(self, frozenset(range(len(self.ops))))


class Expect:
    """What every crash state of a write must hold.

    save, bak: (folder, name). old, new: the save's bytes before and after; prev: the backup's
    bytes before, or None where there was none. old_id, prev_id: Attrs of the save and of the
    earlier backup. temporary(name): the name of the file a name of the writer's temporary files
    was made for, or None for any other name. A temporary file may stay or go while its file is
    there at the start; one whose file is missing may be the only copy left of it, and stays as
    it was, as must any other name there at the start. keeps_old: whether the old save's bytes
    must stay somewhere; not where no backup can be made and the save is written in place."""

    def __init__(self, start, save, bak, old, new, prev, temporary, keeps_old=True):
        self.start = start
        self.keeps_old = keeps_old
        self.save, self.bak = save, bak
        self.old, self.new, self.prev = old, new, prev
        self.old_id = start.attrs[start.names[save]].identity()
        self.prev_id = start.attrs[start.names[bak]].identity() if bak in start.names else None
        self.temporary = lambda name: temporary(name) is not None
        self.others = {n: ino for n, ino in start.names.items()
                       if n not in (save, bak) and (temporary(n[1]) is None or (n[0], temporary(n[1])) not in start.names)}

    def classify(self, ino, data):
        """What the checks can tell of a file's bytes."""
        for what, known in (("old", self.old), ("new", self.new), ("prev", self.prev),
                            ("start", self.start.data.get(ino))):
            if data == known:
                return what
        return ("other", len(data))


def _what(data, expect):
    if data == expect.old:
        return "the old save"
    if data == expect.new:
        return "the new save"
    if expect.prev is not None and data == expect.prev:
        return "the earlier backup"
    return f"{len(data)} other bytes"


def check(image, expect, after_written):
    """What is wrong with one crash state: a list of sentences, empty when nothing is."""
    wrong = []
    names = image.names
    save_ino = names.get(expect.save)
    save = image.data(save_ino) if save_ino is not None else None
    if save is None:
        wrong.append("the save is missing")
    elif save not in (expect.old, expect.new):
        wrong.append(f"the save is torn: {_what(save, expect)}")
    elif after_written and save != expect.new:
        wrong.append(f"the write was reported done but the save is {_what(save, expect)}")
    elif image.attrs(save_ino).identity() != expect.old_id:
        wrong.append(f"the save lost its identity: {_ident(image.attrs(save_ino))} instead of "
                     f"{_ident_t(expect.old_id)}")
    bak_ino = names.get(expect.bak)
    bak = image.data(bak_ino) if bak_ino is not None else None
    if bak is None:
        if expect.prev is not None:
            wrong.append("the backup is missing, and there was one before")
    elif bak == expect.old:
        if image.attrs(bak_ino).identity() != expect.old_id:
            wrong.append(f"the backup does not have the save's identity: {_ident(image.attrs(bak_ino))}")
    elif expect.prev is not None and bak == expect.prev:
        if image.attrs(bak_ino).identity() != expect.prev_id:
            wrong.append(f"the earlier backup lost its identity: {_ident(image.attrs(bak_ino))}")
    else:
        wrong.append(f"the backup is torn: {_what(bak, expect)}")
    if expect.keeps_old and save != expect.old and bak != expect.old:
        wrong.append("the old save's bytes are nowhere (neither the save nor the backup)")
    for n, ino in expect.others.items():
        if names.get(n) != ino or image.data(ino) != expect.start.data[ino]:
            wrong.append(f"{_n(n[1])} was not left as it was")
    for n in names:
        if n not in (expect.save, expect.bak) and n not in expect.others and not expect.temporary(n[1]):
            wrong.append(f"{_n(n[1])} appeared")
    return wrong


def _ident(a):
    return _ident_t(a.identity())


def _ident_t(t):
    mode, uid, gid, xattrs = t
    extra = " " + ",".join(k for k, _ in xattrs) if xattrs else ""
    return f"{mode:04o} {uid}:{gid}{extra}"


class Finding:
    def __init__(self, model, k, op, lost, wrong):
        self.model, self.k, self.op, self.lost, self.wrong = model, k, op, lost, wrong

    def __str__(self):
        where = f"before operation {self.k} ({self.op!r})" if self.op is not None else "after the last operation"
        lost = ", ".join(self.lost) if self.lost else "nothing"
        return f"{MODEL_TITLES[self.model]}: crash {where}, lost: {lost}: " + "; ".join(self.wrong)


def explore(world, expect, models=MODELS):
    """Every crash state of world under each model, checked. The files the checks read (the
    save, the backup, the other files that were there) are tried in every kind they can be;
    the others' operations in doubt only multiply the count. Returns (counts, findings): counts
    maps a model to how many states it gave, how many of them differ as the checks see them and
    how many failed; findings are failed states, the first one per model for each first thing wrong."""
    counts, findings, seen_faults = {}, [], set()
    for model in models:
        cache, n, failed = {}, 0, 0
        for k in world.crash_points():
            after = world.written is not None and k >= world.written
            for base, lost, doubt in choices(model, world.ops, k, world._covered):
                image = Image(world, base)
                wanted = [expect.save, expect.bak, *expect.others]
                inos = sorted({image.names[w] for w in wanted if w in image.names}, key=repr)
                rest = math.prod(2 ** len(v) for ino, v in doubt.items() if ino not in inos)
                options = [world.variants(ino, image.data_key.get(ino, ()), image.attr_key.get(ino, ()),
                                          doubt.get(ino, []), expect.classify) for ino in inos]
                names = tuple(sorted(image.names.items(), key=repr))
                for combo in itertools.product(*options):
                    weight = rest * math.prod(v[3] for v in combo)
                    n += weight
                    for ino, v in zip(inos, combo):
                        image.data_key[ino], image.attr_key[ino] = v[0], v[1]
                    key = (names, tuple((ino, v[0], v[1]) for ino, v in zip(inos, combo)), after)
                    if key not in cache:
                        cache[key] = check(image, expect, after)
                    wrong = cache[key]
                    if not wrong:
                        continue
                    failed += weight
                    fault = (model, wrong[0].split(":")[0])
                    if fault not in seen_faults:
                        seen_faults.add(fault)
                        op = world.ops[k] if k < len(world.ops) else None
                        gone = sorted(lost + [i for v in combo for i in v[2]])
                        findings.append(Finding(model, k, op, [f"{i} {world.ops[i]!r}" for i in gone], wrong))
        counts[model] = {"states": n, "distinct": len(cache), "failed": failed}
    return counts, findings
