"""Reference counts and memory stay flat over 10,000 loads, and over the
error paths."""
import gc
import io
import os
import sys

import trevo
from conftest import tree

LOADS = 10000


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def flat(call, times, slack=4 << 20):
    for _ in range(200):  # allocator pools and caches settle first
        call()
    gc.collect()
    objects = len(gc.get_objects())
    before = resident_bytes()
    for _ in range(times):
        call()
    gc.collect()
    grown = resident_bytes() - before
    assert grown < slack, "resident memory grew by %d bytes over %d calls" % (grown, times)
    assert len(gc.get_objects()) - objects < 50


def test_loads_keep_memory_and_references_flat():
    path = tree("tests/fixtures/lame-cbr.mp3")
    data = open(path, "rb").read()
    refs = sys.getrefcount(data)
    samples, _ = trevo.load(data)
    assert sys.getrefcount(samples) == 2  # the name and the call's argument
    del samples

    def load():
        trevo.load(data)

    flat(load, LOADS)
    assert sys.getrefcount(data) == refs


def test_paths_file_objects_and_tags_keep_memory_flat():
    path = tree("tests/fixtures/lame-cbr.mp3")
    data = open(path, "rb").read()

    def each():
        trevo.load(path, dtype="int16")
        trevo.load(io.BytesIO(data))
        trevo.tags(data)
        with trevo.open(path) as r:
            r.seek(100)
            r.read(100)

    flat(each, 2000)


def test_errors_keep_memory_flat(tmp_path):
    junk = b"not audio" * 100
    missing = str(tmp_path / "missing.mp3")
    refs = sys.getrefcount(junk)

    def fail():
        for source in (junk, missing, io.BytesIO(junk)):
            try:
                trevo.load(source)
            except (trevo.DecodeError, OSError):
                pass

    flat(fail, 2000)
    assert sys.getrefcount(junk) == refs
