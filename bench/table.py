#!/usr/bin/env python3
"""Turns the benchmark outputs in a folder into the tables of docs/BENCHMARKS.md."""
import os
import sys

out = sys.argv[1]
v = {}
for name in ("write", "about", "gui"):
    for line in open(os.path.join(out, name)):
        key, value = line.split()
        v[key] = value if "," in value else float(value)


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else f"{a / b:.2f}x"


def ms(s):
    return "n/a" if s is None else f"{s * 1000:.1f} ms"


def spread(key):
    r = [float(x) for x in str(v[key]).split(",")]
    return f"{min(r):.2f}x to {max(r):.2f}x in {len(r)} batches"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


print("| measure | editor | floor, same run | editor / floor | spread | goal |")
print("|---|---|---|---|---|---|")
for name, what in (("map", "exec to the mapped window"), ("paint", "exec to the first complete paint")):
    e, f = v[f"start_editor_{name}"], v[f"start_floor_{name}"]
    print(f"| {what} | {ms(e)} | {ms(f)} | {ratio(e, f)} | {spread(f'start_ratio_{name}')} | <= 1.15x |")
print()

print("| start-up, one batch of its own | mapped | first complete paint | editor / it, mapped | editor / it, paint |")
print("|---|---|---|---|---|")
others = (("editor", "editor"), ("minimal", "empty Qt window"), ("japanese", "empty window with one Japanese label"),
          ("ghex", "GHex on the same save"))
for key, label in others:
    if f"others_{key}_map" not in v:
        continue
    m, p = v[f"others_{key}_map"], v[f"others_{key}_paint"]
    em, ep = v["others_editor_map"], v["others_editor_paint"]
    print(f"| {label} | {ms(m)} | {ms(p)} | {'' if key == 'editor' else ratio(em, m)} "
          f"| {'' if key == 'editor' else ratio(ep, p)} |")
print()

print("| measure | value | against the floor | goal |")
print("|---|---|---|---|")
rows = [
    ("one write (load, backup, save): editor", f"{v['write_editor_ms']:.2f} ms",
     ratio(v["write_editor_ms"], v["write_floor_ms"]), "<= 1.3x"),
    ("  plain read, copy, write with the same flushes", f"{v['write_floor_ms']:.2f} ms", "", ""),
    ("About box: CPU per frame", f"{v['about_frame_cpu_ms']:.3f} ms", "", "< 1 ms"),
    ("About box: CPU share while scrolling", f"{v['about_cpu_share'] * 100:.1f} %", "", ""),
    ("peak memory, save loaded through the file dialog: editor", mib(v["peak_editor_kib"]),
     f"{(v['peak_editor_kib'] - v['peak_floor_kib']) / 1024:+.1f} MiB", "<= +2.4 MiB"),
    ("  floor: its button opens Qt's file dialog, reads the save whole", mib(v["peak_floor_kib"]), "", ""),
    ("  editor before the file dialog", mib(v["peak_editor_before_dialog_kib"]),
     f"{(v['peak_editor_before_dialog_kib'] - v['peak_floor_before_dialog_kib']) / 1024:+.1f} MiB", ""),
    ("  floor before the file dialog", mib(v["peak_floor_before_dialog_kib"]), "", ""),
]
for r in rows:
    print("| " + " | ".join(r) + " |")
print()

print("| image | runs | editor time | floor time | editor / floor | editor per MiB | floor per MiB "
      "| editor peak | floor peak | editor peak − floor peak |")
print("|---|---|---|---|---|---|---|---|---|---|")
lines = open(os.path.join(out, "scale")).read().split("\n")[1:]
for line in filter(None, lines):
    size, runs, et, ep, ft, fp = line.split()
    size, et, ep, ft, fp = int(size), float(et), float(ep), float(ft), float(fp)
    print(f"| {size} MiB | {runs} | {et:.3f} s | {ft:.3f} s | {et / ft:.2f}x | {et / size * 1000:.2f} ms "
          f"| {ft / size * 1000:.2f} ms | {ep:.1f} MiB | {fp:.1f} MiB | {ep - fp:+.1f} MiB |")

# The write on a FAT volume: only where bench/run.sh could mount one (as root).
fat = os.path.join(out, "fatwrite")
if os.path.exists(fat):
    f = dict(line.split() for line in open(fat))
    e, fl = float(f["fatwrite_editor_ms"]), float(f["fatwrite_floor_ms"])
    print()
    print("| on a FAT volume (fusefat) | value | against the floor | goal |")
    print("|---|---|---|---|")
    print(f"| one write (checks, backup, save in place): editor | {e:.2f} ms | {ratio(e, fl)} | <= 1.3x |")
    print(f"|   the backup's flushed copy, four bytes written and flushed | {fl:.2f} ms |  |  |")
