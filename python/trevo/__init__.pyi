# Type stubs of the trevo package.
import os
from typing import IO, Any, Iterator, Literal, Optional, Sequence, Tuple, TypedDict, Union

import numpy
import numpy.typing
import pandas

__version__: str

Source = Union[str, os.PathLike[str], os.PathLike[bytes], bytes, bytearray, memoryview, IO[bytes]]
DType = Union[Literal["float32", "int16", "int32"], numpy.typing.DTypeLike]
Accuracy = Literal["limited", "full"]

class DecodeError(ValueError):
    """The input is not MPEG audio that can be decoded (the engine's message)."""

    code: int

class Info(TypedDict):
    layer: int
    mpeg_version: int
    bitrate: int
    vbr: bool
    encoder_delay: int
    encoder_padding: int
    length_exact: bool

class Picture(TypedDict):
    mime: str
    type: int
    description: str
    data: bytes

class Reader:
    """A decoder over one source, made by open(); a context manager."""

    def __init__(
        self, source: Source, *, dtype: DType = ..., gapless: bool = ..., accuracy: Accuracy = ..., mono: bool = ...
    ) -> None: ...
    @property
    def rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def length(self) -> Optional[int]: ...
    @property
    def info(self) -> Info: ...
    @property
    def dtype(self) -> numpy.dtype[Any]: ...
    @property
    def damaged_frames(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    def read(self, frames: int = ...) -> numpy.ndarray[Any, numpy.dtype[Any]]: ...
    def seek(self, sample: int) -> None: ...
    def tell(self) -> int: ...
    def blocks(self, frames: int = ...) -> Iterator[numpy.ndarray[Any, numpy.dtype[Any]]]: ...
    def __iter__(self) -> Iterator[numpy.ndarray[Any, numpy.dtype[Any]]]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Reader": ...
    def __exit__(self, *exc: object) -> Literal[False]: ...

def open(
    source: Source, *, dtype: DType = ..., gapless: bool = ..., accuracy: Accuracy = ..., mono: bool = ...
) -> Reader:
    """Opens source for reading."""

def load(
    source: Source,
    *,
    dtype: DType = ...,
    gapless: bool = ...,
    accuracy: Accuracy = ...,
    mono: bool = ...,
    offset: float = ...,
    duration: Optional[float] = ...,
) -> Tuple[numpy.ndarray[Any, numpy.dtype[Any]], int]:
    """Decodes source whole: (samples as (frames, channels), rate)."""

def tags(source: Source) -> dict[str, list[Union[str, Picture]]]:
    """The ID3v1/ID3v2 frames of source: frame id to list of values."""

def scan(
    paths: Union[str, os.PathLike[str], Sequence[Union[str, os.PathLike[str]]]],
    client: Any = ...,
    *,
    workers: Optional[int] = ...,
    progress: Optional[bool] = ...,
) -> pandas.DataFrame:
    """One row per file (format, level, damaged frames, title, artist, error), in the order of paths."""
