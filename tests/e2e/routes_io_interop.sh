#!/usr/bin/env bash
# A program outside the library (examples/routes_io) writes prefix tables with
# Write(std::ostream&) and reads them with Read(std::istream&); an independent
# reader and writer of the byte layout (routes_layout.py, big-endian by hand)
# must agree with it both ways, for both value types.
# Usage: routes_io_interop.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
layout="python3 $2/tests/e2e/routes_layout.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for kind in u8 set; do
  $layout gen "$kind" 3000 42 > "$work/entries.$kind"

  # The program writes, the independent reader reads.
  "$bin/routes_io" write "$kind" "$work/lib.$kind.db" < "$work/entries.$kind"
  $layout decode "$kind" "$work/lib.$kind.db" > "$work/decoded.$kind"
  cmp "$work/entries.$kind" "$work/decoded.$kind"

  # The independent writer writes (scrambled order, repeated set elements),
  # the program reads.
  $layout encode "$kind" "$work/py.$kind.db" < "$work/entries.$kind"
  "$bin/routes_io" read "$kind" "$work/py.$kind.db" > "$work/read.$kind"
  cmp "$work/entries.$kind" "$work/read.$kind"

  # A file cut short is refused.
  head -c 1000 "$work/py.$kind.db" > "$work/cut.$kind.db"
  if "$bin/routes_io" read "$kind" "$work/cut.$kind.db" > /dev/null 2> "$work/err"; then
    echo "a cut file was read as a table" >&2
    exit 1
  fi
  grep -q "cannot read a table" "$work/err"
done
echo "routes_io and the independent layout codec agree"
