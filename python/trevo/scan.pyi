# Type stubs of trevo.scan, the command line of the scanner (and, called,
# trevo.scan itself).
import os
from typing import Any, Optional, Sequence, Union

import pandas

def expand(patterns: Sequence[str]) -> list[str]: ...
def main(argv: Optional[Sequence[str]] = ...) -> int: ...
def __call__(
    paths: Union[str, os.PathLike[str], Sequence[Union[str, os.PathLike[str]]]],
    client: Any = ...,
    *,
    workers: Optional[int] = ...,
    progress: Optional[bool] = ...,
) -> pandas.DataFrame: ...
