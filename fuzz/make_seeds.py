#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz targets under fuzz/seeds/, cut
from the real maps in data/: a few rows of each ANG file (and a hexagonal
twin), the bundled project and its CTF export shrunk to 4 x 4, its phase as a
crystal file, a few number texts and values, and the descriptions of two HDF5
maps. Run from anywhere; the seeds are committed. The two files under
seeds/hdf5_file/ are what fuzz_hdf5 builds from the seeds under seeds/hdf5/
(TAVRIX_FUZZ_KEEP), the EDAX one with a byte 1 appended (the last byte picks
the reader)."""
import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "data")
SEEDS = os.path.join(ROOT, "fuzz", "seeds")


def write(target, name, data):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def small_ang(name, columns, rows, hexagonal=False):
    with open(os.path.join(DATA, name), "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    header = [l for l in lines if l.startswith("#")]
    data = [l for l in lines if not l.startswith("#")]
    header = [l for i, l in enumerate(header)
              if not l.startswith("# hklFamilies") or i < 17]  # a few of them
    odd, even = columns, columns - 1 if hexagonal else columns
    out = []
    for l in header:
        if l.startswith("# GRID:"):
            l = "# GRID: " + ("HexGrid" if hexagonal else "SqrGrid")
        l = re.sub(r"^(# NCOLS_ODD:\s*)\d+", lambda m: m.group(1) + str(odd), l)
        l = re.sub(r"^(# NCOLS_EVEN:\s*)\d+", lambda m: m.group(1) + str(even), l)
        l = re.sub(r"^(# NROWS:\s*)\d+", lambda m: m.group(1) + str(rows), l)
        out.append(l)
    count = sum(odd if y % 2 == 0 else even for y in range(rows))
    return "\r\n".join(out + data[:count]) + "\r\n"


def main():
    write("ang", "steel-3x3.ang", small_ang("steel-29x31.ang", 3, 3))
    write("ang", "ti64-4x3.ang", small_ang("ti64-200x200.ang", 4, 3))
    write("ang", "duplex-5x4.ang", small_ang("duplex-steel-117x100.ang", 5, 4))
    write("ang", "ti64-hex-3x4.ang", small_ang("ti64-200x200.ang", 3, 4, hexagonal=True))

    with open(os.path.join(DATA, "defdap-25x25.cpr"), "rb") as f:
        cpr = f.read().decode("latin-1")
    with open(os.path.join(DATA, "defdap-25x25.crc"), "rb") as f:
        crc = f.read()
    small = cpr.replace("xCells=25", "xCells=4").replace("yCells=25", "yCells=4")
    records = b"".join(crc[25 * (x + 25 * y):25 * (x + 25 * y + 1)]
                       for y in range(4) for x in range(4))
    write("project", "defdap-4x4", small.encode("latin-1") + b"\n=====crc=====\n" + records)

    # Columns 4, the standard record, one phase of Laue group 11 (index 10).
    write("project_data", "defdap-4x4", bytes([3, 0, 1, 10]) + records)
    # Another field list (Euler angles, band contrast, band slope), two phases.
    fields = [0, 1, 2, 4, 5]  # ids 3 4 5 7 8 from the harness's pool
    other = b"".join(r[0:13] + r[17:19] for r in (records[i:i + 25]
                                                   for i in range(0, len(records), 25)))
    write("project_data", "fields-4x4", bytes([3, 0x80 | len(fields)] + fields + [2, 10, 8]) + other)

    with open(os.path.join(DATA, "defdap-25x25.ctf"), "rb") as f:
        ctf = f.read().decode("latin-1").splitlines()
    head = ctf[:ctf.index(next(l for l in ctf if l.startswith("Phase\t"))) + 1]
    rows = [l for l in ctf[len(head):] if l]
    small_ctf = [l.replace("XCells\t25", "XCells\t4").replace("YCells\t25", "YCells\t4")
                 for l in head]
    small_ctf += [rows[x + 25 * y] for y in range(4) for x in range(4)]
    write("ctf", "defdap-4x4.ctf", "\r\n".join(small_ctf) + "\r\n")

    # A run of zeros describes a valid 3 x 3 map of one phase; a first 1
    # makes it an EDAX file rather than an H5OINA one.
    write("hdf5", "h5oina-3x3", bytes(64))
    write("hdf5", "edax-3x3", bytes([1]) + bytes(64))

    phase = cpr[cpr.index("[Phase1]"):cpr.index("[Maximum indices]")]
    write("crystal", "ni-superalloy.cry", phase.replace("[Phase1]", "[Crystal]"))
    write("crystal", "hexagonal.cry",
          "StructureName=Titanium\r\na=2.95\r\nb=2.95\r\nc=4.686\r\n"
          "alpha=90\r\nbeta=90\r\ngamma=120\r\nSpaceGroup=194\r\n")

    for i, text in enumerate(["0.4999", " -1.5e-3 ", "2,5", "12.566371", "1E308",
                              "4.9e-324", "+7", "-2147483648", ".5", "1."]):
        sep = b"\x01" if "," in text else b"\x00"
        write("number_parse", "text-%d" % i, sep + text.encode())
    # ANG data lines, read one after another by the layouts of earlier ones.
    write("number_parse", "data-lines", b"\x00" + (
        "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  1\n"
        "  5.79362   2.23152   0.89763      0.49990      0.00000  99.0 -1.000 -1\n"
        "  0.12345   1.23456   4.56789      0.99980      0.00000 131.0  0.667  1  0\n").encode())

    # (form: 0 fixed, 1 general, 2 width; first parameter; second; value)
    cases = [(2, 4, 0, 22.4955), (2, 4, 0, 9.99996), (0, 9, 5, 3.25),
             (1, 14, 3, 0.1), (1, 5, 4, 0.00005), (0, 0, 4, 2.0 / 3.0)]
    for i, (form, a, b, value) in enumerate(cases):
        selector = (form << 2) | 2  # '.', a double
        write("number_format", "value-%d" % i, bytes([selector, a, b]) + struct.pack("<d", value))

if __name__ == "__main__":
    main()
