#!/usr/bin/env bash
# A database replaced under a running stream (ostrel lookup on standard
# input), as a coprocess fed one line at a time: replaced by a rename of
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

python3 - "$bin/ostrel" <<'EOT'
import os, select, shutil, signal, subprocess, sys, time

ostrel = sys.argv[1]
failures = []
TIMEOUT = 60  # a guard against hanging, not a measure of time


def read_line(proc):
    """The next line of proc's output, or None after TIMEOUT seconds."""
    deadline = time.monotonic() + TIMEOUT
    line = b""
    fd = proc.stdout.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        byte = os.read(fd, 1)
        if not byte:
            return None
        line += byte
    return line.decode()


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
    """The ORIGINS field of a lookup answer."""
    fields = (answer or "").rstrip("\n").split("\t")
    return fields[2] if len(fields) > 2 else "(%s)" % (answer or "no answer").rstrip("\n")


def scenario(threads):
    name = "--threads %d" % threads
    shutil.copyfile("a.db", "live.db")
    proc = subprocess.Popen([ostrel, "-d", "live.db", "lookup", "--threads", str(threads)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def ask(why, want):
        proc.stdin.write(b"8.8.8.8\n")
        proc.stdin.flush()
        got = origin(read_line(proc))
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
        proc.stdin.close()
        rest = proc.stdout.read()
        err = proc.stderr.read().decode()
        status = proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        failures.append("%s: still running" % name)
        return
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if status != 0 or rest:
        failures.append("%s: status %d, output after the end [%r]" % (name, status, rest))
    warnings = err.splitlines()
    if len(warnings) != 2 or any(not w.startswith("ostrel: warning: live.db: ") or "cut" not in w for w in warnings):
        failures.append("%s: stderr [%s]" % (name, err))


for threads in (1, 4):
    scenario(threads)
for f in failures:
    print("FAIL: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
EOT
rc=$?
[ "$rc" -eq 0 ] && echo "reload: all end-to-end checks passed"
exit "$rc"
