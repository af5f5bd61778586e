"""A path (str, bytes-free os.PathLike), bytes, bytearray, memoryview, a
seekable file object and a stream that cannot seek give the same samples,
the same seeks and the same tags."""
import io
import os
import pathlib

import numpy as np
import pytest

import trevo
from conftest import tree

STREAMS = [
    "tests/fixtures/l3-vbr.mp3",
    "tests/fixtures/l2-stereo.mp2",
    "tests/fixtures/l3-lsf-mono.mp3",
    "demo/sample.mp3",
]


class Unseekable(io.RawIOBase):
    """A pipe-like stream: reads in small pieces, cannot seek."""

    def __init__(self, data, piece=777):
        self._data = data
        self._at = 0
        self._piece = piece

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), self._piece, len(self._data) - self._at)
        buffer[:n] = self._data[self._at : self._at + n]
        self._at += n
        return n


class ReadOnly:
    """An object with nothing but read()."""

    def __init__(self, data):
        self._stream = io.BytesIO(data)

    def read(self, n=-1):
        return self._stream.read(n)


def sources(path):
    data = open(path, "rb").read()
    return {
        "str": lambda: path,
        "pathlib": lambda: pathlib.Path(path),
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(data),
        "BytesIO": lambda: io.BytesIO(data),
        "file": lambda: open(path, "rb"),
        "unbuffered": lambda: open(path, "rb", buffering=0),
        "unseekable": lambda: Unseekable(data),
        "read only": lambda: ReadOnly(data),
    }


@pytest.mark.parametrize("stream", STREAMS)
def test_every_source_gives_the_same_samples(stream):
    path = tree(stream)
    want, rate = trevo.load(path, dtype="int32")
    for name, make in sources(path).items():
        source = make()
        got, got_rate = trevo.load(source, dtype="int32")
        assert got_rate == rate, name
        np.testing.assert_array_equal(got, want, err_msg=name)
        if hasattr(source, "close"):
            source.close()


@pytest.mark.parametrize("stream", STREAMS)
def test_every_source_seeks_alike(stream):
    path = tree(stream)
    want, _ = trevo.load(path, dtype="int16")
    starts = [len(want) // 5, len(want) // 2, 3 * len(want) // 4]
    for name, make in sources(path).items():
        with trevo.open(make(), dtype="int16") as reader:
            # Forward seeks work on every source, backward ones where it seeks.
            for start in starts:
                reader.seek(start)
                np.testing.assert_array_equal(reader.read(2000), want[start : start + 2000], err_msg=name)
            if name not in ("unseekable", "read only"):
                reader.seek(0)
                np.testing.assert_array_equal(reader.read(2000), want[:2000], err_msg=name)


def test_every_source_gives_the_same_tags(tmp_path):
    audio = open(tree("demo/sample.mp3"), "rb").read()
    tag = open(tree("tests/fixtures/tags/v23-and-v11-part0.tag"), "rb").read()
    v1 = open(tree("tests/fixtures/tags/v23-and-v11-part1.tag"), "rb").read()
    path = str(tmp_path / "tagged.mp3")
    with open(path, "wb") as f:
        f.write(tag + audio + v1)
    want = trevo.tags(path)
    assert want
    for name, make in sources(path).items():
        if name == "unseekable":
            continue
        source = make()
        assert trevo.tags(source) == want, name
        if hasattr(source, "close"):
            source.close()
    assert trevo.tags(io.BytesIO(open(path, "rb").read())) == want


def test_a_buffer_is_held_while_read():
    data = bytearray(open(tree("demo/sample.mp3"), "rb").read())
    with trevo.open(data) as reader:
        with pytest.raises(BufferError):
            data.extend(b"x")
        reader.read(100)
    data.extend(b"x")  # released with the reader


def test_a_file_object_is_left_open():
    f = open(tree("demo/sample.mp3"), "rb")
    trevo.load(f)
    assert not f.closed
    f.close()


def test_not_a_source():
    for bad in (42, None, 3.5, ["a.mp3"]):
        with pytest.raises(TypeError):
            trevo.load(bad)
    with pytest.raises(TypeError):
        trevo.tags(io.StringIO("text"))


def test_os_pathlike_bytes_path(tmp_path):
    path = tree("demo/sample.mp3")

    class BytesPath:
        def __fspath__(self):
            return os.fsencode(path)

    np.testing.assert_array_equal(trevo.load(BytesPath())[0], trevo.load(path)[0])
