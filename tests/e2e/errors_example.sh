#!/usr/bin/env bash
# examples/errors_example, which docs/library.md quotes, prints what its
# comments (and so the guide) say it prints.
# Usage: errors_example.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
diff -u - <("$bin/errors_example") <<'OUT'
1 /nonexistent/ostrel.db
/nonexistent/ostrel.db: cannot open: No such file or directory
rib.gz: damaged at offset 4096: the file ends inside a gzip member
refused: address bits set beyond the length
refused: a length that is not plain decimal digits without leading zeros
OUT
