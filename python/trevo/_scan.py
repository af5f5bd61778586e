"""Scanning collections: every file decoded (on a Dask cluster, or in this
process), one row of format, level, damage and tags per file.

The rows are computed by :func:`scan_file`, the same function wherever it
runs, so a cluster's table equals the one-process table. Files are opened
by the workers: only paths travel through the scheduler, in batches, and
only the rows come back.
"""

import contextlib
import logging
import math
import os
import sys

import trevo

COLUMNS = (
    "path",
    "duration",
    "rate",
    "channels",
    "layer",
    "bitrate",
    "peak_dbfs",
    "rms_dbfs",
    "damaged_frames",
    "title",
    "artist",
    "error",
)

_INTEGER_COLUMNS = ("rate", "channels", "layer", "bitrate", "damaged_frames")
_FLOAT_COLUMNS = ("duration", "peak_dbfs", "rms_dbfs")
_TEXT_COLUMNS = ("path", "title", "artist", "error")

# The most files of one task: enough to make a task's overhead small beside
# its decoding, few enough to share the work out evenly.
_BATCH_MAX = 32


def _decibels(power_ratio):
    return 10.0 * math.log10(power_ratio) if power_ratio > 0 else -math.inf


def _joined(tags, frame):
    return "; ".join(tags.get(frame, ()))


def scan_file(path):
    """The row of one file, as a tuple in the order of COLUMNS."""
    try:
        with trevo.open(path) as reader:
            frames, peak, squares, code = reader._measure()
            rate, channels = reader.rate, reader.channels
            info = reader.info
            damaged = reader.damaged_frames
            error = ""
            if code:
                # The stream's rate changes: the part before it is measured.
                try:
                    reader.read(1)
                except trevo.DecodeError as e:
                    error = "%s: %s" % (type(e).__name__, e)
        tags = trevo.tags(path)
    except (trevo.DecodeError, OSError, ValueError) as e:
        return (path, None, None, None, None, None, None, None, None, "", "", "%s: %s" % (type(e).__name__, e))
    samples = frames * channels
    return (
        path,
        frames / rate if rate else 0.0,
        rate,
        channels,
        info["layer"],
        info["bitrate"],
        _decibels(peak * peak),
        _decibels(squares / samples) if samples else -math.inf,
        damaged,
        _joined(tags, "TIT2"),
        _joined(tags, "TPE1"),
        error,
    )


def _processors():
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _scan_batch(paths):
    return [scan_file(p) for p in paths]


def _table(rows):
    import pandas as pd

    columns = list(zip(*rows)) if rows else [()] * len(COLUMNS)
    data = {}
    for name, values in zip(COLUMNS, columns):
        if name in _INTEGER_COLUMNS:
            data[name] = pd.array(list(values), dtype="Int64")
        elif name in _FLOAT_COLUMNS:
            data[name] = pd.array([math.nan if v is None else v for v in values], dtype="float64")
        else:
            data[name] = pd.array(list(values), dtype="object")
    return pd.DataFrame(data, columns=list(COLUMNS))


def _batches(paths, threads):
    size = max(1, min(_BATCH_MAX, -(-len(paths) // max(1, threads * 8))))
    return [paths[i : i + size] for i in range(0, len(paths), size)]


def _show_progress(futures):
    from distributed import progress

    # Dask's bar writes to standard output, which may be the table.
    with contextlib.redirect_stdout(sys.stderr):
        progress(futures, notebook=False)


def _run(client, paths, progress):
    info = client.scheduler_info()
    threads = sum(w.get("nthreads", 1) for w in info.get("workers", {}).values()) or 1
    batches = _batches(paths, threads)
    futures = client.map(_scan_batch, batches, pure=False)
    try:
        if progress:
            _show_progress(futures)
        results = client.gather(futures)
    finally:
        for f in futures:
            f.release()
    return [row for batch in results for row in batch]


def scan(paths, client=None, workers=None, progress=None):
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    paths = [os.fspath(p) for p in paths]
    if workers is not None and workers < 0:
        raise ValueError("workers must not be negative")
    if progress is None:
        progress = sys.stderr.isatty()
    if workers == 0 and client is None:
        return _table([scan_file(p) for p in paths])
    if not paths:
        return _table([])

    from distributed import Client, LocalCluster

    if isinstance(client, str):
        with Client(client) as own:
            return _table(_run(own, paths, progress))
    if client is not None:
        return _table(_run(client, paths, progress))
    n = workers if workers is not None else _processors()
    with LocalCluster(
        n_workers=n,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
    ) as cluster, Client(cluster) as own:
        return _table(_run(own, paths, progress))
