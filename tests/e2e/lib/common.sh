# The opening the end-to-end scripts share, sourced first by a script that
# ctest runs as `bash SCRIPT BIN_DIR SOURCE_DIR`: bin and src as absolute
# paths, a scratch directory $work as the current directory (removed on
# exit), and fail MESSAGE, which reports a failure and counts it in
# $failures for the script's exit status.
set -u
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
