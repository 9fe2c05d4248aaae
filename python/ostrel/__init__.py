"""Ostrel databases from Python: which AS originates an address, which
prefixes an AS announced, for IPv4 and IPv6.

    >>> import ostrel
    >>> db = ostrel.Database("ostrel.db")      # written by "ostrel build"
    >>> db.lookup("8.8.8.8")
    (15169, '8.8.8.0/24')

The calls of pyasn have the same shapes: a script switches by replacing
pyasn.pyasn(file) with ostrel.Database(file). See help(ostrel.Database).

A Database keeps its file memory-mapped while it lives. Replace a database
with "mv" or "ostrel build" (a new file renamed over the old one), never by
writing into it ("cp new.db ostrel.db", truncation): after a rename an open
Database answers from the old file, whole, until the path is opened again;
a file written into under it gives answers from a mix of both files, and one
truncated under it makes a query touch pages that are gone, which ends the
process with SIGBUS. The module installs no signal handler.
"""

from ._ostrel import AsName, Database, DatabaseError, Match, __version__

__all__ = ["AsName", "Database", "DatabaseError", "Match", "__version__"]
