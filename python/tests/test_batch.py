"""tavrix.batch on LocalClusters of worker processes: the table, failing
maps, the files written, independence of the number of workers, and the
command python3 -m tavrix.batch."""

import multiprocessing
import os
import shutil
import subprocess
import sys

import pandas
import pytest

import tavrix
from tavrix.batch import detect_many

distributed = pytest.importorskip("distributed")

from conftest import copy_map, data_dir  # noqa: E402

GOOD = ["ti64-200x200.ang", "duplex-steel-117x100.ang", "steel-29x31.ang", "defdap-25x25.cpr"]


def _client(workers):
    cluster = distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        dashboard_address=":0",  # no fixed port: other clusters may run
        silence_logs=40,
    )
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def two_workers():
    cluster, client = _client(2)
    yield client
    client.close()
    cluster.close()


def _maps(folder):
    """Copies of the good maps, a missing one and a broken one, one map
    given a second time under another spelling, and two maps whose
    statistics files have the same names (pair.cpr, then pair.ang)."""
    good = [str(copy_map(name, folder / str(i))) for i, name in enumerate(GOOD)]
    broken = folder / "broken.ang"
    text = (data_dir() / "steel-29x31.ang").read_bytes()
    broken.write_bytes(text[: len(text) // 2])
    again = os.path.join(os.path.dirname(good[0]), ".", os.path.basename(good[0]))
    pair = folder / "pair"
    pair.mkdir()
    for source, target in (
        ("defdap-25x25.cpr", "pair.cpr"),
        ("defdap-25x25.crc", "pair.crc"),
        ("steel-29x31.ang", "pair.ang"),
    ):
        shutil.copyfile(data_dir() / source, pair / target)
    paths = [good[0], str(folder / "missing.ang"), good[1], str(broken)] + good[2:] + [again]
    return good, paths + [str(pair / "pair.cpr"), str(pair / "pair.ang")]


def _expected(path):
    """(grains, pixels, error) of a map processed here."""
    try:
        m = tavrix.read(path)
    except (FileNotFoundError, tavrix.Error) as e:
        return None, None, str(e)
    rows, columns = m.shape
    return m.detect(10, 5).count, rows * columns, None


def test_a_table_in_the_order_given_whatever_the_workers(two_workers, tmp_path):
    good, paths = _maps(tmp_path / "batch")
    table = detect_many(paths, 10, 5, client=two_workers)

    assert list(table.columns) == ["path", "grains", "pixels", "seconds", "error"]
    assert list(table["path"]) == paths
    for row in table.itertuples(index=False):
        grains, pixels, error = _expected(row.path)
        assert row.error == error, row.path
        if error is None:
            assert (row.grains, row.pixels) == (grains, pixels)
            assert row.seconds > 0
        else:
            assert pandas.isna(row.grains) and pandas.isna(row.pixels)
    assert table["error"].notna().sum() == 2

    # The statistics files next to each map are those of a run here; of
    # the pair, those of the map given last.
    reference = tmp_path / "reference"
    for i, name in enumerate(GOOD):
        mine = tavrix.read(copy_map(name, reference / str(i))).detect(10, 5)
        for written in mine.write_statistics():
            batch_file = tmp_path / "batch" / str(i) / written.name
            assert batch_file.read_bytes() == written.read_bytes()
            if name == "steel-29x31.ang":
                kind = "GrainStat" if "GrainStat" in written.name else "MisStat"
                paired = tmp_path / "batch" / "pair" / f"pair_{kind}_10_5.txt"
                assert paired.read_bytes() == written.read_bytes()

    cluster, one_worker = _client(1)
    try:
        alone = detect_many(paths, 10, 5, client=one_worker, write_statistics=False)
    finally:
        one_worker.close()
        cluster.close()
    assert alone.drop(columns="seconds").equals(table.drop(columns="seconds"))


def _worker_processes():
    return {p.pid for p in multiprocessing.active_children()}


def test_without_a_client_a_local_cluster_runs_and_is_closed(tmp_path):
    paths = [str(copy_map(name, tmp_path)) for name in GOOD[2:]]
    before = _worker_processes()
    table = detect_many(paths, 6, write_statistics=False)
    assert _worker_processes() == before
    assert list(table["grains"]) == [_expected(p)[0] for p in paths]
    assert table["error"].isna().all()
    assert sorted(os.listdir(tmp_path)) == sorted(GOOD[2:] + ["defdap-25x25.crc"])
    assert detect_many([], 6).empty


def _batch_command(*args):
    return subprocess.run(
        [sys.executable, "-m", "tavrix.batch", *map(str, args)],
        capture_output=True,
        text=True,
        check=False,
        timeout=240,
    )


def test_the_command_prints_a_line_per_map_and_fails_when_one_does(two_workers, tmp_path):
    good = copy_map("steel-29x31.ang", tmp_path)
    missing = tmp_path / "missing.ang"
    address = two_workers.scheduler.address
    result = _batch_command("--scheduler", address, "--angle", "10", "--downto", "5", good, missing)
    assert result.returncode == 1, result.stderr
    grains = tavrix.read(good).detect(10, 5).count
    assert result.stdout.splitlines() == [
        f"{good}: {grains} Grains detected",
        f"{missing}: failed: The file {missing} does not exist!",
    ]
    assert (tmp_path / "steel-29x31_GrainStat_10_5.txt").is_file()

    result = _batch_command(good)  # on a cluster of its own
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{good}: {tavrix.read(good).detect().count} Grains detected\n"
    assert _batch_command("--angle", "x", good).returncode == 2
