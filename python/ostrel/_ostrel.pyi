"""Type stubs of the extension ostrel._ostrel (re-exported by ostrel)."""

import datetime
import ipaddress
import os
from typing import Iterable, NamedTuple, overload

import numpy
import numpy.typing

__version__: str

class DatabaseError(ValueError):
    """The file is not an Ostrel database that can be answered from."""

class Match(NamedTuple):
    """The answer of Database.lookup_all()."""

    origins: tuple[int, ...]
    prefix: str | None
    match: str  # 'longest', 'exact', 'covering' or 'unrouted'
    # Not part of the tuple: the (state, reason) of each origin on a
    # database with VRPs, None without.
    @property
    def rpki(self) -> tuple[tuple[str, str | None], ...] | None: ...

class AsName(NamedTuple):
    """The names of an AS from Database.names()."""

    name: str | None
    organisation: str | None
    country: str | None

class Database:
    """An Ostrel database file opened for queries (see help(ostrel.Database))."""

    def __init__(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes], *, verify: bool = False) -> None: ...
    def lookup(
        self, address: str | int | ipaddress.IPv4Address | ipaddress.IPv6Address, /
    ) -> tuple[int | None, str | None]: ...
    @overload
    def lookup_many(
        self, addresses: numpy.typing.NDArray[numpy.uint32] | numpy.typing.NDArray[numpy.uint64], /
    ) -> numpy.typing.NDArray[numpy.int64]: ...
    @overload
    def lookup_many(self, addresses: Iterable[object], /) -> list[tuple[int | None, str | None] | None]: ...
    def lookup_arrays(
        self,
        addresses: numpy.typing.NDArray[numpy.uint32] | numpy.typing.NDArray[numpy.uint64] | numpy.typing.NDArray[numpy.bytes_],
        /,
    ) -> dict[str, numpy.typing.NDArray[numpy.generic]]: ...
    def lookup_all(self, query: str, /) -> Match: ...
    def more_specifics(self, prefix: str, /) -> list[tuple[str, tuple[int, ...]]]: ...
    def get_as_prefixes(self, asn: int | str, /) -> set[str] | None: ...
    def get_as_prefixes_effective(self, asn: int | str, /) -> list[str] | None: ...
    def get_as_size(self, asn: int | str, /) -> int: ...
    def get_as_size_v6(self, asn: int | str, /) -> int: ...
    def names(self, asn: int | str, /) -> AsName | None: ...
    def rpki(self, prefix: str, asn: int | str, /) -> tuple[str, str | None]: ...
    @property
    def has_names(self) -> bool: ...
    @property
    def has_vrps(self) -> bool: ...
    @property
    def date(self) -> datetime.date | None: ...
    @property
    def dates(self) -> list[datetime.date]: ...
    @property
    def path(self) -> str | bytes: ...
