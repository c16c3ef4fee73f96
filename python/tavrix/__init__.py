"""Tavrix: grain detection for EBSD orientation maps.

Read a map, detect its grains, look at them with numpy and pandas::

    import tavrix

    m = tavrix.read("scan.ang")            # or a Channel 5 project, scan.cpr
    grains = m.detect(angle=10, downto=5)  # degrees
    print(grains.count, "grains")
    grains.table                           # one row per grain (pandas)
    grains.write_statistics()              # the files of tavrix-cli detect

Many maps at once, on this machine or a Dask cluster:
:func:`tavrix.batch.detect_many`.

Failures raise :class:`FileNotFoundError` (a missing map) or
:class:`tavrix.Error`, a :class:`ValueError`, with the message ``tavrix-cli``
prints for the same failure.
"""

from ._core import Error, __version__
from ._map import Grains, Lattice, Map, Phase, StatisticsFiles, read

# Shown as tavrix.Map and so on by help() and repr(), where users meet them.
for _public in (Grains, Lattice, Map, Phase, StatisticsFiles, read):
    _public.__module__ = __name__
del _public

__all__ = [
    "Error",
    "Grains",
    "Lattice",
    "Map",
    "Phase",
    "StatisticsFiles",
    "__version__",
    "read",
]
