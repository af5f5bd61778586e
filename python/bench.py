"""Benchmark of the Python package (run by `make bench` after the program's
benchmark, or alone):

    python3 python/bench.py [--runs N] [--scan-files N] [FILE...]

1. trevo.load (float32) beside soundfile.read (float32; libsndfile over
   libmpg123) and pydub (ffmpeg in a subprocess, its 16-bit samples turned
   into float32) on the same files in the same run: the median wall time of
   a whole call, each decoder taking its turn in every run.
2. Threads: the files decoded one after another in one thread, and by 8
   threads at once (trevo and soundfile): seconds of audio per second and
   the speed-up.
3. trevo.scan over short files (2 s of Layer III, made with sox and lame)
   in this process and on LocalClusters of 1, 2 and 4 worker processes
   (started before the clock runs): files per second, the tables compared.

FILEs default to the benchmark's two-minute inputs, bench/cache/bench-*.mp[123]
(bench/bench.sh makes them). The package is imported from PYTHONPATH (the
build's build/python) or as installed.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
# The package's sources beside this script have no extension built in them:
# trevo comes from PYTHONPATH or the installation.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

import trevo  # noqa: E402


def median_time(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def decoders():
    """name -> a function decoding a path to float32 samples."""
    found = {"trevo.load": lambda p: trevo.load(p)[0]}
    try:
        import soundfile

        found["soundfile.read"] = lambda p: soundfile.read(p, dtype="float32", always_2d=True)[0]
    except (ImportError, OSError):
        print("bench.py: soundfile is not installed (Debian package python3-soundfile)", file=sys.stderr)
    try:
        import pydub

        if shutil.which("ffmpeg"):

            def pydub_read(p):
                segment = pydub.AudioSegment.from_file(p)
                samples = np.array(segment.get_array_of_samples(), dtype=np.float32) / 32768.0
                return samples.reshape(-1, segment.channels)

            found["pydub"] = pydub_read
    except ImportError:
        print("bench.py: pydub is not installed (Debian package python3-pydub)", file=sys.stderr)
    return found


def audio_seconds(path):
    samples, rate = trevo.load(path)
    return len(samples) / rate


def bench_load(files, runs):
    found = decoders()
    names = list(found)
    times = {(f, n): [] for f in files for n in names}
    # One untimed pass first: the first calls set up the allocator's
    # arenas and the decoders' libraries. trevo and soundfile then take
    # turns on each file; pydub runs apart, after them, because its calls
    # (ffmpeg in a subprocess, three arrays of the file's size) leave the
    # allocator in a state that made the next call of either other decoder
    # up to half as slow again.
    for f in files:
        for n in names:
            found[n](f)
    for group in ([n for n in names if n != "pydub"], [n for n in names if n == "pydub"]):
        for _ in range(runs if group else 0):
            for f in files:
                for n in group:
                    start = time.perf_counter()
                    found[n](f)
                    times[(f, n)].append(time.perf_counter() - start)
    print("## trevo.load beside soundfile.read and pydub (median wall seconds of a whole call, float32)")
    print()
    head = "| file | audio | " + " | ".join(names) + " |"
    rule = "|---|---:|" + "---:|" * len(names)
    ratios = [n for n in names if n != "trevo.load"]
    head += "".join(" %s / trevo |" % n for n in ratios)
    rule += "---:|" * len(ratios)
    print(head)
    print(rule)
    worst = None
    for f in files:
        med = {n: statistics.median(times[(f, n)]) for n in names}
        line = "| %s | %.1f s |" % (os.path.basename(f), audio_seconds(f))
        line += "".join(" %.3f s |" % med[n] for n in names)
        line += "".join(" %.2f |" % (med[n] / med["trevo.load"]) for n in ratios)
        print(line)
        if "soundfile.read" in med:
            r = med["soundfile.read"] / med["trevo.load"]
            worst = r if worst is None else min(worst, r)
    print()
    if worst is not None:
        print("soundfile.read / trevo.load, lowest over the files: %.2f" % worst)
        print()


def bench_threads(files, runs):
    found = decoders()
    # Twelve decodes a thread, so that the last ones to finish (files of
    # different lengths) weigh little beside the whole.
    work = [files[i % len(files)] for i in range(96)]
    seconds = sum(audio_seconds(f) for f in work)
    print("## Threads: %d decodes (%.0f s of audio), one thread and 8 threads" % (len(work), seconds))
    print()
    print("| decoder | 1 thread | 8 threads | speed-up |")
    print("|---|---:|---:|---:|")
    for name in ("trevo.load", "soundfile.read"):
        if name not in found:
            continue
        call = found[name]

        def one():
            for f in work:
                call(f)

        def eight():
            with ThreadPoolExecutor(8) as pool:
                list(pool.map(call, work))

        # One untimed pass of each first: the first use of eight threads
        # sets up their memory arenas, which is no part of decoding.
        one()
        eight()
        t1 = median_time(one, runs)
        t8 = median_time(eight, runs)
        print("| %s | %.0f s/s | %.0f s/s | %.2f |" % (name, seconds / t1, seconds / t8, t1 / t8))
    print()


def make_short_files(directory, count):
    """count copies of 2 s of Layer III (sox's pink noise, lame -b 128)."""
    wav = os.path.join(directory, "clip.wav")
    mp3 = os.path.join(directory, "clip.mp3")
    subprocess.run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "pinknoise",
                    "vol", "0.3"], check=True)
    subprocess.run(["lame", "--quiet", "-b", "128", wav, mp3], check=True)
    data = open(mp3, "rb").read()
    paths = []
    for i in range(count):
        path = os.path.join(directory, "short-%05d.mp3" % i)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def bench_scan(count, runs):
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("bench.py: no scan measurement: dask.distributed is not installed (Debian package python3-distributed)")
        return
    if not (shutil.which("sox") and shutil.which("lame")):
        print("bench.py: no scan measurement: it needs sox and lame")
        return
    import logging

    with tempfile.TemporaryDirectory(prefix="trevo-bench-") as directory:
        paths = make_short_files(directory, count)
        print("## trevo.scan over %d files of 2 s (files per second, median of %d)" % (count, runs))
        print()
        print("| where | files/s | speed-up over 1 worker | same table |")
        print("|---|---:|---:|---|")
        alone = None

        def timed(call):
            nonlocal alone
            times, table = [], None
            for _ in range(runs):
                start = time.perf_counter()
                table = call()
                times.append(time.perf_counter() - start)
            return statistics.median(times), table

        t0, alone = timed(lambda: trevo.scan(paths, workers=0))
        rows = [("this process (workers=0)", t0, True)]
        for n in (1, 2, 4):
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None,
                              silence_logs=logging.CRITICAL) as cluster, Client(cluster) as client:
                trevo.scan(paths[:50], client=client, progress=False)  # workers warmed up
                t, table = timed(lambda: trevo.scan(paths, client=client, progress=False))
            rows.append(("LocalCluster, %d worker%s" % (n, "" if n == 1 else "s"), t, table.equals(alone)))
        one = rows[1][1]
        for name, t, same in rows:
            print("| %s | %.0f | %s | %s |" % (name, count / t, "%.2f" % (one / t) if "Cluster" in name else "-",
                                                "yes" if same else "NO"))
        print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--runs", type=int, default=5, help="runs of each measurement (median)")
    parser.add_argument("--scan-files", type=int, default=2000, help="short files for trevo.scan")
    parser.add_argument("--scan-runs", type=int, default=3)
    parser.add_argument("--threads-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    # The two-minute files (not the two-hour one that the reader's seeks use).
    files = args.files or sorted(
        f for f in glob.glob(os.path.join(TOP, "bench", "cache", "bench-*.mp[123]")) if not f.endswith("-2h.mp3")
    )
    if not files:
        sys.exit("bench.py: no files (bench/bench.sh makes bench/cache/bench-*.mp3)")
    if args.threads_only:
        bench_threads(files, args.runs)
        return
    load = os.getloadavg()
    print("# The Python package: trevo %s, Python %s, NumPy %s, %d cores, load average %.1f %.1f %.1f"
          % (trevo.__version__, sys.version.split()[0], np.__version__, os.cpu_count(), *load))
    print()
    bench_load(files, args.runs)
    # In a process of its own, so that what the calls before it left in the
    # allocator (pydub's and soundfile's arrays among them) does not weigh on
    # the eight threads' allocations.
    sys.stdout.flush()
    # As many runs as the other measurements: the eight threads' times vary
    # more from run to run than one thread's.
    subprocess.run([sys.executable, os.path.abspath(__file__), "--threads-only", "--runs", str(args.runs)] + files,
                   check=True)
    bench_scan(args.scan_files, args.scan_runs)
    print("Load average at the end: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
