"""tavrix-cli on large ANG maps, as whole processes, against `wc -l` on the same file.

Maps: the real 200 x 200 map ti64-200x200.ang tiled into SIDE x SIDE pixels
by bench/tile_ang.py (72 bytes of text per pixel), written once into --dir
(kept for the next run; a 10000 x 10000 map is 7.2 GB, so check the free
disk first and delete it afterwards).

For each map the commands run in pairs with `wc -l` on the same file, in
turn, so that both see the same machine: the ratio is taken pair by pair and
its median printed. Each command runs under /usr/bin/time for its wall
seconds, CPU seconds and peak resident memory (of the whole process).

    python3 bench/scale_bench.py --cli build/cli/tavrix-cli [--dir /tmp] \\
        [--runs 3] [--source ../shared/data/ti64-200x200.ang] 2000 4000 10000

Prints one row per map and command: pixels, command, wall s, CPU s, MB/s of
ANG text, ratio to `wc -l`, peak MiB and bytes per pixel. The statistics
files the detections write are removed again.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent

COMMANDS = [
    ("info", ["info"]),
    ("detect 10", ["detect", "--angle", "10"]),
    ("detect 10 down to 5", ["detect", "--angle", "10", "--downto", "5"]),
]


def timed(args):
    """(wall s, cpu s, peak MiB) of one process run to its end under /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        proc = subprocess.run(
            ["/usr/bin/time", "-o", report.name, "-f", "%e %U %S %M"] + args,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
        if proc.returncode != 0:
            sys.exit(f"{args} failed ({proc.returncode}): {proc.stderr.decode()}")
        wall, user, system, peak_kb = report.read().split()[-4:]
    return float(wall), float(user) + float(system), int(peak_kb) / 1024


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True, help="the tavrix-cli program")
    ap.add_argument("--dir", default=tempfile.gettempdir(), help="folder for the tiled maps")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--source", default=str(HERE.parent / "data" / "ti64-200x200.ang"))
    ap.add_argument("sides", nargs="+", type=int, help="map sides in pixels")
    a = ap.parse_args()

    print(f"{'pixels':>10} {'command':<22} {'wall s':>8} {'CPU s':>8} {'MB/s':>7} "
          f"{'x wc -l':>8} {'peak MiB':>9} {'B/pixel':>8}")
    for side in a.sides:
        path = Path(a.dir) / f"ti64-tiled-{side}.ang"
        if not path.exists():
            part = path.with_suffix(".part")
            subprocess.run([sys.executable, str(HERE / "tile_ang.py"), a.source, str(part), str(side)],
                           check=True)
            part.rename(path)
        mb = path.stat().st_size / 1e6
        pixels = side * side
        for label, args in COMMANDS:
            walls, cpus, peaks, ratios = [], [], [], []
            for run in range(a.runs):
                # In turn, the yardstick first on even runs.
                pair = [["wc", "-l", str(path)], [a.cli] + args + [str(path)]]
                if run % 2:
                    pair.reverse()
                results = [timed(p) for p in pair]
                if run % 2:
                    results.reverse()
                (wc_wall, _, _), (wall, cpu, peak) = results
                walls.append(wall)
                cpus.append(cpu)
                peaks.append(peak)
                ratios.append(wall / max(wc_wall, 0.005))
            wall = statistics.median(walls)
            peak = max(peaks)
            print(f"{pixels:>10} {label:<22} {wall:>8.2f} {statistics.median(cpus):>8.2f} "
                  f"{mb / wall:>7.0f} {statistics.median(ratios):>8.1f} {peak:>9.0f} "
                  f"{peak * 1048576 / pixels:>8.1f}", flush=True)
        for f in Path(a.dir).glob(f"ti64-tiled-{side}_*Stat_*.txt"):
            f.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main())
