#!/usr/bin/env bash
# A database replaced under a running stream (ostrel lookup on standard
# input, ostrel annotate), as a coprocess fed one line at a time: replaced by a rename of
# another build, the lines written after the change (once the look a second
# allows has come) are answered from the new file and those before from the
# old; a damaged replacement gives one warning naming the file and the
# answers go on from the old file, which is not tried again until SIGHUP
# asks; SIGHUP reloads at once (and does not end the run). With one worker
# and with several. Every wait is bounded, so the test never hangs.
#   reload.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"

printf '8.8.8.0\t24\t15169\n' > a.txt
printf '8.8.8.0\t24\t64500\n' > b.txt
printf '8.8.8.0\t24\t64501\n' > c.txt
for t in a b c; do
  "$bin/ostrel" build -o $t.db $t.txt 2>/dev/null || exit 1
done

python3 - "$bin/ostrel" "$src/tests/e2e/lib" <<'EOT'
import os, shutil, signal, subprocess, sys, time

ostrel = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from coprocess import finish, read_line  # noqa: E402

failures = []


def replace(name):
    """live.db replaced by a rename of name (as ostrel build and mv do)."""
    shutil.copyfile(name, "new.db")
    os.rename("new.db", "live.db")


def damaged():
    """live.db replaced by a rename of a file cut short."""
    data = open("c.db", "rb").read()
    open("new.db", "wb").write(data[: len(data) // 2])
    os.rename("new.db", "live.db")


def origin(answer):
    """The ORIGINS field of a lookup answer, or of an annotated line."""
    fields = (answer or "").rstrip("\n").split("\t")
    return fields[2] if len(fields) > 2 else "(%s)" % (answer or "no answer").rstrip("\n")


def scenario(command, threads):
    name = "%s --threads %d" % (" ".join(command), threads)
    shutil.copyfile("a.db", "live.db")
    # annotate's summary line is left out: stderr holds the warnings only.
    quiet = ["--quiet"] if command[0] == "annotate" else []
    proc = subprocess.Popen([ostrel, "-d", "live.db"] + command + ["--threads", str(threads)] + quiet,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def ask(why, want):
        proc.stdin.write(b"8.8.8.8\n")
        proc.stdin.flush()
        got = origin(read_line(proc.stdout))
        if got != want:
            failures.append("%s: %s: answered %s, not %s" % (name, why, got, want))

    try:
        ask("before any change", "15169")
        replace("b.db")
        time.sleep(1.2)  # the look at the file a second allows
        ask("after a rename of b.db", "64500")
        ask("b.db again", "64500")
        damaged()
        time.sleep(1.2)
        ask("after a damaged replacement", "64500")
        time.sleep(1.2)
        ask("the damaged file not tried again", "64500")
        # SIGHUP asks for a reload at once: the damaged file is tried again
        # (a second warning), then a good replacement is taken.
        proc.send_signal(signal.SIGHUP)
        ask("the damaged file tried again on SIGHUP", "64500")
        replace("a.db")
        proc.send_signal(signal.SIGHUP)
        ask("after a rename of a.db and SIGHUP", "15169")
    finally:
        ended = finish(proc)
    if ended is None:
        failures.append("%s: still running" % name)
        return
    rest, err, status = ended
    if status != 0 or rest:
        failures.append("%s: status %d, output after the end [%r]" % (name, status, rest))
    warnings = err.splitlines()
    if len(warnings) != 2 or any(not w.startswith("ostrel: warning: live.db: ") or "cut" not in w for w in warnings):
        failures.append("%s: stderr [%s]" % (name, err))


for command in (["lookup"], ["annotate", "-f", "1"]):
    for threads in (1, 4):
        scenario(command, threads)
for f in failures:
    print("FAIL: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
EOT
rc=$?
[ "$rc" -eq 0 ] && echo "reload: all end-to-end checks passed"
exit "$rc"
