#!/usr/bin/env bash
# ostrel annotate as a log is annotated: lines written slowly by a writer
# (a coprocess) each get their answer before the next line is written, also
# through a line-buffered filter (stdbuf -oL) before and after it; the exit
# statuses and the summary line on standard error; FILE arguments, a file
# that cannot be opened, --quiet; the database written into under the run.
# Every wait is bounded.
#   annotate.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"

printf '8.8.8.0\t24\t15169\n10.0.0.0\t8\t64496_64497\n2001:db8::\t32\t64500\n' > t.txt
"$bin/ostrel" build -o t.db t.txt 2>/dev/null || exit 1

# Files and standard input, the summary, the exit status.
printf '8.8.8.8 GET /\n11.0.0.1 x\nno address\n' > a.log
printf '[2001:db8::1]:443 y\r\n' > b.log
out=$(printf '10.1.2.3,\n' | "$bin/ostrel" -d t.db annotate a.log - b.log 2>err); rc=$?
want=$(printf '8.8.8.8 GET /\t8.8.8.0/24\t15169\n11.0.0.1 x\t-\t-\nno address\t-\t-\n10.1.2.3,\t10.0.0.0/8\t64496_64497\n[2001:db8::1]:443 y\t2001:db8::/32\t64500')
[ "$rc" -eq 0 ] || fail "files and standard input: status $rc"
[ "$out" = "$want" ] || fail "files and standard input: [$out]"
[ "$(cat err)" = "ostrel: annotate: 5 lines, 3 answered, 1 unrouted, 1 without an address" ] || fail "summary [$(cat err)]"
out=$("$bin/ostrel" -d t.db annotate --quiet a.log 2>err); rc=$?
[ "$rc" -eq 0 ] && [ ! -s err ] || fail "--quiet: status $rc, stderr [$(cat err)]"
# A file that cannot be opened: said, the others still annotated, status 2.
out=$("$bin/ostrel" -d t.db annotate none.log a.log 2>err); rc=$?
[ "$rc" -eq 2 ] || fail "a missing file: status $rc"
[ "$(echo "$out" | wc -l)" -eq 3 ] || fail "a missing file: the other file not annotated [$out]"
grep -q "^ostrel: annotate: none.log: cannot open: No such file or directory$" err || fail "a missing file: [$(cat err)]"
grep -q "^ostrel: annotate: 3 lines" err || fail "a missing file: no summary [$(cat err)]"
# A directory: a read error, status 2.
"$bin/ostrel" -d t.db annotate . >/dev/null 2>err; rc=$?
[ "$rc" -eq 2 ] && grep -q "^ostrel: annotate: .: cannot read: Is a directory$" err || fail "a directory: status $rc [$(cat err)]"
# Usage faults and a missing database: status 2, nothing annotated.
for args in "-f 0" "-f x" "--delimiter ab" "--threads 0"; do
  # shellcheck disable=SC2086
  out=$(echo 8.8.8.8 | "$bin/ostrel" -d t.db annotate $args 2>err); rc=$?
  [ "$rc" -eq 2 ] && [ -z "$out" ] && [ -s err ] || fail "annotate $args: status $rc, [$out] [$(cat err)]"
done
out=$(echo 8.8.8.8 | "$bin/ostrel" -d none.db annotate 2>err); rc=$?
[ "$rc" -eq 2 ] && [ -z "$out" ] && grep -q "none.db" err || fail "no database: status $rc [$(cat err)]"
# A reader that leaves: no message, status 2.
yes 8.8.8.8 | head -n 300000 > many.log
"$bin/ostrel" -d t.db annotate --quiet many.log 2>err | head -n 1 >/dev/null
rc=${PIPESTATUS[0]}
[ "$rc" -eq 2 ] && [ ! -s err ] || fail "a reader that leaves: status $rc [$(cat err)]"

# A slow writer: each answer before the next line is written.
python3 - "$bin/ostrel" "$src/tests/e2e/lib" <<'EOT'
import shutil, subprocess, sys, time

ostrel = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from coprocess import finish, read_line  # noqa: E402

failures = []


lines = ["8.8.8.8 - - \"GET /\" 200\n", "x [2001:db8::9]:80\n", "nothing\n", "10.9.9.9:22 ok\n"]
# The answers with -f 1, and with the first address token (--field auto).
field1 = ["8.8.8.8 - - \"GET /\" 200\t8.8.8.0/24\t15169\n", "x [2001:db8::9]:80\t-\t-\n", "nothing\t-\t-\n",
          "10.9.9.9:22 ok\t10.0.0.0/8\t64496_64497\n"]
auto = field1[:1] + ["x [2001:db8::9]:80\t2001:db8::/32\t64500\n"] + field1[2:]
pipelines = [
    ("ostrel annotate -f 1", [ostrel, "-d", "t.db", "annotate", "-f", "1"], field1),
    ("ostrel annotate --threads 3", [ostrel, "-d", "t.db", "annotate", "--threads", "3"], auto),
    ("a filter through stdbuf -oL before it",
     ["sh", "-c", "stdbuf -oL grep -v '^#' | \"$0\" -d t.db annotate -f 1", ostrel], field1),
    ("a filter through stdbuf -oL after it", ["sh", "-c", "\"$0\" -d t.db annotate | stdbuf -oL cat", ostrel], auto),
]
for name, command, want_lines in pipelines:
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for line, want in zip(lines, want_lines):
            proc.stdin.write(line.encode())
            proc.stdin.flush()
            got = read_line(proc.stdout)
            if got != want:
                failures.append("%s: after [%s] came [%s], not [%s]" % (name, line.strip(), got, want.strip()))
                break
            time.sleep(0.05)  # the writer is slow: the next line comes later
    finally:
        ended = finish(proc)
    if ended is None:
        failures.append("%s: still running" % name)
        continue
    rest, err, status = ended
    if status != 0 or rest or not err.startswith("ostrel: annotate: 4 lines, "):
        failures.append("%s: status %d, rest [%r], stderr [%s]" % (name, status, rest, err))
# The database written into in place under the run: the one line of
# lookup's and status 2.
shutil.copyfile("t.db", "live.db")
proc = subprocess.Popen([ostrel, "-d", "live.db", "annotate", "-f", "1"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
try:
    proc.stdin.write(b"8.8.8.8\n")
    proc.stdin.flush()
    first = read_line(proc.stdout)
    with open("live.db", "ab") as f:
        f.write(b"\0" * 64)
    time.sleep(1.2)  # the look at the file a second allows
    proc.stdin.write(b"8.8.8.8\n")
    proc.stdin.flush()
except BrokenPipeError:
    pass
finally:
    ended = finish(proc)
message = ("ostrel: the database file changed or shrank while in use: replace it with 'mv' or "
           "'ostrel build', never by writing into it\n")
if first != "8.8.8.8\t8.8.8.0/24\t15169\n" or ended is None or ended[2] != 2 or ended[1] != message:
    failures.append("written into in place: first [%s], end %r" % (first, ended))
for f in failures:
    print("FAIL: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
EOT
[ $? -eq 0 ] || failures=$((failures + 1))

[ "$failures" -eq 0 ] && echo "annotate: all end-to-end checks passed"
[ "$failures" -eq 0 ]
