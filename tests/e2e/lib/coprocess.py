"""Reading a coprocess's answers with bounded waits, for the end-to-end
scripts that feed a command line by line (reload.sh, annotate.sh)."""
import os
import select
import subprocess
import time

# A guard against hanging, not a measure of time.
TIMEOUT = 60


def read_line(stream, timeout=TIMEOUT):
    """The next line of stream (a pipe), or None when none is complete
    within timeout seconds or the stream ends first."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = stream.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        byte = os.read(fd, 1)
        if not byte:
            return None
        line += byte
    return line.decode()


def finish(proc, timeout=TIMEOUT):
    """Ends the input of proc (a Popen with pipes) and waits for it: the rest
    of its output, its standard error and its status, or None when it has not
    ended within timeout seconds; it is killed if still running."""
    try:
        proc.stdin.close()
        rest = proc.stdout.read()
        err = proc.stderr.read().decode()
        return rest, err, proc.wait(timeout=timeout)
    except (subprocess.TimeoutExpired, BrokenPipeError):
        return None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
