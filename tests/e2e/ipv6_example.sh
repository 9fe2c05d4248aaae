#!/usr/bin/env bash
# examples/ipv6_example, which the README quotes, prints what its comments
# (and so the README) say it prints.
# Usage: ipv6_example.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
diff -u - <("$bin/ipv6_example") <<'OUT'
refused: a zone ('%...') is not allowed
2001:db8::1:0:0:1
refused: address bits set beyond the length
1 2001:db8:ffff:ffff:ffff:ffff:ffff:ffff
2001:db8:8000::/33 2001:db8::/31
2001:db8::/32
2001:db8::/32 AS64500
2001:db8::/48 AS64501
::ffff:192.0.2.1
OUT
