#!/usr/bin/env python3
"""Turns the benchmark outputs in a folder into the one table of docs/BENCHMARKS.md."""
import os
import sys

out = sys.argv[1]
v = {}
for name in ("write", "about", "gui"):
    for line in open(os.path.join(out, name)):
        key, value = line.split()
        v[key] = None if value == "n/a" else float(value)


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else f"{a / b:.2f}x"


def ms(s):
    return "n/a" if s is None else f"{s * 1000:.0f} ms"


rows = [
    ("start-up to a mapped window: editor", ms(v["start_editor"]), "", ""),
    ("  minimal Qt window (floor)", ms(v["start_minimal"]), ratio(v["start_editor"], v["start_minimal"]), "<= 1.15x"),
    ("  minimal Qt window with one Japanese label", ms(v["start_japanese"]),
     ratio(v["start_editor"], v["start_japanese"]), ""),
    ("  GHex on the same save", ms(v["start_ghex"]), ratio(v["start_editor"], v["start_ghex"]), "<= 0.50x"),
    ("one write (load, backup, save): editor", f"{v['write_editor_ms']:.2f} ms",
     ratio(v["write_editor_ms"], v["write_floor_ms"]), "<= 1.3x"),
    ("  plain read, copy, write with the same flushes", f"{v['write_floor_ms']:.2f} ms", "", ""),
    ("About box: CPU per frame", f"{v['about_frame_cpu_ms']:.3f} ms", "", "< 1 ms"),
    ("About box: CPU share while scrolling", f"{v['about_cpu_share'] * 100:.1f} %", "", ""),
    ("peak memory, save loaded: editor", f"{v['peak_editor_kib'] / 1024:.1f} MiB",
     f"+{(v['peak_editor_kib'] - v['peak_minimal_kib']) / 1024:.1f} MiB", "<= +2 MiB + 0.4 MiB file"),
    ("  editor before the open dialog was shown", f"{v['peak_editor_before_dialog_kib'] / 1024:.1f} MiB",
     f"+{(v['peak_editor_before_dialog_kib'] - v['peak_minimal_kib']) / 1024:.1f} MiB", ""),
    ("  minimal Qt window", f"{v['peak_minimal_kib'] / 1024:.1f} MiB", "", ""),
    ("  minimal Qt window with one Japanese label", f"{v['peak_japanese_kib'] / 1024:.1f} MiB",
     f"+{(v['peak_japanese_kib'] - v['peak_minimal_kib']) / 1024:.1f} MiB", ""),
]
print("| measure | value | against the floor | goal |")
print("|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
print()
print("| image | editor time | editor peak | floor time | floor peak | editor peak − floor peak |")
print("|---|---|---|---|---|---|")
lines = open(os.path.join(out, "scale")).read().split("\n")[1:]
for line in filter(None, lines):
    size, et, ep, ft, fp = line.split()
    print(f"| {size} MiB | {float(et):.3f} s | {float(ep):.0f} MiB | {float(ft):.3f} s | {float(fp):.0f} MiB "
          f"| {float(ep) - float(fp):+.0f} MiB |")
