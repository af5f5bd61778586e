# Type stubs of the compiled part of trevo (trevo/__init__.py is its
# interface).
from typing import Any, Optional

import numpy

class DecodeError(ValueError):
    code: int

SAMPLE_S16: int
SAMPLE_S32: int
SAMPLE_F32: int
FULL_ACCURACY: int
NO_GAPLESS: int
MONO: int
E_FORMAT_CHANGED: int

class Reader:
    def __init__(self, kind: str, source: Any, sample_format: int, flags: int) -> None: ...
    rate: int
    channels: int
    length: Optional[int]
    info: dict[str, Any]
    closed: bool
    damaged_frames: int
    def read(self, frames: int = ...) -> numpy.ndarray[Any, numpy.dtype[Any]]: ...
    def seek(self, sample: int) -> None: ...
    def tell(self) -> int: ...
    def measure(self) -> tuple[int, float, float, int]: ...
    def close(self) -> None: ...

def tags_of_path(path: bytes) -> dict[str, list[Any]]: ...
def tags_of_buffer(data: Any) -> dict[str, list[Any]]: ...
