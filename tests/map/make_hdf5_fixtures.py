#!/usr/bin/python3
"""Writes the HDF5 test files of the map readers into a folder.

    make_hdf5_fixtures.py OUT_DIR BUNDLED_DATA_DIR [EDAX_SAMPLE_H5]

H5OINA files follow Oxford's public description of the format (slice "1",
1/EBSD/Data and 1/EBSD/Header); no permissive real H5OINA file is at hand, so
the tests use these. EDAX OIM HDF5 files copy the layout of OIM Analysis
exports (a scan group with EBSD/Data and EBSD/Header, big-endian header
values, root names starting with a space).

Also written: HDF5 twins of the bundled ANG files (same data, EDAX layout) and,
when the real EDAX sample is given, an ANG twin of it whose numbers are the
sample's float32 values written exactly.
"""
import math
import os
import sys

import h5py
import numpy as np

# ---------------------------------------------------------------- H5OINA

# A 4 x 3 map, two phases. Pixel values chosen so that the tests can check
# orientations without the reader's own arithmetic: (0, 0, 0) is the
# identity, (pi/2, 0, 0) a quarter turn about z.
X_CELLS, Y_CELLS = 4, 3
PHASE = np.array([1, 1, 1, 2,
                  1, 1, 0, 2,
                  1, 1, 2, 2], dtype=np.uint8)
EULER = np.array([[0, 0, 0], [math.radians(10), 0, 0], [math.pi / 2, 0, 0], [0, 0, 0],
                  [0, 0, 0], [0, 0, 0], [1.0, 2.0, 3.0], [0, 0, 0],
                  [0.1, 0.2, 0.3], [0.1, 0.2, 0.3], [0, 0, 0], [math.radians(5), 0, 0]],
                 dtype=np.float32)
BAND_CONTRAST = np.arange(100, 112, dtype=np.uint8)
BAND_SLOPE = np.arange(50, 62, dtype=np.uint8)


def string(value):
    """A variable-length UTF-8 string, as h5py writes Python text."""
    return np.array([value], dtype=h5py.string_dtype())


def h5oina(path, *, compression=None, euler=EULER, phase=PHASE, x_cells=X_CELLS,
           y_cells=Y_CELLS, laue=(11, 9), space=(229, 194), drop=(), change=None):
    with h5py.File(path, "w") as f:
        f["Format Version"] = string("5.0")
        f["Manufacturer"] = string("Oxford Instruments")
        f["Software Version"] = string("fixture")
        f["Index"] = string("1")
        f["Index"].attrs["Type"] = "Slice"
        header = f.create_group("1/EBSD/Header")
        header["X Cells"] = np.array([x_cells], dtype=np.int32)
        header["Y Cells"] = np.array([y_cells], dtype=np.int32)
        header["X Step"] = np.array([0.5], dtype=np.float32)
        header["Y Step"] = np.array([0.25], dtype=np.float32)
        header["X Step"].attrs["Unit"] = "um"
        header["Specimen Orientation Euler"] = np.zeros((1, 3), dtype=np.float32)
        phases = [("Iron bcc", (2.87, 2.87, 2.87), (90, 90, 90), laue[0], space[0]),
                  ("Titanium", (2.95, 2.95, 4.68), (90, 90, 120), laue[1], space[1])]
        for k, (name, lengths, angles, laue_group, space_group) in enumerate(phases, 1):
            g = header.create_group(f"Phases/{k}")
            g["Phase Name"] = string(name)
            g["Reference"] = string("fixture")
            g["Lattice Dimensions"] = np.array([lengths], dtype=np.float32)
            g["Lattice Angles"] = np.array([[math.radians(a) for a in angles]], dtype=np.float32)
            if laue_group is not None:
                g["Laue Group"] = np.array([laue_group], dtype=np.int32)
                g["Laue Group"].attrs["Symbol"] = "m-3m" if laue_group == 11 else "6/mmm"
            g["Space Group"] = np.array([space_group], dtype=np.int32)
        data = f.create_group("1/EBSD/Data")
        columns = {"Phase": phase, "Euler": euler, "Band Contrast": BAND_CONTRAST,
                   "Band Slope": BAND_SLOPE,
                   "X": (np.arange(len(phase)) % x_cells * 0.5).astype(np.float32),
                   "Y": (np.arange(len(phase)) // x_cells * 0.25).astype(np.float32),
                   "Bands": np.full(len(phase), 8, dtype=np.uint8),
                   "Error": np.ones(len(phase), dtype=np.uint8),
                   "Mean Angular Deviation": np.full(len(phase), 0.01, dtype=np.float32)}
        if change:
            change(columns)
        for name, values in columns.items():
            if name in drop:
                continue
            data.create_dataset(name, data=values, compression=compression)
        if "Euler" in data:
            data["Euler"].attrs["Unit"] = "rad"


def write_h5oina_files(out):
    h5oina(os.path.join(out, "plain.h5oina"))
    # LZF on every data column, as AZtec writes from format 5.0 on.
    h5oina(os.path.join(out, "lzf.h5oina"), compression="lzf")
    # Pixels outside the measured area hold NaN, whatever their phase says.
    nan = EULER.copy()
    nan[1] = [np.nan, np.nan, np.nan]
    nan[6] = [np.nan, np.nan, np.nan]
    nan[11] = [0.5, np.nan, 0.5]
    h5oina(os.path.join(out, "nan.h5oina"), euler=nan)
    # A phase without a Laue group takes it from its space group (194: 6/mmm).
    h5oina(os.path.join(out, "no-laue.h5oina"), laue=(11, None))
    # A name that is not UTF-8 (Windows-1252 bytes).
    path = os.path.join(out, "latin1-name.h5oina")
    h5oina(path)
    with h5py.File(path, "a") as f:
        g = f["1/EBSD/Header/Phases/1"]
        del g["Phase Name"]
        g["Phase Name"] = np.array([b"Fe\xe9 \xb5"], dtype="S5")
    # Neither: the group comes from the caller (or the user).
    h5oina(os.path.join(out, "no-laue-no-space.h5oina"), laue=(11, None), space=(229, 0))

    # ---- Broken files.
    # The header claims 40000 x 40000 pixels; the datasets hold 12.
    h5oina(os.path.join(out, "huge-cells.h5oina"), x_cells=40000, y_cells=40000)
    h5oina(os.path.join(out, "no-euler.h5oina"), drop=("Euler",))
    h5oina(os.path.join(out, "euler-1d.h5oina"), euler=EULER[:, 0].copy())
    h5oina(os.path.join(out, "phase-float.h5oina"), phase=PHASE.astype(np.float32))
    bad = PHASE.copy()
    bad[5] = 3
    h5oina(os.path.join(out, "phase-3.h5oina"), phase=bad)
    with h5py.File(os.path.join(out, "no-slice.h5oina"), "w") as f:
        f["Format Version"] = string("5.0")
        f.create_group("2/EBSD/Data")
    # Euler angles in another file: through an external link, and as raw
    # bytes of another file (external storage). Neither is followed.
    path = os.path.join(out, "external-link.h5oina")
    h5oina(path, drop=("Euler",))
    with h5py.File(path, "a") as f:
        f["1/EBSD/Data/Euler"] = h5py.ExternalLink("plain.h5oina", "/1/EBSD/Data/Euler")
    path = os.path.join(out, "external-storage.h5oina")
    h5oina(path, drop=("Euler",))
    with open(os.path.join(out, "euler.raw"), "wb") as raw:
        raw.write(EULER.tobytes())
    with h5py.File(path, "a") as f:
        f["1/EBSD/Data"].create_dataset("Euler", shape=EULER.shape, dtype=np.float32,
                                        external=[("euler.raw", 0, EULER.nbytes)])
    # Lattice values that no float holds: NaN, and an angle beyond the range.
    for name, k, key, values, dtype in (
            ("nan-lattice.h5oina", 2, "Lattice Dimensions", [2.95, 2.95, np.nan], np.float32),
            ("huge-lattice-angle.h5oina", 1, "Lattice Angles",
             [1e300, math.pi / 2, math.pi / 2], np.float64)):
        path = os.path.join(out, name)
        h5oina(path)
        with h5py.File(path, "a") as f:
            g = f[f"1/EBSD/Header/Phases/{k}"]
            del g[key]
            g[key] = np.array([values], dtype=dtype)
    # Datasets of 4000 x 4000 pixels declared but never written: no bytes of
    # them in the file.
    path = os.path.join(out, "unwritten.h5oina")
    h5oina(path, x_cells=4000, y_cells=4000, drop=("Phase", "Euler"))
    with h5py.File(path, "a") as f:
        data = f["1/EBSD/Data"]
        data.create_dataset("Phase", shape=(16000000,), dtype=np.uint8, chunks=(65536,))
        data.create_dataset("Euler", shape=(16000000, 3), dtype=np.float32, chunks=(65536, 3))


# ---------------------------------------------------------------- EDAX

def fixed(text):
    """A fixed-length byte string of shape (1,), as OIM writes text."""
    data = text.encode("latin-1")
    return np.array([data], dtype=f"S{max(len(data), 1)}")


def read_ang(path):
    """Header values, phases and data columns of an ANG file."""
    phases, header, rows = {}, {}, []
    current = None
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("#"):
                words = line[1:].split()
                if not words:
                    continue
                key = words[0].rstrip(":")
                if key == "Phase" and len(words) > 1 and words[1].isdigit():
                    current = int(words[1])
                    phases[current] = {}
                elif key == "MaterialName" and current is not None:
                    phases[current]["name"] = line[15:].strip()
                elif key == "LatticeConstants" and current is not None:
                    phases[current]["lattice"] = [float(w) for w in words[1:7]]
                elif key == "Symmetry" and current is not None:
                    phases[current]["symmetry"] = int(words[1])
                elif len(words) > 1:
                    header.setdefault(key, words[1])
            elif line.strip():
                rows.append(line.split())
    # Files of eight columns have no SEM signal and fit: zeros.
    columns = np.array([[float(w) for w in r[:10]] + [0.0] * (10 - len(r[:10])) for r in rows])
    return header, phases, columns


def edax(path, *, header, phases, columns, float_type=np.float32, scans=("Scan_1",),
         maker="EDAX", grid=None, n_columns=None, n_rows=None):
    with h5py.File(path, "w") as f:
        f[" Manufacturer"] = fixed(maker)
        f[" Version"] = fixed("OIM Analysis 7.2.1 x64  [01-23-15]")
        for scan in scans:
            h = f.create_group(f"{scan}/EBSD/Header")
            h["Grid Type"] = fixed(grid or header["GRID"])
            h["nColumns"] = np.array([n_columns or int(header["NCOLS_ODD"])], dtype=">i4")
            h["nRows"] = np.array([n_rows or int(header["NROWS"])], dtype=">i4")
            h["Step X"] = np.array([float(header["XSTEP"])], dtype=">f4")
            h["Step Y"] = np.array([float(header["YSTEP"])], dtype=">f4")
            h["Sample Tilt"] = np.array([-70], dtype=">f4")
            h["Notes"] = fixed("fixture")
            for k, p in phases.items():
                g = h.create_group(f"Phase/{k}")
                g["MaterialName"] = fixed(p["name"])
                g["Formula"] = fixed("")
                for key, value in zip(("a", "b", "c", "alpha", "beta", "gamma"), p["lattice"]):
                    g[f"Lattice Constant {key}"] = np.array([value], dtype=">f4")
                g["Symmetry"] = np.array([p.get("symmetry", 0)], dtype=">i4")
            d = f.create_group(f"{scan}/EBSD/Data")
            n = len(columns)
            chunk = (int(header["NCOLS_ODD"]),)
            def put(name, values, dtype):
                d.create_dataset(name, data=np.asarray(values, dtype=dtype), chunks=chunk,
                                 maxshape=(None,))
            put("Phi1", columns[:, 0], float_type)
            put("Phi", columns[:, 1], float_type)
            put("Phi2", columns[:, 2], float_type)
            put("X Position", columns[:, 3], np.float32)
            put("Y Position", columns[:, 4], np.float32)
            put("IQ", columns[:, 5], float_type)
            put("CI", columns[:, 6], float_type)
            put("Phase", columns[:, 7], np.int8)
            put("SEM Signal", columns[:, 8], np.int32)
            put("Fit", columns[:, 9], np.float32)
            put("Valid", np.zeros(n), np.int8)


def write_ang_from_edax(sample, target):
    """An ANG file holding exactly the values of a real EDAX HDF5 file."""
    with h5py.File(sample, "r") as f:
        scan = f["Scan_1/EBSD"]
        h, d = scan["Header"], scan["Data"]
        value = lambda key: h[key][0]
        text = lambda v: repr(float(v))
        with open(target, "w", encoding="latin-1", newline="\r\n") as out:
            phase_names = sorted(h["Phase"].keys(), key=int, reverse=True)
            for k in phase_names:
                p = h["Phase"][k]
                out.write(f"# Phase {k}\n")
                out.write(f"# MaterialName  \t{p['MaterialName'][0].decode('latin-1')}\n")
                lattice = " ".join(text(p[f"Lattice Constant {x}"][0])
                                   for x in ("a", "b", "c", "alpha", "beta", "gamma"))
                out.write(f"# LatticeConstants {lattice}\n")
            out.write(f"# GRID: {value('Grid Type').decode()}\n")
            out.write(f"# XSTEP: {text(value('Step X'))}\n")
            out.write(f"# YSTEP: {text(value('Step Y'))}\n")
            out.write(f"# NCOLS_ODD: {value('nColumns')}\n")
            out.write(f"# NCOLS_EVEN: {value('nColumns')}\n")
            out.write(f"# NROWS: {value('nRows')}\n")
            names = ("Phi1", "Phi", "Phi2", "X Position", "Y Position", "IQ", "CI")
            cols = [d[n][()] for n in names]
            phase, sem, fit = d["Phase"][()], d["SEM Signal"][()], d["Fit"][()]
            for i in range(len(phase)):
                out.write(" ".join(text(c[i]) for c in cols) +
                          f" {int(phase[i])} {int(sem[i])} {text(fit[i])}\n")


def write_edax_files(out, bundled, sample):
    for name in ("steel-29x31", "duplex-steel-117x100", "ti64-200x200"):
        header, phases, columns = read_ang(os.path.join(bundled, name + ".ang"))
        edax(os.path.join(out, name + ".h5"), header=header, phases=phases, columns=columns)

    header, phases, columns = read_ang(os.path.join(bundled, "steel-29x31.ang"))
    twin = dict(header=header, phases=phases, columns=columns)
    edax(os.path.join(out, "two-scans.h5"), scans=("Scan_1", "Scan_2"), **twin)
    edax(os.path.join(out, "bruker.h5"), maker="Bruker Nano", **twin)
    edax(os.path.join(out, "hexgrid.h5"), grid="HexGrid", **twin)
    edax(os.path.join(out, "huge.h5"), n_columns=40000, n_rows=40000, **twin)
    bad = columns.copy()
    bad[40, 7] = 2
    edax(os.path.join(out, "phase-2.h5"), header=header, phases=phases, columns=bad)
    nan_lattice = {k: dict(p) for k, p in phases.items()}
    nan_lattice[1]["lattice"] = nan_lattice[1]["lattice"][:2] + [math.nan] + \
        nan_lattice[1]["lattice"][3:]
    edax(os.path.join(out, "nan-lattice.h5"), header=header, phases=nan_lattice, columns=columns)
    # A lattice constant stored as a float of 1 GB (its bytes never written):
    # the library would size its conversion buffer from that claim.
    path = os.path.join(out, "wide-float.h5")
    edax(path, header=header, phases=phases, columns=columns)
    with h5py.File(path, "a") as f:
        g = f["Scan_1/EBSD/Header/Phase/1"]
        del g["Lattice Constant alpha"]
        wide = h5py.h5t.IEEE_F32BE.copy()
        wide.set_size(2**30)
        h5py.h5d.create(g.id, b"Lattice Constant alpha", wide, h5py.h5s.create(h5py.h5s.SCALAR))
    h5oina(os.path.join(out, "oxford.h5"))

    if sample and os.path.isfile(sample):
        write_ang_from_edax(sample, os.path.join(out, "EdaxAngOnly.ang"))


def main():
    out, bundled = sys.argv[1], sys.argv[2]
    sample = sys.argv[3] if len(sys.argv) > 3 else ""
    os.makedirs(os.path.join(out, "h5oina"), exist_ok=True)
    os.makedirs(os.path.join(out, "edax"), exist_ok=True)
    write_h5oina_files(os.path.join(out, "h5oina"))
    write_edax_files(os.path.join(out, "edax"), bundled, sample)


if __name__ == "__main__":
    main()
