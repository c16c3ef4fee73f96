"""Grain detection on many maps at once, on a Dask cluster.

:func:`detect_many` runs one task per map on a ``dask.distributed`` client:
a cluster of this machine by default, or any cluster a client is connected
to. Every worker needs the package ``tavrix`` installed (the same version)
and must be able to open the map paths it is given (and write next to the
maps, for the statistics files).

From the shell::

    python3 -m tavrix.batch [--scheduler ADDRESS] [--angle A] [--downto B] MAP...

prints one line per map, ``MAP: <n> Grains detected`` or ``MAP: failed:
<message>``, in the order given, and exits with status 1 when any map
failed.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Union

if TYPE_CHECKING:
    import pandas
    from distributed import Client

#: The columns of the table detect_many returns, in order.
COLUMNS = ("path", "grains", "pixels", "seconds", "error")


def _detect_one(
    path: str, angle: float, downto: Optional[float], write_statistics: bool
) -> Dict[str, Any]:
    """Read, detect and write the statistics of one map on a worker.

    Never raises for a map that fails: its message goes into ``error``.
    """
    import tavrix

    start = time.perf_counter()
    try:
        m = tavrix.read(path)
        grains = m.detect(angle, downto)
        if write_statistics:
            grains.write_statistics()
        rows, columns = m.shape
        return {
            "grains": grains.count,
            "pixels": rows * columns,
            "seconds": time.perf_counter() - start,
            "error": None,
        }
    except Exception as e:  # any failure of one map is that map's result
        return _failed(str(e), time.perf_counter() - start)


def _detect_in_turn(
    paths: List[str], angle: float, downto: Optional[float], write_statistics: bool
) -> List[Dict[str, Any]]:
    """One task: maps whose statistics files share their names, one after
    the other, so the last one's files stay, as with tavrix-cli."""
    return [_detect_one(p, angle, downto, write_statistics) for p in paths]


def _failed(message: str, seconds: float) -> Dict[str, Any]:
    return {"grains": None, "pixels": None, "seconds": seconds, "error": message}


def _workers_here() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


def detect_many(
    paths: Iterable[Union[str, "os.PathLike[str]"]],
    angle: float,
    downto: Optional[float] = None,
    *,
    client: Optional[Client] = None,
    write_statistics: bool = True,
) -> pandas.DataFrame:
    """Detect the grains of every map in ``paths``, one task per map.

    Each map is read, divided into grains at ``angle`` degrees (down to
    ``downto`` degrees by the Tavrix method; the plain threshold fill when
    ``downto`` is ``None``) and, when ``write_statistics`` is true, its two
    statistics files are written next to it, exactly as ``tavrix-cli
    detect`` does.

    The tasks run on ``client`` (a ``dask.distributed.Client``); without
    one, on a ``LocalCluster`` of this machine (one single-threaded worker
    process per processor, at most one per map) that is closed at the end.
    Paths are passed to the workers as given: on a cluster of several
    machines give paths that every worker can open.

    Returns a pandas DataFrame with one row per entry of ``paths``, in
    their order: ``path`` (as given), ``grains`` (the number of grains),
    ``pixels`` (rows x columns of the map), ``seconds`` (the worker's time
    for the map) and ``error`` (``None``, or the message of a map that
    failed, whose ``grains`` and ``pixels`` are then missing). A failing
    map does not stop the others, and the results do not depend on the
    number of workers. A map given twice is processed once; maps whose
    statistics files have the same names (``scan.ang`` and ``scan.cpr``)
    are processed one after the other in the order given, so the files of
    the last one stay, as with ``tavrix-cli detect``.
    """
    import pandas

    given = [os.fspath(p) for p in paths]
    for p in given:
        if not isinstance(p, str):
            raise TypeError(f"a map path must be a str or os.PathLike of str, not {p!r}")
    # A map given twice runs once; maps whose statistics files would have
    # the same names (the path without its last four characters: scan.ang
    # and scan.cpr) run in one task, in turn, so that no two tasks write one
    # file at once.
    first: Dict[str, str] = {}
    tasks: Dict[str, List[str]] = {}
    for p in given:
        key = os.path.realpath(p)
        if key not in first:
            first[key] = p
            tasks.setdefault(key[:-4], []).append(p)
    groups = list(tasks.values())
    if client is None and groups:
        with _local_client(min(_workers_here(), len(groups))) as local:
            results = _run(local, groups, angle, downto, write_statistics)
    elif groups:
        results = _run(client, groups, angle, downto, write_statistics)
    else:
        results = []
    by_path = {
        os.path.realpath(p): result
        for group, group_results in zip(groups, results)
        for p, result in zip(group, group_results)
    }
    rows = [dict(by_path[os.path.realpath(p)], path=p) for p in given]
    table = pandas.DataFrame(rows, columns=list(COLUMNS))
    table["grains"] = table["grains"].astype("Int64")
    table["pixels"] = table["pixels"].astype("Int64")
    table["seconds"] = table["seconds"].astype("float64")
    table["error"] = table["error"].astype(object).where(table["error"].notna(), None)
    return table


def _run(
    client: Client,
    groups: List[List[str]],
    angle: float,
    downto: Optional[float],
    write_statistics: bool,
) -> List[List[Dict[str, Any]]]:
    futures = client.map(
        _detect_in_turn,
        groups,
        angle=angle,
        downto=downto,
        write_statistics=write_statistics,
        pure=False,
    )
    results = []
    for group, future in zip(groups, futures):
        try:
            results.append(future.result())
        except Exception as e:  # the task itself was lost (a worker died)
            results.append([_failed(f"{type(e).__name__}: {e}", float("nan")) for _ in group])
    return results


class _local_client:
    """A LocalCluster of worker processes and its client, closed on exit."""

    def __init__(self, workers: int) -> None:
        self._workers = workers

    def __enter__(self) -> Client:
        import logging

        from distributed import Client, LocalCluster

        self._cluster = LocalCluster(
            n_workers=self._workers,
            threads_per_worker=1,
            processes=True,
            dashboard_address=":0",  # no fixed port: other clusters may run
            silence_logs=logging.ERROR,
        )
        try:
            self._client = Client(self._cluster)
        except BaseException:
            self._cluster.close()
            raise
        return self._client

    def __exit__(self, *exc: object) -> None:
        try:
            self._client.close()
        finally:
            self._cluster.close()


def _line(row: Any) -> str:
    if row.error is None:
        return f"{row.path}: {row.grains} Grains detected"
    return f"{row.path}: failed: " + " ".join(str(row.error).splitlines())


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command ``python3 -m tavrix.batch``; returns the exit status."""
    parser = argparse.ArgumentParser(
        prog="python3 -m tavrix.batch",
        description="Detect the grains of many EBSD maps on a Dask cluster and write "
        "their statistics files next to them, as tavrix-cli detect does.",
    )
    parser.add_argument("maps", nargs="+", metavar="MAP", help="map files (.ang, .cpr, ...)")
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="address of a running Dask scheduler (tcp://host:8786); "
        "default: a cluster of this machine",
    )
    parser.add_argument(
        "--angle", type=float, default=6.0, metavar="A", help="threshold in degrees (default 6)"
    )
    parser.add_argument(
        "--downto",
        type=float,
        default=None,
        metavar="B",
        help="Tavrix method: complete open boundaries down to B degrees (default: A)",
    )
    args = parser.parse_args(argv)

    # Through the module's own name, so that the tasks refer to
    # tavrix.batch on the workers and not to this script.
    from tavrix.batch import detect_many as run

    if args.scheduler:
        from distributed import Client

        with Client(args.scheduler) as client:
            table = run(args.maps, args.angle, args.downto, client=client)
    else:
        table = run(args.maps, args.angle, args.downto)
    for row in table.itertuples(index=False):
        print(_line(row), flush=True)
    return 0 if table["error"].isna().all() else 1


if __name__ == "__main__":
    sys.exit(main())
