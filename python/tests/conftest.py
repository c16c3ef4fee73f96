"""Shared fixtures: the bundled maps, the real maps beside the project, and
the built tavrix-cli to compare against.

CTest sets TAVRIX_TEST_DATA, TAVRIX_SHARED_DATA and TAVRIX_CLI; run by hand,
the folders are found from this file and tests that need the command line
skip without TAVRIX_CLI.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

#: The maps in data/, each read by every test that takes a table of maps.
BUNDLED = [
    "ti64-200x200.ang",
    "duplex-steel-117x100.ang",
    "steel-29x31.ang",
    "defdap-25x25.cpr",
]


def data_dir() -> Path:
    return Path(os.environ.get("TAVRIX_TEST_DATA", ROOT / "data"))


def shared_dir() -> Path:
    return Path(os.environ.get("TAVRIX_SHARED_DATA", ROOT.parent / "shared" / "data"))


def copy_map(name: str, folder: Path, source: Path = None) -> Path:
    """Copies a map (a project with its .crc) into folder; returns its path."""
    source = source or data_dir()
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / name
    shutil.copyfile(source / name, target)
    if name.lower().endswith(".cpr"):
        crc = Path(name).with_suffix(".crc").name
        shutil.copyfile(source / crc, folder / crc)
    return target


@pytest.fixture
def bad_maps() -> Path:
    folder = shared_dir() / "bad"
    if not folder.is_dir():
        pytest.skip(f"the broken real maps are not there: {folder}")
    return folder


@pytest.fixture(scope="session")
def cli():
    """Runs tavrix-cli with LC_ALL=C unless env says otherwise."""
    path = os.environ.get("TAVRIX_CLI")
    if not path:
        pytest.skip("TAVRIX_CLI (the built tavrix-cli) is not set")

    def run(*args, env=None, cwd=None):
        full_env = dict(os.environ, LC_ALL="C")
        full_env.update(env or {})
        return subprocess.run(
            [path, *map(str, args)], capture_output=True, env=full_env, cwd=cwd, check=False
        )

    return run
