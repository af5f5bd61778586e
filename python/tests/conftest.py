"""Shared helpers of the package's tests: where the tree and the built
program are, the fixtures, and the program's own raw output to compare
with. CTest sets TREVO_SOURCE_DIR, TREVO_BINARY and PYTHONPATH (the built
package); run by hand, the defaults are this tree and its build/."""
import os
import subprocess

import numpy as np
import pytest

SOURCE_DIR = os.environ.get("TREVO_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(__file__)))
TREVO = os.environ.get("TREVO_BINARY") or os.path.join(SOURCE_DIR, "build", "trevo")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")

# Streams of every kind the engine decodes: Layer I, II and III, CBR, VBR,
# free format, CRC, mono, dual channel, LSF, 8000 Hz, with and without
# encoder tags.
STREAMS = [
    "tests/vectors/l1-fl1.bit",
    "tests/vectors/l2-fl10.bit",
    "tests/vectors/M2L3_noise.bit",
    "tests/fixtures/l2-stereo.mp2",
    "tests/fixtures/l2-joint-crc.mp2",
    "tests/fixtures/l3-cbr.mp3",
    "tests/fixtures/l3-vbr.mp3",
    "tests/fixtures/l3-lsf-mono.mp3",
    "tests/fixtures/l3-free640.mp3",
    "tests/fixtures/l3-crc.mp3",
    "tests/fixtures/filter-dual.mp3",
    "tests/fixtures/tone8k.mp3",
    "tests/fixtures/start-vbr.mp3",
    "demo/sample.mp3",
]

DTYPES = ["float32", "int16", "int32"]


def tree(path):
    """A path in the source tree; the test fails if the file is not there."""
    full = os.path.join(SOURCE_DIR, path)
    assert os.path.exists(full), "test data missing: " + full
    return full


def _help():
    if not hasattr(_help, "text"):
        _help.text = subprocess.run([TREVO, "--help"], capture_output=True, text=True).stdout
    return _help.text


def program_raw(path, dtype, gapless=True, mono=False, accuracy="limited", channels=None):
    """What `trevo -o raw:-` writes for the reader's settings, as a
    (frames, channels) array of dtype."""
    assert os.path.exists(TREVO), "the program is not built: " + TREVO
    args = [TREVO, "-q", "-o", "raw:-"]
    if dtype == "int16":
        args += ["-b", "16", "-d"]
    elif dtype == "int32":
        args += ["-b", "32", "-d"]
    elif dtype == "float32":
        args += ["--float"]
    if gapless:
        args += ["--gapless"]
    elif "--no-gapless" in _help():
        args += ["--no-gapless"]
    if mono:
        args += ["-m"]
    if accuracy != "limited":
        args += ["--accuracy=" + accuracy]
    args.append(path)
    out = subprocess.run(args, capture_output=True, check=True).stdout
    samples = np.frombuffer(out, dtype=np.dtype(dtype))
    return samples.reshape(-1, channels) if channels else samples


def program_has_float():
    return "--float" in _help()


@pytest.fixture(scope="session")
def trevo_module():
    import trevo

    return trevo
