"""Bad input raises DecodeError (with the engine's message) and never takes
the interpreter down: no audio at all, damaged and cut streams, the fuzz
regressions; files that cannot be read raise the usual OSError, and an
exception in a file object's read comes through as it was raised."""
import errno
import glob
import io
import os
import random

import numpy as np
import pytest

import trevo
from conftest import SOURCE_DIR, tree

NOT_AUDIO = {
    "empty": b"",
    "zeros": bytes(50000),
    "text": b"Just some text, not MPEG audio at all.\n" * 200,
    "random": random.Random(1).randbytes(30000),
    "id3 only": b"ID3\x04\x00\x00\x00\x00\x00\x0a" + bytes(10),
    "lying id3": b"ID3\x04\x00\x00\x7f\x7f\x7f\x7f" + bytes(100),
    "sync words": b"\xff\xfb" * 5000,
}


@pytest.mark.parametrize("name", list(NOT_AUDIO))
def test_no_audio_is_a_decode_error(name):
    with pytest.raises(trevo.DecodeError) as caught:
        trevo.load(NOT_AUDIO[name])
    assert str(caught.value)
    assert isinstance(caught.value.code, int) and caught.value.code < 0
    assert isinstance(caught.value, ValueError)


def test_no_audio_in_a_file_is_a_decode_error(tmp_path):
    path = tmp_path / "text.mp3"
    path.write_bytes(NOT_AUDIO["text"])
    with pytest.raises(trevo.DecodeError):
        trevo.load(path)
    with pytest.raises(trevo.DecodeError):
        trevo.open(io.BytesIO(NOT_AUDIO["text"]))


def test_os_errors(tmp_path):
    missing = str(tmp_path / "missing.mp3")
    with pytest.raises(FileNotFoundError) as caught:
        trevo.load(missing)
    assert caught.value.errno == errno.ENOENT
    assert caught.value.filename == missing
    with pytest.raises(IsADirectoryError):
        trevo.load(str(tmp_path))
    with pytest.raises(FileNotFoundError):
        trevo.tags(missing)
    with pytest.raises(IsADirectoryError):
        trevo.tags(str(tmp_path))
    with pytest.raises(NotADirectoryError):
        trevo.load(tree("demo/sample.mp3") + "/x")
    with pytest.raises(ValueError, match="null"):
        trevo.load(tree("demo/sample.mp3") + "\0.txt")
    with pytest.raises(ValueError, match="null"):
        trevo.tags(tree("demo/sample.mp3") + "\0.txt")


class Failing(io.RawIOBase):
    """Reads `good` bytes of a stream, then raises."""

    def __init__(self, data, good, error):
        self._data = data
        self._at = 0
        self._good = good
        self._error = error

    def readable(self):
        return True

    def readinto(self, buffer):
        if self._at >= self._good:
            raise self._error
        n = min(len(buffer), self._good - self._at)
        buffer[:n] = self._data[self._at : self._at + n]
        self._at += n
        return n


@pytest.mark.parametrize("good", [0, 100, 20000])
def test_an_exception_in_read_comes_through(good):
    data = open(tree("tests/fixtures/start-vbr.mp3"), "rb").read()
    with pytest.raises(ConnectionResetError, match="gone"):
        trevo.load(Failing(data, good, ConnectionResetError("gone")))


def test_a_file_object_giving_text_is_refused():
    with pytest.raises(TypeError, match="bytes"):
        trevo.load(io.StringIO("not bytes"))


def damaged_corpus():
    """Cut, zeroed and bit-flipped forms of a few streams (seeded)."""
    rng = random.Random(30)
    corpus = []
    for stream in ("tests/fixtures/l3-vbr.mp3", "tests/fixtures/l2-joint-crc.mp2", "tests/fixtures/l3-lsf-mono.mp3",
                   "tests/vectors/l1-fl1.bit"):
        data = open(tree(stream), "rb").read()
        name = os.path.basename(stream)
        for cut in (1, 4, 100, 417, len(data) // 2, len(data) - 1):
            corpus.append(("%s cut at %d" % (name, cut), data[:cut]))
        for k in range(4):
            at = rng.randrange(0, len(data) - 500)
            z = bytearray(data)
            z[at : at + 400] = bytes(400)
            corpus.append(("%s zeroed at %d" % (name, at), bytes(z)))
        for k in range(6):
            f = bytearray(data)
            for _ in range(1 + k * 20):
                f[rng.randrange(len(f))] ^= 1 << rng.randrange(8)
            corpus.append(("%s with %d flips" % (name, 1 + k * 20), bytes(f)))
        junk = bytearray(data)
        junk[len(junk) // 2 : len(junk) // 2] = rng.randbytes(3000)
        corpus.append(("%s with junk inside" % name, bytes(junk)))
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "fuzz", "regressions", "*"))):
        corpus.append((os.path.basename(path), open(path, "rb").read()))
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", "synth", "fixtures", "*.mp3"))):
        corpus.append((os.path.basename(path), open(path, "rb").read()))
    return corpus


CORPUS = damaged_corpus()


@pytest.mark.parametrize("name, data", CORPUS, ids=[c[0] for c in CORPUS])
def test_damaged_input_decodes_or_raises(name, data):
    for dtype in ("float32", "int16"):
        try:
            samples, rate = trevo.load(data, dtype=dtype)
        except trevo.DecodeError:
            continue
        assert samples.ndim == 2 and rate > 0
        if dtype == "float32":
            assert np.all(np.isfinite(samples))
    # Seeks anywhere in damaged input land or raise, never worse.
    try:
        with trevo.open(data) as reader:
            rng = random.Random(name)
            for _ in range(8):
                reader.seek(rng.randrange(0, 200000))
                reader.read(rng.choice([1, 1000, 10000]))
    except trevo.DecodeError:
        pass


def frame_starts(data):
    """Offsets of the frame headers of a 128 kbit/s 44100 Hz stream."""
    return [
        p
        for p in range(len(data) - 420)
        if data[p] == 0xFF and data[p + 1] & 0xE0 == 0xE0 and 0xFF in (data[p + 417], data[p + 418])
    ]


@pytest.mark.parametrize("damage", ["main data beyond the reservoir", "zeroed body"])
def test_a_damaged_frame_keeps_its_time(damage):
    data = bytearray(open(tree("tests/fixtures/start-cbr.mp3"), "rb").read())
    whole, _ = trevo.load(bytes(data), dtype="int16", gapless=False)
    at = frame_starts(data)[40]
    if damage == "zeroed body":
        data[at + 6 : at + 400] = bytes(394)
    else:
        data[at + 4] = 0xFF
        data[at + 5] |= 0x80
    with trevo.open(bytes(data), dtype="int16", gapless=False) as reader:
        damaged = reader.read()
        # Main data that is not there is an error the engine sees; zeros
        # may decode as a (wrong) frame without one.
        if damage != "zeroed body":
            assert reader.damaged_frames >= 1
    assert len(damaged) == len(whole)
    # The frames away from the damage are as they were.
    np.testing.assert_array_equal(damaged[: 30 * 1152], whole[: 30 * 1152])
    with trevo.open(tree("tests/fixtures/start-cbr.mp3")) as reader:
        reader.read()
        assert reader.damaged_frames == 0


def test_a_rate_change_ends_the_stream(tmp_path):
    first = open(tree("tests/fixtures/l3-cbr.mp3"), "rb").read()
    second = open(tree("tests/fixtures/l3-lsf-mono.mp3"), "rb").read()
    alone, rate = trevo.load(first)
    with pytest.warns(UserWarning, match="sample rate|rate"):
        samples, got_rate = trevo.load(first + second)
    assert got_rate == rate
    np.testing.assert_array_equal(samples, alone)
    with trevo.open(first + second) as reader:
        assert len(reader.read()) == len(alone)
        with pytest.raises(trevo.DecodeError) as caught:
            reader.read(1)
        assert caught.value.code < 0
    path = tmp_path / "two-rates.mp3"
    path.write_bytes(first + second)
    from trevo._scan import COLUMNS, scan_file

    row = dict(zip(COLUMNS, scan_file(str(path))))
    assert row["duration"] == len(alone) / rate
    assert "DecodeError" in row["error"]


def test_a_backward_seek_on_a_stream_that_cannot_seek():
    data = open(tree("tests/fixtures/l3-cbr.mp3"), "rb").read()

    class Stream(io.RawIOBase):
        def __init__(self):
            self._inner = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, buffer):
            return self._inner.readinto(buffer)

    with trevo.open(Stream()) as reader:
        reader.seek(20000)
        reader.read(100)
        with pytest.raises(io.UnsupportedOperation):
            reader.seek(0)
