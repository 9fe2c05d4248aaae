#!/usr/bin/env bash
# A database changed under a running "ostrel lookup" stream: truncated (its
# mapping then faults), or written into in place as cp does. The command
# ends with one line and status 2, never a bus error and never a quiet mix
# of two files; replaced by rename (mv, ostrel build), the stream goes on,
# status 0, answering from the file it opened until its look at the file
# (at most once a second) finds the new one, and from the new one after: one
# switch, at a block boundary (e2e/reload.sh shows it line by line).
#   changed_db.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"

python3 "$src/scripts/gen-pfx2as.py" --records 4000 --seed 7 a.gz || exit 1
python3 "$src/scripts/gen-pfx2as.py" --records 5000 --seed 8 b.gz || exit 1
"$bin/ostrel" build -o a.db a.gz 2>/dev/null || exit 1
"$bin/ostrel" build -o b.db b.gz 2>/dev/null || exit 1

python3 - "$bin/ostrel" <<'EOT'
import gzip, os, shutil, subprocess, sys, threading, time

ostrel = sys.argv[1]
message = ("ostrel: the database file changed or shrank while in use: replace it with 'mv' or "
           "'ostrel build', never by writing into it\n")
# Addresses spread over the whole table, so that the lookups after a change
# read pages all over the file.
with gzip.open("a.gz", "rt") as f:
    addresses = [line.split()[0] for i, line in enumerate(f) if i % 17 == 0]
failures = []


def run(name, change, expect_message, pause=False, keep_open=False):
    """Starts a lookup stream on live.db (a copy of a.db), has it answer a
    first query, changes the file, then sends the rest of the queries and
    ends its input (or, with keep_open, leaves it open: the command must then
    end on its own). pause waits more than the second between two looks at
    the file before the rest is sent."""
    shutil.copyfile("a.db", "live.db")
    proc = subprocess.Popen([ostrel, "-d", "live.db", "lookup"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # A guard against hanging, not a measure of time.
    guard = threading.Timer(120, proc.kill)
    guard.start()
    try:
        proc.stdin.write(addresses[0] + "\n")
        proc.stdin.flush()
        first = proc.stdout.readline()
        change()
        if pause:
            time.sleep(1.2)
        try:
            proc.stdin.write("".join(a + "\n" for a in addresses[1:]))
            proc.stdin.flush()
            if not keep_open:
                proc.stdin.close()
        except BrokenPipeError:
            pass  # the command has ended already
        out = proc.stdout.read()  # to its end: the command has closed it
        err = proc.stderr.read()
        status = proc.wait()
    finally:
        guard.cancel()
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
    if status == -9:
        failures.append("%s: still running after 120 seconds" % name)
        return
    if not first.startswith(addresses[0] + "\t"):
        failures.append("%s: first answer [%s]" % (name, first))
    if expect_message:
        if status != 2 or err != message:
            failures.append("%s: status %d, stderr [%s]" % (name, status, err))
        return
    answers = out.splitlines()
    if status != 0 or err or len(answers) != len(addresses) - 1:
        failures.append("%s: status %d, %d answers, stderr [%s]" % (name, status, len(answers), err))
    # Answered from the file that was opened (as a.db answers) up to a
    # switch to the new one (as b.db answers), after the pause at once.
    olds, news = [
        subprocess.run([ostrel, "-d", db, "lookup"] + addresses[1:], capture_output=True, text=True).stdout.splitlines()
        for db in ("a.db", "b.db")]
    switches = [0] if pause else range(len(answers) + 1)
    if not any(answers == olds[:k] + news[k:] for k in switches):
        failures.append("%s: the answers are not a.db's up to one switch to b.db's" % name)


def truncate():
    os.truncate("live.db", 8192)


def cp_over():
    # What "cp b.db live.db" does: the same file, truncated and written.
    with open("b.db", "rb") as src, open("live.db", "r+b") as dst:
        dst.truncate(0)
        shutil.copyfileobj(src, dst)


def cp_same_size():
    # Written into with bytes of the same length, a second later in time.
    data = open("a.db", "rb").read()
    with open("live.db", "r+b") as dst:
        dst.write(data)
    st = os.stat("live.db")
    os.utime("live.db", ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))


def mv_over():
    shutil.copyfile("b.db", "new.db")
    os.rename("new.db", "live.db")


def rebuild():
    subprocess.run([ostrel, "build", "-o", "live.db", "b.gz"], check=True, capture_output=True)


run("truncated", truncate, True)
run("written into, as cp does", cp_over, True)
run("written into with the same length", cp_same_size, True)
run("written into, found while the input stays open", cp_over, True, pause=True, keep_open=True)
run("truncated, found while the input stays open", truncate, True, pause=True, keep_open=True)
run("replaced with mv", mv_over, False)
run("replaced by ostrel build", rebuild, False)
run("replaced with mv, with time for a look", mv_over, False, pause=True)

for f in failures:
    print("FAIL: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
EOT
rc=$?
[ "$rc" -eq 0 ] && echo "changed_db: all end-to-end checks passed"
exit "$rc"
