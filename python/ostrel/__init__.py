"""Ostrel databases from Python: which AS originates an address, which
prefixes an AS announced, for IPv4 and IPv6.

    >>> import ostrel
    >>> db = ostrel.Database("ostrel.db")      # written by "ostrel build"
    >>> db.lookup("8.8.8.8")
    (15169, '8.8.8.0/24')

The calls of pyasn have the same shapes: a script switches by replacing
pyasn.pyasn(file) with ostrel.Database(file). See help(ostrel.Database).
"""

from ._ostrel import AsName, Database, DatabaseError, Match, __version__

__all__ = ["AsName", "Database", "DatabaseError", "Match", "__version__"]
