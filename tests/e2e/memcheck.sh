#!/usr/bin/env bash
# mkostreldb and the catalogue's load on a small generated table under
# valgrind's memcheck: no memory errors, no leaks (scripts/memcheck.sh).
# Not run in builds with sanitizers, which check memory themselves.
#   memcheck.sh BIN_DIR SOURCE_DIR
set -u
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
if ! command -v valgrind >/dev/null; then
  echo "memcheck: FAIL: valgrind is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
bash "$src/scripts/memcheck.sh" "$bin"
