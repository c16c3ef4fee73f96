"""Progress reporting for the long calls of the package."""

from __future__ import annotations

import contextlib
from typing import Callable, Iterator, Optional, Union

#: What a ``progress`` argument takes: ``None`` (no report), a callable that
#: receives each new percentage (an ``int`` from 0 to 100), or ``True`` for a
#: tqdm bar on standard error.
Progress = Union[None, bool, Callable[[int], object]]


@contextlib.contextmanager
def reporter(progress: Progress, label: str) -> Iterator[Optional[Callable[[int], object]]]:
    """Yield the callable a core call receives for ``progress``.

    ``True`` opens a tqdm bar labelled ``label`` for the duration of the
    ``with`` block and closes it afterwards, also when the call fails.
    """
    if progress is None or progress is False:
        yield None
    elif progress is True:
        from tqdm import tqdm

        bar = tqdm(total=100, desc=label, unit="%", leave=False)

        def post(percent: int) -> None:
            bar.update(percent - bar.n)

        try:
            yield post
        finally:
            bar.close()
    elif callable(progress):
        yield progress
    else:
        raise TypeError(
            "progress must be None, True (a tqdm bar) or a callable taking a percentage, "
            f"not {type(progress).__name__}"
        )
