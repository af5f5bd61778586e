"""trevo.scan: on a LocalCluster of two worker processes over 200 files
(copies and cuts of the fixtures, a broken file and a missing one among
them) the table equals the one made in this process, row for row, in the
order of the paths; the command line writes it as CSV."""
import math
import os
import random
import subprocess
import sys

import numpy as np
import pytest

import trevo
from conftest import SOURCE_DIR, tree

pd = pytest.importorskip("pandas", reason="needs pandas (Debian package python3-pandas)")

SEEDS = [
    "tests/fixtures/l3-vbr.mp3",
    "tests/fixtures/l3-cbr.mp3",
    "tests/fixtures/l2-stereo.mp2",
    "tests/fixtures/l3-lsf-mono.mp3",
    "tests/fixtures/tone8k.mp3",
]


def make_files(directory, count=200):
    """Copies of the fixtures, some cut short, with tags on some, a broken
    file at 37 and a missing one at 101: the paths in a shuffled order."""
    rng = random.Random(200)
    audio = [open(tree(s), "rb").read() for s in SEEDS]
    tag = open(tree("tests/fixtures/tags/v24-latin1-part0.tag"), "rb").read()
    paths = []
    for i in range(count):
        path = os.path.join(directory, "file-%03d.mp3" % i)
        if i == 37:
            data = b"this is not an MPEG audio file\n" * 40
        elif i == 101:
            paths.append(path)  # never written
            continue
        else:
            data = audio[i % len(audio)]
            if i % 3 == 1:
                data = data[: rng.randrange(len(data) // 4, len(data))]
            if i % 4 == 2:
                data = tag + data
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    rng.shuffle(paths)
    return paths


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return make_files(str(tmp_path_factory.mktemp("scan")))


def test_one_process_rows(files):
    table = trevo.scan(files, workers=0)
    assert list(table.columns) == [
        "path", "duration", "rate", "channels", "layer", "bitrate", "peak_dbfs", "rms_dbfs",
        "damaged_frames", "title", "artist", "error",
    ]
    assert list(table["path"]) == files
    by_name = table.set_index(table["path"].map(os.path.basename))
    broken = by_name.loc["file-037.mp3"]
    assert "DecodeError" in broken["error"]
    assert pd.isna(broken["duration"]) and pd.isna(broken["rate"])
    missing = by_name.loc["file-101.mp3"]
    assert "FileNotFoundError" in missing["error"]
    good = table[table["error"] == ""]
    assert len(good) == len(files) - 2
    # A row gives what load gives.
    first = by_name.loc["file-000.mp3"]
    samples, rate = trevo.load(first["path"])
    assert first["duration"] == len(samples) / rate
    assert first["rate"] == rate and first["channels"] == samples.shape[1]
    peak = float(np.max(np.abs(samples)))
    assert math.isclose(first["peak_dbfs"], 20 * math.log10(peak), abs_tol=1e-9)
    rms = math.sqrt(float(np.mean(samples.astype(np.float64) ** 2)))
    assert math.isclose(first["rms_dbfs"], 20 * math.log10(rms), abs_tol=1e-9)
    assert first["layer"] == 3 and first["damaged_frames"] == 0
    tagged = by_name.loc["file-002.mp3"]
    assert tagged["title"] == trevo.tags(tagged["path"])["TIT2"][0]
    assert tagged["artist"] == "; ".join(trevo.tags(tagged["path"])["TPE1"])


def test_cluster_equals_one_process(files):
    pytest.importorskip("distributed", reason="needs dask.distributed (Debian package python3-distributed)")
    from distributed import Client, LocalCluster

    alone = trevo.scan(files, workers=0)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            spread = trevo.scan(files, client=client, progress=False)
            # A scheduler given by address is the same.
            by_address = trevo.scan(files[:20], client=cluster.scheduler_address, progress=False)
    pd.testing.assert_frame_equal(spread, alone)
    pd.testing.assert_frame_equal(by_address, alone.iloc[:20].reset_index(drop=True))


def test_local_cluster_of_the_call():
    pytest.importorskip("distributed", reason="needs dask.distributed (Debian package python3-distributed)")
    paths = [tree(s) for s in SEEDS]
    pd.testing.assert_frame_equal(trevo.scan(paths, workers=1, progress=False), trevo.scan(paths, workers=0))


def test_empty_and_single():
    assert len(trevo.scan([], workers=0)) == 0
    assert list(trevo.scan(tree("demo/sample.mp3"), workers=0)["error"]) == [""]


def test_command_line(tmp_path, files):
    out = tmp_path / "table.csv"
    pattern = os.path.join(os.path.dirname(files[0]), "file-00*.mp3")
    env = dict(os.environ)
    result = subprocess.run(
        [sys.executable, "-m", "trevo.scan", "--workers", "0", "-o", str(out), pattern, tree("demo/sample.mp3")],
        capture_output=True, text=True, env=env,
    )
    assert result.returncode == 0, result.stderr
    table = pd.read_csv(out, keep_default_na=False)
    names = [os.path.basename(p) for p in table["path"]]
    assert names == ["file-%03d.mp3" % i for i in range(10)] + ["sample.mp3"]
    assert list(table["error"]) == [""] * 11
    # A failing file: its row, and status 4.
    result = subprocess.run(
        [sys.executable, "-m", "trevo.scan", "--workers", "0", str(tmp_path / "missing.mp3")],
        capture_output=True, text=True, env=env,
    )
    assert result.returncode == 4
    assert "FileNotFoundError" in result.stdout
    result = subprocess.run([sys.executable, "-m", "trevo.scan", "--workers", "-1", "x"], capture_output=True)
    assert result.returncode == 2


def test_module_is_callable_after_import():
    import trevo.scan as scan_module

    table = scan_module([tree("demo/sample.mp3")], workers=0)
    assert len(table) == 1
