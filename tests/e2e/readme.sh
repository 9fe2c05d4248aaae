#!/usr/bin/env bash
# Every command of README.md's shell code blocks, and its Python block, runs
# on small generated inputs and succeeds; "tail -f" pipelines answer each
# line as it arrives (scripts/check-readme.py says which lines and how).
# Usage: readme.sh BIN_DIR SOURCE_DIR
set -euo pipefail
exec /usr/bin/python3 "$2/scripts/check-readme.py" "$1" "$2"
