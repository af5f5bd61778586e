"""MPEG audio (Layers I, II and III) decoded into NumPy arrays by trevo's
integer engine, with the ID3 tags, and whole collections scanned on Dask.

    >>> import trevo
    >>> samples, rate = trevo.load("song.mp3")              # float32, (frames, channels)
    >>> with trevo.open("song.mp3", dtype="int16") as r:    # a reader: seek, read, blocks
    ...     r.seek(44100)
    ...     second = r.read(44100)
    >>> trevo.tags("song.mp3")["TIT2"]
    ['A title']
    >>> table = trevo.scan(["a.mp3", "b.mp3"])              # a pandas.DataFrame, one row per file

A source is a path (``str`` or ``os.PathLike``), bytes in memory
(``bytes``, ``bytearray``, ``memoryview``) or a binary file object. Bad
input raises :class:`DecodeError`; a file that cannot be opened or read
raises the usual ``OSError`` (``FileNotFoundError``, ``PermissionError``,
...). The GIL is released while decoding, so threads decode in parallel.
"""

import os as _os
import warnings as _warnings

import numpy as _np

from . import _trevo
from ._trevo import DecodeError

__all__ = ["load", "open", "tags", "scan", "Reader", "DecodeError", "__version__"]

try:
    from importlib.metadata import version as _version

    __version__ = _version("trevo")
except Exception:  # not installed: run from a build tree
    __version__ = "0.2.0"

_DTYPES = {
    _np.dtype("float32"): _trevo.SAMPLE_F32,
    _np.dtype("int16"): _trevo.SAMPLE_S16,
    _np.dtype("int32"): _trevo.SAMPLE_S32,
}

_ACCURACIES = ("limited", "full")

def _source(source):
    """The kind of a source and the object the reader takes for it."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return "buffer", source
    if isinstance(source, (str, _os.PathLike)):
        path = _os.fspath(source)
        if isinstance(path, str):
            path = _os.fsencode(path)
        return "path", path
    if hasattr(source, "read"):
        return "file", source
    raise TypeError(
        "source must be a path, bytes-like object or binary file object, not %s" % type(source).__name__
    )


def _options(dtype, gapless, accuracy, mono):
    try:
        sample_format = _DTYPES[_np.dtype(dtype)]
    except (TypeError, KeyError):
        raise ValueError("dtype must be float32, int16 or int32, not %r" % (dtype,)) from None
    if accuracy not in _ACCURACIES:
        raise ValueError("accuracy must be 'limited' or 'full', not %r" % (accuracy,))
    flags = 0
    if accuracy == "full":
        flags |= _trevo.FULL_ACCURACY
    if not gapless:
        flags |= _trevo.NO_GAPLESS
    if mono:
        flags |= _trevo.MONO
    return sample_format, flags


class Reader:
    """A decoder over one source, made by :func:`open`.

    Attributes: ``rate`` (Hz), ``channels`` (of what ``read`` returns),
    ``length`` (samples per channel, or ``None`` where unknown), ``info``
    (a dict: ``layer``, ``mpeg_version``, ``bitrate`` in bit/s, ``vbr``,
    ``encoder_delay``, ``encoder_padding``, ``length_exact``). Reads give
    arrays of shape ``(frames, channels)`` in the reader's dtype. A reader
    is a context manager and closes its source at the end of the ``with``;
    it may be used from one thread at a time.
    """

    __slots__ = ("_reader", "_dtype")

    def __init__(self, source, *, dtype="float32", gapless=True, accuracy="limited", mono=False):
        sample_format, flags = _options(dtype, gapless, accuracy, mono)
        kind, obj = _source(source)
        self._dtype = _np.dtype(dtype)
        self._reader = _trevo.Reader(kind, obj, sample_format, flags)

    @property
    def rate(self):
        """Samples per second of what ``read`` returns."""
        return self._reader.rate

    @property
    def channels(self):
        """Channels of what ``read`` returns (1 with ``mono=True``)."""
        return self._reader.channels

    @property
    def length(self):
        """Samples per channel (after gapless trimming), or ``None`` where unknown.

        ``info["length_exact"]`` tells whether it comes from the encoder
        tag (exact) or from the file's size (an estimate).
        """
        return self._reader.length

    @property
    def info(self):
        """The stream's format: ``layer``, ``mpeg_version``, ``bitrate``, ``vbr``,
        ``encoder_delay``, ``encoder_padding`` and ``length_exact``."""
        return self._reader.info

    @property
    def dtype(self):
        """The NumPy dtype of the samples read."""
        return self._dtype

    @property
    def damaged_frames(self):
        """Frames found damaged so far (each concealed, its time kept)."""
        return self._reader.damaged_frames

    @property
    def closed(self):
        """Whether the reader has been closed."""
        return self._reader.closed

    def read(self, frames=-1):
        """Reads up to ``frames`` frames (all that are left when negative).

        Returns an array of shape ``(n, channels)``; ``n`` is less than
        ``frames`` only at the end, and 0 past it. An error after some
        frames (the source failing, a change of sample rate, which ends the
        stream) gives those frames, and the next read raises it.
        """
        return self._reader.read(int(frames))

    def seek(self, sample):
        """Moves to sample ``sample`` (per channel, from the first one kept);
        the next read starts exactly there. Past the end, reads give 0
        frames."""
        self._reader.seek(int(sample))

    def tell(self):
        """The sample the next read starts at."""
        return self._reader.tell()

    def _measure(self):
        """Decodes the rest without keeping it: ``(frames, peak, sum of squares,
        code)`` over all channels (a float32 reader only); code is 0, or the
        error code of a change of sample rate that ended the stream."""
        return self._reader.measure()

    def blocks(self, frames=65536):
        """Iterates over the rest of the stream in arrays of ``frames`` frames
        (the last one shorter)."""
        frames = int(frames)
        if frames <= 0:
            raise ValueError("frames must be positive")
        while True:
            block = self._reader.read(frames)
            if len(block) == 0:
                return
            yield block

    def __iter__(self):
        return self.blocks()

    def close(self):
        """Closes the reader and releases its source (a file object passed in
        is not closed)."""
        self._reader.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        if getattr(self, "_reader", None) is None or self.closed:
            return "<trevo.Reader closed>"
        return "<trevo.Reader %d Hz, %d channel%s, %s samples>" % (
            self.rate,
            self.channels,
            "" if self.channels == 1 else "s",
            "?" if self.length is None else self.length,
        )


def open(source, *, dtype="float32", gapless=True, accuracy="limited", mono=False):
    """Opens ``source`` for reading: a :class:`Reader`.

    ``dtype``: ``"float32"`` (samples within +-1.0), ``"int16"`` (rounded)
    or ``"int32"`` (24 significant bits over a zero low byte).
    ``gapless``: drop the encoder's delay and padding where the file's
    encoder tag gives them. ``accuracy``: ``"limited"`` or ``"full"`` (the
    synthesis at full precision, about an eighth slower). ``mono``: mix the
    channels into one.

    Raises :class:`DecodeError` when no MPEG audio is found, ``OSError``
    when the source cannot be read.
    """
    return Reader(source, dtype=dtype, gapless=gapless, accuracy=accuracy, mono=mono)


def load(source, *, dtype="float32", gapless=True, accuracy="limited", mono=False, offset=0.0, duration=None):
    """Decodes ``source`` whole: ``(samples, rate)``.

    ``samples`` is a ``(frames, channels)`` array of ``dtype`` (see
    :func:`open` for it and the other options). ``offset`` and
    ``duration`` (seconds, ``None`` for all that follows) cut the result,
    exactly to the sample (rounded to the nearest one), as a seek and a
    read would. A stream whose sample rate changes ends there, with a
    warning (the channel count is kept: a later mono part comes on both
    channels).
    """
    if offset < 0:
        raise ValueError("offset must not be negative")
    if duration is not None and duration < 0:
        raise ValueError("duration must not be negative")
    with Reader(source, dtype=dtype, gapless=gapless, accuracy=accuracy, mono=mono) as reader:
        rate = reader.rate
        if offset:
            reader.seek(int(round(offset * rate)))
        frames = -1 if duration is None else int(round(duration * rate))
        samples = reader.read(frames)
        if frames < 0 or len(samples) < frames:
            # A read that ended early on an error gave what came before it;
            # the error comes with the next read.
            try:
                reader.read(1)
            except DecodeError as e:
                if e.code != _trevo.E_FORMAT_CHANGED:
                    raise
                _warnings.warn("%s: the samples before the change are given" % e, stacklevel=2)
        return samples, rate


def tags(source):
    """The ID3v1 and ID3v2 tags of ``source``, merged as a file's tags are.

    A dict from frame id to a list of values: the text frames (``TIT2``,
    ``TPE1``, ``TALB``, ..., ``TCON`` with genre numbers as names) as
    ``str``; ``TXXX`` and ``WXXX`` under ``"TXXX:DESCRIPTION"``; ``COMM``
    and ``USLT`` as their text; URL frames as ``str``; ``APIC`` as dicts of
    ``mime``, ``type`` (the picture type number), ``description`` and
    ``data`` (``bytes``). An ID3v1 tag's fields appear as the frames they
    stand for. A source without tags gives an empty dict. A file object is
    read whole.
    """
    kind, obj = _source(source)
    if kind == "path":
        return _trevo.tags_of_path(obj)
    if kind == "file":
        obj = obj.read()
        if not isinstance(obj, (bytes, bytearray, memoryview)):
            raise TypeError("the file object must be opened in binary mode")
    return _trevo.tags_of_buffer(obj)


def scan(paths, client=None, *, workers=None, progress=None):
    """Decodes every file of ``paths`` and returns one row per file, in the
    order of ``paths``, as a ``pandas.DataFrame``.

    Columns: ``path``, ``duration`` (seconds, as :func:`load` gives),
    ``rate``, ``channels``, ``layer``, ``bitrate`` (bit/s), ``peak_dbfs``,
    ``rms_dbfs`` (over all channels), ``damaged_frames``, ``title``,
    ``artist`` and ``error`` (empty, or why the file failed; the others go
    on).

    The files are decoded on a Dask cluster, each read by the worker that
    decodes it: ``client`` is a ``distributed.Client`` or the address of
    a running scheduler (``"tcp://host:8786"``); without one a
    ``LocalCluster`` of ``workers`` processes (default: one per processor)
    is started for the call. ``workers=0`` decodes in this process
    without Dask; the table is the same. ``progress`` shows Dask's progress
    bar (default: when standard error is a terminal).
    """
    from ._scan import scan as _scan

    return _scan(paths, client=client, workers=workers, progress=progress)
