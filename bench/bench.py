#!/usr/bin/env python3
"""Start-up, memory and the About box's CPU share of the real editor under Xvfb, each beside its
floor measured in the same run: a bare Qt window with the editor's first button
(bench/floor_window), an empty window, the same with one Japanese label, and GHex.

Usage: bench.py BUILD_DIR [RUNS] [BATCHES]
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "tests", "e2e"), os.path.join(here, "..", "tests", "support")]
import e2e  # noqa: E402
import savefacts  # noqa: E402


class Desktop(e2e.Desktop):
    SCREEN = "1280x1024x24"


def started(d, probe, argv):
    """Seconds from exec until the first window is mapped, and until its first complete paint."""
    out = subprocess.run([probe, "600", *argv], env=d.env, cwd=d.home, capture_output=True, text=True,
                         timeout=60).stdout.split()
    if len(out) != 2:
        raise AssertionError(f"no window from {argv[0]}")
    return float(out[0]), float(out[1])


def alternate(d, probe, programs, runs):
    """Runs the programs in turn, the order rotating each round so none always goes first after a
    pause; returns each program's list of (mapped, painted)."""
    times = {name: [] for name in programs}
    names = list(programs)
    for i in range(runs):
        for name in names[i % len(names):] + names[:i % len(names)]:
            times[name].append(started(d, probe, programs[name]))
    return times


def median(pairs, which):
    return statistics.median(p[which] for p in pairs)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peaks_with_save(d, argv, save):
    """Peak resident memory before the open dialog and after the save was read through it."""
    p = subprocess.Popen(argv, env=d.env, cwd=d.home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main_window = d.window(p.pid, "^Morvella$")
        time.sleep(1)
        before = peak_kib(p.pid)
        d.open_save(p.pid, main_window, save)
        time.sleep(1)
        return before, peak_kib(p.pid)
    finally:
        p.kill()
        p.wait()


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    batches = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    editor = os.path.join(build, "morvella")
    floor = os.path.join(build, "bench", "floor_window")
    minimal = os.path.join(build, "bench", "minimal_window")
    probe = os.path.join(build, "bench", "startup_probe")
    d = Desktop(editor)
    row = {}
    try:
        save = os.path.join(d.home, "SAVE1.H01")
        savefacts.make_save(save, 12345)

        # Start-up against the floor: several batches, each its own median ratio, so the spread
        # between batches shows what this machine's noise does to one such figure.
        editor_all, floor_all, ratios = [], [], {0: [], 1: []}
        for _ in range(batches):
            t = alternate(d, probe, {"editor": [editor], "floor": [floor]}, runs)
            editor_all += t["editor"]
            floor_all += t["floor"]
            for which in (0, 1):
                ratios[which].append(median(t["editor"], which) / median(t["floor"], which))
        for which, name in ((0, "map"), (1, "paint")):
            row[f"start_editor_{name}"] = median(editor_all, which)
            row[f"start_floor_{name}"] = median(floor_all, which)
            row[f"start_ratio_{name}"] = ",".join(f"{r:.3f}" for r in ratios[which])

        # The other floors, in one batch of their own with the editor.
        others = {"editor": [editor], "minimal": [minimal], "japanese": [minimal, "--japanese"]}
        if os.path.exists("/usr/bin/ghex"):
            others["ghex"] = ["/usr/bin/ghex", save]
        t = alternate(d, probe, others, max(5, runs // 3))
        for name, pairs in t.items():
            row[f"others_{name}_map"] = median(pairs, 0)
            row[f"others_{name}_paint"] = median(pairs, 1)

        # Memory with the save loaded through Qt's file dialog, against the floor doing the same.
        peaks = {"editor": [], "floor": []}
        for _ in range(3):
            peaks["editor"].append(peaks_with_save(d, [editor], save))
            peaks["floor"].append(peaks_with_save(d, [floor], save))
        for name, values in peaks.items():
            row[f"peak_{name}_before_dialog_kib"] = statistics.median(v[0] for v in values)
            row[f"peak_{name}_kib"] = statistics.median(v[1] for v in values)

        # The About box scrolling for ten seconds.
        p = d.start()
        main_window = d.window(p.pid, "^Morvella$")
        d.activate(main_window)
        d.keys("Tab", "Tab", "space")                    # "Ａｂｏｕｔ．．．"
        d.other_window(p.pid, main_window, "the About box")
        time.sleep(1)
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        time.sleep(10)
        row["about_cpu_share"] = (cpu_seconds(p.pid) - c0) / (time.monotonic() - t0)
        p.kill()
        p.wait()
    finally:
        d.close()
    for k, v in row.items():
        print(k, f"{v:.4f}" if isinstance(v, float) else v)


if __name__ == "__main__":
    main()
