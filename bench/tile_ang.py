"""Writes a large ANG map tiled from a real 200 x 200 one, for the scale benchmarks.

    python3 bench/tile_ang.py SOURCE.ang TARGET.ang SIDE

The data lines of SOURCE (a 200 x 200 square map, ti64-200x200.ang of the
shared data folder) are repeated into a SIDE x SIDE map: pixel (x, y) of the
target is pixel (x mod 200, y mod 200) of the source, its line copied as it
stands (the position columns are not read by the loaders). The header is
copied with its NCOLS_ODD, NCOLS_EVEN and NROWS lines changed. Line ends are
those of the source. Written row by row through one buffer, so a map of 7 GB
needs no more memory than one of 7 MB.
"""

import sys
from pathlib import Path

SIDE = 200


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, target, side = Path(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3])
    lines = source.read_bytes().splitlines(keepends=True)
    header = [l for l in lines if l.startswith(b"#")]
    data = [l for l in lines if not l.startswith(b"#") and l.strip()]
    if len(data) < SIDE * SIDE:
        print(f"{source} has fewer than {SIDE} x {SIDE} data lines", file=sys.stderr)
        return 1
    end = b"\r\n" if header[0].endswith(b"\r\n") else b"\n"
    with open(target, "wb", buffering=1 << 22) as out:
        for h in header:
            for key in (b"# NCOLS_ODD:", b"# NCOLS_EVEN:", b"# NROWS:"):
                if h.startswith(key):
                    h = key + b" " + str(side).encode() + end
            out.write(h)
        whole, rest = divmod(side, SIDE)
        rows = [
            b"".join(data[y * SIDE : (y + 1) * SIDE]) * whole + b"".join(data[y * SIDE : y * SIDE + rest])
            for y in range(SIDE)
        ]
        for y in range(side):
            out.write(rows[y % SIDE])
    return 0


if __name__ == "__main__":
    sys.exit(main())
