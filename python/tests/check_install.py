"""Installs the package as the README says and uses it.

A copy of the source tree (without build folders) is installed with
``python3 -m pip install --no-build-isolation .`` into a new virtual
environment made with ``--system-site-packages`` (numpy, pandas, setuptools
and pybind11 come from Debian), offline; the installed package then reads
and divides the example map, from a folder outside the tree.

    check_install.py --source PROJECT_ROOT --work SCRATCH_FOLDER
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

USE = r"""
import sys
from pathlib import Path

import tavrix
import tavrix.batch

installed = Path(tavrix.__file__).resolve().parent
assert installed.is_relative_to(Path(sys.prefix).resolve()), installed
for name in ("py.typed", "_core.pyi"):
    assert (installed / name).is_file(), name
m = tavrix.read("example.ang")
grains = m.detect(10, 5)
files = grains.write_statistics(decimal_separator=".")
# The figure the README gives for the example run of tavrix-cli.
assert grains.count == 333, grains.count
assert all(f.stat().st_size > 0 for f in files)
print(f"installed tavrix {tavrix.__version__}: {grains.count} grains")
"""


def run(args, **kwargs):
    print("+", " ".join(map(str, args)), flush=True)
    subprocess.run([str(a) for a in args], check=True, **kwargs)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    args = parser.parse_args()

    work = args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    source = work / "src"
    root = args.source.resolve()
    anywhere = shutil.ignore_patterns(".git", "__pycache__", "*.egg-info")

    def ignore(folder, names):
        skipped = set(anywhere(folder, names))
        if Path(folder).resolve() == root:  # build folders, outputs of runs
            skipped |= {n for n in names if n.startswith(("build", "example-output", ".cache"))}
        return skipped

    shutil.copytree(root, source, ignore=ignore)
    venv = work / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", venv])
    python = venv / "bin" / "python3"
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    run([python, "-m", "pip", "install", "--no-build-isolation", "."], cwd=source, env=env)

    use = work / "use"
    use.mkdir()
    shutil.copyfile(source / "data" / "ti64-200x200.ang", use / "example.ang")
    run([python, "-c", USE], cwd=use, env=env)
    return 0


if __name__ == "__main__":
    sys.exit(main())
