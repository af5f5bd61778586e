"""python -m trevo.scan PATTERN... [--scheduler ADDRESS] [--workers N] [-o out.csv]

Decodes every file the patterns name (shell-style wildcards, ``**`` for
any depth; a pattern matching nothing is taken as a path, which then fails
in its row) on a Dask cluster and writes one CSV row per file, in the
order of the patterns and, within one, of the sorted names. The columns are
those of :func:`trevo.scan`. Without ``--scheduler`` a LocalCluster of
``--workers`` processes is started (default: one per processor);
``--workers 0`` decodes in this process without Dask. Progress is shown on
standard error when it is a terminal. The exit status is 0 when every file
decoded, 4 when one failed (as trevo itself), 2 for bad arguments.

The module is also callable: ``trevo.scan(paths, client=None)`` is
:func:`trevo.scan`.
"""

import argparse
import glob
import os
import sys
import types

from ._scan import scan as _scan


def expand(patterns):
    """The paths that the patterns name, in order, each once."""
    seen = set()
    paths = []
    for pattern in patterns:
        matches = sorted(glob.glob(pattern, recursive=True)) if glob.has_magic(pattern) else []
        for path in matches or [pattern]:
            if os.path.isdir(path):
                continue
            if path not in seen:
                seen.add(path)
                paths.append(path)
    return paths


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m trevo.scan",
        description="Decode MPEG audio files on a Dask cluster into a table of one row per file.",
    )
    parser.add_argument("patterns", nargs="+", metavar="PATTERN", help="files or shell-style patterns")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running dask-scheduler (tcp://host:8786)")
    parser.add_argument(
        "--workers", type=int, metavar="N", help="local worker processes (default: one per processor; 0: no Dask)"
    )
    parser.add_argument("-o", "--output", metavar="FILE", help="write the CSV table to FILE (default: stdout)")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 0:
        parser.error("--workers must not be negative")
    if args.scheduler and args.workers is not None:
        parser.error("--workers and --scheduler exclude each other")
    paths = expand(args.patterns)
    table = _scan(paths, client=args.scheduler, workers=args.workers)
    if args.output:
        table.to_csv(args.output, index=False)
    else:
        table.to_csv(sys.stdout, index=False)
    return 4 if (table["error"] != "").any() else 0


class _CallableModule(types.ModuleType):
    """Importing trevo.scan puts this module where the function was on the
    package; calling it still scans."""

    def __call__(self, paths, client=None, *, workers=None, progress=None):
        return _scan(paths, client=client, workers=workers, progress=progress)


if __name__ == "__main__":
    sys.exit(main())
else:
    sys.modules[__name__].__class__ = _CallableModule
