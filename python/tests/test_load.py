"""trevo.load against the program's raw output: every kind of stream in
each sample type, with and without gapless trimming, mixed to mono, at full
accuracy, and cut by offset and duration."""
import numpy as np
import pytest

import trevo
from conftest import DTYPES, STREAMS, program_has_float, program_raw, tree



def assert_samples_equal(got, path, dtype, **options):
    if dtype == "float32" and not program_has_float():
        # A program without float output: its 32-bit samples (rounded to 24
        # bits, clipped to full scale) scaled to +-1.0 are within half a
        # 24-bit step of the floats, clipped alike.
        want = program_raw(path, "int32", channels=got.shape[1], **options).astype(np.float64) / 2.0**31
        assert got.shape == want.shape
        clipped = np.clip(got.astype(np.float64), -1.0, 1.0 - 2.0**-23)
        np.testing.assert_allclose(clipped, want, rtol=0, atol=2.0**-24 * 1.0001)
        return
    want = program_raw(path, dtype, channels=got.shape[1], **options)
    assert got.shape == want.shape
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("stream", STREAMS)
def test_load_equals_program_output(stream, dtype):
    path = tree(stream)
    samples, rate = trevo.load(path, dtype=dtype)
    assert samples.dtype == np.dtype(dtype)
    assert samples.ndim == 2 and samples.flags.c_contiguous
    with trevo.open(path) as reader:
        assert rate == reader.rate
        assert samples.shape[1] == reader.channels
    assert_samples_equal(samples, path, dtype)
    if dtype == "float32":
        assert np.all(np.isfinite(samples))


@pytest.mark.parametrize(
    "stream, options",
    [
        ("tests/fixtures/l3-vbr.mp3", {"gapless": False}),
        ("tests/fixtures/start-cbr.mp3", {"gapless": False}),
        ("tests/fixtures/l3-cbr.mp3", {"mono": True}),
        ("tests/fixtures/l2-stereo.mp2", {"mono": True}),
        ("tests/fixtures/filter-dual.mp3", {"mono": True}),
        ("tests/fixtures/l3-lsf-mono.mp3", {"mono": True}),
        ("tests/fixtures/l3-vbr.mp3", {"accuracy": "full"}),
        ("tests/fixtures/l2-joint-crc.mp2", {"accuracy": "full"}),
    ],
)
@pytest.mark.parametrize("dtype", DTYPES)
def test_options_equal_program_options(stream, options, dtype):
    path = tree(stream)
    samples, _ = trevo.load(path, dtype=dtype, **options)
    assert_samples_equal(samples, path, dtype, **options)
    if options.get("mono"):
        assert samples.shape[1] == 1


def test_gapless_trims_the_encoder_delay_and_padding():
    path = tree("tests/fixtures/l3-vbr.mp3")
    trimmed, _ = trevo.load(path, dtype="int16")
    whole, _ = trevo.load(path, dtype="int16", gapless=False)
    with trevo.open(path) as reader:
        delay = reader.info["encoder_delay"]
    assert delay > 0
    assert len(whole) > len(trimmed)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "offset, duration", [(0.0, None), (0.25, None), (0.5, 0.25), (0.0, 0.1), (1.0, 0.0), (10.0, None), (0.3, 99.0)]
)
def test_offset_and_duration_cut_to_the_sample(offset, duration, dtype):
    path = tree("tests/fixtures/start-vbr.mp3")
    whole, rate = trevo.load(path, dtype=dtype)
    part, part_rate = trevo.load(path, dtype=dtype, offset=offset, duration=duration)
    start = int(round(offset * rate))
    stop = None if duration is None else start + int(round(duration * rate))
    assert part_rate == rate
    np.testing.assert_array_equal(part, whole[start:stop])
    assert part.shape[1] == whole.shape[1]


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"dtype": "float64"}, ValueError),
        ({"dtype": "uint8"}, ValueError),
        ({"dtype": "nonsense"}, ValueError),
        ({"accuracy": "exact"}, ValueError),
        ({"offset": -1.0}, ValueError),
        ({"duration": -1.0}, ValueError),
    ],
)
def test_bad_options_are_refused(kwargs, error):
    with pytest.raises(error):
        trevo.load(tree("demo/sample.mp3"), **kwargs)


def test_numpy_dtypes_are_taken():
    path = tree("demo/sample.mp3")
    a, _ = trevo.load(path, dtype=np.int16)
    b, _ = trevo.load(path, dtype="int16")
    np.testing.assert_array_equal(a, b)
