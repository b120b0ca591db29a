#!/usr/bin/env python3
"""Start-up, memory and the About box's CPU share of the real editor under Xvfb, side by side
with a minimal Qt window and with GHex opening the same save.

Usage: bench.py BUILD_DIR [RUNS]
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


def mapped_after(d, argv, runs):
    """Median seconds from exec until the program's first window is mapped."""
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        p = subprocess.Popen(argv, env=d.env, cwd=d.home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # xdotool's own --sync looks only every half second: ask it again and again instead.
        while not d.windows(p.pid):
            pass
        times.append(time.monotonic() - t0)
        p.kill()
        p.wait()
    return statistics.median(times)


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


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    editor = os.path.join(build, "morvella")
    minimal = os.path.join(build, "bench", "minimal_window")
    d = e2e.Desktop(editor)
    try:
        save = os.path.join(d.home, "SAVE1.H01")
        savefacts.make_save(save, 12345)
        row = {}
        # Interleave the programs so that a busy moment of the machine hurts all alike.
        starts = {"editor": [], "minimal": [], "japanese": [], "ghex": []}
        ghex = "/usr/bin/ghex" if os.path.exists("/usr/bin/ghex") else None
        for _ in range(runs):
            starts["editor"].append(mapped_after(d, [editor], 1))
            starts["minimal"].append(mapped_after(d, [minimal], 1))
            starts["japanese"].append(mapped_after(d, [minimal, "--japanese"], 1))
            if ghex:
                starts["ghex"].append(mapped_after(d, [ghex, save], 1))
        for k, v in starts.items():
            row["start_" + k] = statistics.median(v) if v else None

        # Memory with the save loaded, against the minimal window.
        p = d.start()
        main_window = d.window(p.pid, "^Morvella$")
        time.sleep(1)
        before_dialog = peak_kib(p.pid)
        d.open_save(p.pid, main_window, save)
        time.sleep(1)
        row["peak_editor_kib"] = peak_kib(p.pid)
        row["peak_editor_before_dialog_kib"] = before_dialog
        p.kill()
        p.wait()
        for name, argv in (("minimal", [minimal]), ("japanese", [minimal, "--japanese"])):
            m = subprocess.Popen(argv, env=d.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            d.run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(m.pid))
            time.sleep(1)
            row[f"peak_{name}_kib"] = peak_kib(m.pid)
            m.kill()
            m.wait()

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
        print(k, "n/a" if v is None else (f"{v:.4f}" if isinstance(v, float) else v))


if __name__ == "__main__":
    main()
