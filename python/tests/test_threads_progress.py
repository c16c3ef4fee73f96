"""Threads and progress: detection in two threads at once gives the results
of one thread; progress callbacks see percentages, and what they raise
stops the call and comes out of it."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tavrix
from conftest import copy_map, data_dir, shared_dir


def _maps():
    names = [(data_dir(), "ti64-200x200.ang"), (data_dir(), "duplex-steel-117x100.ang")]
    if (shared_dir() / "defdap-359x243.cpr").is_file():
        names.append((shared_dir(), "defdap-359x243.cpr"))
    return names


def _run(path):
    grains = tavrix.read(path).detect(10, 5)
    files = grains.write_statistics(decimal_separator=".")
    return grains.ids.copy(), grains.table, [f.read_bytes() for f in files]


def test_two_threads_detect_as_one_does(tmp_path):
    maps = _maps()
    alone = [_run(copy_map(name, tmp_path / "alone", src)) for src, name in maps]
    # Every map twice, each time in a folder of its own (a run writes its
    # statistics files next to its map), in an order that pairs different
    # maps in the two threads.
    order = list(range(len(maps))) + list(reversed(range(len(maps))))
    paths = [copy_map(maps[j][1], tmp_path / f"run{k}", maps[j][0]) for k, j in enumerate(order)]
    with ThreadPoolExecutor(max_workers=2) as pool:
        together = list(pool.map(_run, paths))
    for j, (ids, table, files) in zip(order, together):
        expected_ids, expected_table, expected_files = alone[j]
        assert np.array_equal(ids, expected_ids)
        assert table.equals(expected_table)
        assert files == expected_files


def _save(m, tmp_path, progress):
    m.save(tmp_path / "out.ctf", progress=progress)


CALLS = {
    "read": lambda m, tmp_path, progress: tavrix.read(m.path, progress=progress),
    "detect": lambda m, tmp_path, progress: m.detect(10, 5, progress=progress),
    "save": _save,
}


@pytest.mark.parametrize("call", CALLS)
def test_progress_reports_rising_percentages_up_to_100(call, tmp_path):
    m = tavrix.read(data_dir() / "ti64-200x200.ang")
    seen = []
    CALLS[call](m, tmp_path, seen.append)
    assert seen and seen[-1] == 100
    assert all(type(p) is int and 0 <= p <= 100 for p in seen)
    assert seen == sorted(set(seen))


class Stop(Exception):
    pass


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("at", ["first", "last"])
def test_an_exception_in_the_callback_stops_the_call_and_is_raised(call, at, tmp_path):
    m = tavrix.read(copy_map("ti64-200x200.ang", tmp_path))
    stop = Stop("enough")

    def progress(percent):
        if at == "first" or percent == 100:
            raise stop

    with pytest.raises(Stop) as raised:
        CALLS[call](m, tmp_path, progress)
    assert raised.value is stop
    if call == "save" and at == "first":
        # Cancelled before the end: nothing was written.
        assert not (tmp_path / "out.ctf").exists()
    # The map is as good as before.
    assert m.detect(10, 5).count == 333


def test_true_draws_a_tqdm_bar_and_other_values_are_refused(capsys):
    m = tavrix.read(data_dir() / "steel-29x31.ang", progress=True)
    m.detect(progress=True)
    err = capsys.readouterr().err
    assert "Loading" in err and "Detecting" in err
    with pytest.raises(TypeError, match="progress must be"):
        m.detect(progress="yes")
