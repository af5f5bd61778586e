"""trevo.open: seeks and reads give exactly the slices of the whole read,
blocks cover it, the length and the format are told, the reader closes,
and threads decode at once with the results of one."""
import random
import threading

import numpy as np
import pytest

import trevo
from conftest import STREAMS, tree


@pytest.mark.parametrize("dtype", ["float32", "int16", "int32"])
@pytest.mark.parametrize("stream", STREAMS)
def test_seek_and_read_equal_slices_of_the_whole(stream, dtype):
    path = tree(stream)
    whole, _ = trevo.load(path, dtype=dtype)
    total = len(whole)
    rng = random.Random(stream + dtype)
    with trevo.open(path, dtype=dtype) as reader:
        for _ in range(40):
            start = rng.randrange(0, total + 1)
            count = rng.choice([0, 1, 7, 576, 1152, 5000, total])
            reader.seek(start)
            assert reader.tell() == start
            part = reader.read(count)
            np.testing.assert_array_equal(part, whole[start : start + count])
            assert reader.tell() == start + len(part)
        # Seeking to the same place twice gives the same samples.
        start = total // 3
        reader.seek(start)
        first = reader.read(3000)
        reader.seek(start)
        np.testing.assert_array_equal(reader.read(3000), first)


@pytest.mark.parametrize("stream", STREAMS)
def test_blocks_cover_the_whole(stream):
    path = tree(stream)
    whole, _ = trevo.load(path, dtype="int16")
    with trevo.open(path, dtype="int16") as reader:
        blocks = list(reader.blocks(1000))
        assert all(len(b) == 1000 for b in blocks[:-1])
        assert reader.read().shape == (0, reader.channels)
    np.testing.assert_array_equal(np.concatenate(blocks), whole)
    with trevo.open(path, dtype="int16") as reader:
        np.testing.assert_array_equal(np.concatenate(list(reader)), whole)


@pytest.mark.parametrize("stream", STREAMS)
def test_length_is_the_samples_read_when_exact(stream):
    path = tree(stream)
    whole, _ = trevo.load(path, dtype="int16")
    with trevo.open(path) as reader:
        info = reader.info
        if info["length_exact"]:
            assert reader.length == len(whole)
        elif reader.length is not None:
            # An estimate from the file's size: near, not exact.
            assert abs(reader.length - len(whole)) <= max(0.1 * len(whole), 4608)


def test_past_the_end_reads_nothing():
    path = tree("tests/fixtures/l3-cbr.mp3")
    whole, _ = trevo.load(path)
    with trevo.open(path) as reader:
        reader.seek(len(whole) + 100000)
        part = reader.read(100)
        assert part.shape == (0, reader.channels)
        reader.seek(len(whole) - 10)
        assert len(reader.read(100)) == 10


@pytest.mark.parametrize(
    "stream, layer, channels, rate",
    [
        ("tests/vectors/l1-fl1.bit", 1, None, None),
        ("tests/fixtures/l2-stereo.mp2", 2, 2, 44100),
        ("tests/fixtures/l3-cbr.mp3", 3, 2, 44100),
        ("tests/fixtures/l3-lsf-mono.mp3", 3, 1, 22050),
        ("tests/fixtures/tone8k.mp3", 3, 1, 8000),
    ],
)
def test_format_is_told(stream, layer, channels, rate):
    with trevo.open(tree(stream)) as reader:
        info = reader.info
        assert info["layer"] == layer
        assert set(info) >= {"layer", "mpeg_version", "bitrate", "vbr", "encoder_delay", "encoder_padding"}
        if channels:
            assert reader.channels == channels
        if rate:
            assert reader.rate == rate
        assert info["bitrate"] > 0
        assert reader.damaged_frames == 0
        assert "Hz" in repr(reader)


def test_vbr_and_encoder_tag():
    with trevo.open(tree("tests/fixtures/l3-vbr.mp3")) as reader:
        assert reader.info["vbr"]
        assert reader.info["encoder_delay"] == 576
    with trevo.open(tree("tests/fixtures/l3-cbr.mp3")) as reader:
        assert not reader.info["vbr"]


def test_mono_reader_has_one_channel():
    with trevo.open(tree("tests/fixtures/l3-cbr.mp3"), mono=True) as reader:
        assert reader.channels == 1
        assert reader.read(100).shape == (100, 1)


def test_closed_reader_refuses_work():
    reader = trevo.open(tree("demo/sample.mp3"))
    with reader:
        assert not reader.closed
    assert reader.closed
    assert "closed" in repr(reader)
    for call in (reader.read, reader.tell, lambda: reader.seek(0)):
        with pytest.raises(ValueError):
            call()
    reader.close()  # twice is harmless


def test_bad_arguments():
    with trevo.open(tree("demo/sample.mp3")) as reader:
        with pytest.raises(ValueError):
            reader.seek(-1)
        with pytest.raises(ValueError):
            list(reader.blocks(0))


def test_threads_decode_at_once_with_the_results_of_one():
    paths = [tree(s) for s in STREAMS]
    alone = [trevo.load(p)[0] for p in paths]
    results = [None] * (len(paths) * 2)
    errors = []

    def work(i):
        try:
            results[i] = trevo.load(paths[i % len(paths)])[0]
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for i, got in enumerate(results):
        np.testing.assert_array_equal(got, alone[i % len(paths)])


def test_one_reader_shared_by_threads_stays_whole():
    # One reader used by several threads: each read is whole (the reader
    # takes one at a time), and together they cover the stream once.
    path = tree("tests/fixtures/start-vbr.mp3")
    whole, _ = trevo.load(path, dtype="int16")
    parts = []
    lock = threading.Lock()
    with trevo.open(path, dtype="int16") as reader:

        def work():
            while True:
                block = reader.read(333)
                if len(block) == 0:
                    return
                with lock:
                    parts.append(block)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert sum(len(p) for p in parts) == len(whole)


def test_decoding_lets_other_threads_run():
    # A long decode in one thread; this thread counts while it runs. With
    # the GIL held through the decode it could not count at all.
    data = open(tree("tests/fixtures/start-cbr.mp3"), "rb").read() * 100
    done = threading.Event()
    result = []

    def work():
        result.append(trevo.load(data, dtype="int16", gapless=False)[0])
        done.set()

    worker = threading.Thread(target=work)
    counted = 0
    worker.start()
    while not done.is_set():
        counted += 1
    worker.join()
    assert len(result[0]) > 100 * 80000
    assert counted > 1000


def test_a_huge_count_costs_what_the_stream_holds():
    path = tree("tests/fixtures/l3-cbr.mp3")
    whole, _ = trevo.load(path)
    with trevo.open(path) as reader:
        np.testing.assert_array_equal(reader.read(10**15), whole)
    with trevo.open(open(path, "rb").read()) as reader:
        reader.seek(1000)
        np.testing.assert_array_equal(reader.read(2**62), whole[1000:])
