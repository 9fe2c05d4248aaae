#!/usr/bin/env python3
"""Prints what the Python package ostrel answers to queries, in the lines of
"ostrel lookup" (QUERY, prefix, origins joined by "_", match kind; or QUERY
and "unrouted"), so that a script can compare an installed package with the
command. Fails unless ostrel is imported from PACKAGE_DIR, and unless
lookup() gives the smallest origin and prefix of each answer.

  python_answers.py PACKAGE_DIR DATABASE QUERY...
"""

import os
import sys

import ostrel

package_dir, database, queries = sys.argv[1], sys.argv[2], sys.argv[3:]
where = os.path.dirname(os.path.realpath(ostrel.__file__))
if where != os.path.realpath(package_dir):
    sys.exit(f"ostrel imported from {where}, not from {package_dir}")
if not ostrel.__version__:
    sys.exit("ostrel.__version__ is empty")
db = ostrel.Database(database)
for query in queries:
    match = db.lookup_all(query)
    if not match.origins:
        print(f"{query}\tunrouted")
        continue
    print(f"{query}\t{match.prefix}\t{'_'.join(map(str, match.origins))}\t{match.match}")
    if "/" not in query:  # an address
        asn, prefix = db.lookup(query)
        if (asn, prefix) != (min(match.origins), match.prefix):
            sys.exit(f"{query}: lookup() gives {(asn, prefix)}, lookup_all() {match}")
