#!/usr/bin/env python3
"""Runs every command of README.md's shell code blocks, and its Python
block, in a temporary folder that holds small generated inputs under the
names the README gives them, with the built ostrel and mkostreldb first on
PATH. A command fails the run when it exits with a status other than 0 or
writes anything to standard error but the summary line of a build or of
annotate.

Which lines run:
  - the code blocks marked sh, bash, shell or console, and any block with
    "$ " prompts: in a prompted block the lines after a prompt, in another
    every line that is not blank or a "#" comment; a line ending in "\\"
    goes on with the next one; the "# " lines with a tab right after a
    command are its output, which it must write;
  - a block right after the line "<!-- readme-test: skip: REASON -->" does
    not run: its commands install packages or build the project, which a
    test must not do. Each of its lines is named as skipped, with the reason;
  - a command with "tail -f FILE" runs as a stream: the test writes FILE's
    lines into the pipeline one by one in place of tail -f, and before
    writing the next line waits (at most STREAM_WAIT seconds) until the
    answers of the lines written so far have come out; how many answers that
    is, the same pipeline over the first lines of FILE tells;
  - the python block runs with the built package on PYTHONPATH: a line with
    "# → TEXT" is evaluated and its repr must be TEXT.

Usage: check-readme.py BIN_DIR SOURCE_DIR
"""
import bz2
import gzip
import ipaddress
import json
import os
import pathlib
import re
import selectors
import subprocess
import sys
import tempfile
import time

SKIP = re.compile(r"^<!-- readme-test: skip: (.*?) -->$")
SHELL = {"sh", "bash", "shell", "console"}
STREAM_WAIT = 30  # seconds: a bound on a wait for an answer, never a measure
RUN_WAIT = 120

# The routes the README's examples ask about; the generated tables get these
# and nothing that overlaps them, so that the answers are the README's.
KNOWN_V4 = [("8.8.8.0/24", "15169"), ("193.0.0.0/21", "3333"), ("193.0.10.0/23", "3333"),
            ("193.0.12.0/23", "3333")]
KNOWN_V6 = [("2001:4860::/32", "15169"), ("2001:67c:2e8::/48", "3333")]
UNROUTED = ["203.0.113.0/24"]
ACCESS_LOG = [
    '8.8.8.8 - - [04/Jan/2027:10:00:00 +0000] "GET / HTTP/1.1" 200 512',
    '193.0.0.1 - - [04/Jan/2027:10:00:01 +0000] "POST /form HTTP/1.1" 303 0',
    '2001:4860::1 - - [04/Jan/2027:10:00:02 +0000] "GET /a HTTP/1.1" 200 1024',
    '203.0.113.9 - - [04/Jan/2027:10:00:03 +0000] "GET /b HTTP/1.1" 404 128',
    '2001:67c:2e8::53 - - [04/Jan/2027:10:00:04 +0000] "GET /c HTTP/1.1" 200 64',
]
NAMES = {"15169": "GOOGLE - Google LLC, US", "3333": "RIPE-NCC-AS - Reseaux IP Europeens Network Coordination Centre, NL"}


def code_blocks(text):
    """(language, body, skip reason or None) of every ``` block."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        start = re.match(r"^```(\w*)\s*$", lines[i])
        if not start:
            i += 1
            continue
        before = next((lines[k] for k in range(i - 1, -1, -1) if lines[k].strip()), "")
        skip = SKIP.match(before.strip())
        end = next(k for k in range(i + 1, len(lines)) if lines[k].startswith("```"))
        yield start.group(1), lines[i + 1:end], skip.group(1) if skip else None
        i = end + 1


def shell_commands(body):
    """(command, shown) of a block: shown is the output the block shows for
    the command, the "# " comment lines with a tab right after it."""
    prompted = any(line.startswith("$ ") for line in body)
    commands, open_line = [], False
    for line in body:
        if open_line:
            commands[-1][0] += " " + line.strip()
        elif prompted:
            if not line.startswith("$ "):
                continue
            commands.append([line[2:], []])
        elif line.startswith("# ") and "\t" in line and commands:
            commands[-1][1].append(line[2:])
            continue
        elif line.strip() and not line.lstrip().startswith("#"):
            commands.append([line, []])
        else:
            continue
        open_line = commands[-1][0].endswith("\\")
        if open_line:
            commands[-1][0] = commands[-1][0][:-1].rstrip()
    return commands


def overlaps(prefix, others):
    net = ipaddress.ip_network(prefix)
    return any(net.version == o.version and net.overlaps(o) for o in others)


def table(src, path, family, known):
    """A table of gen-pfx2as.py with the known routes in place of any that
    overlap them or carry their ASes."""
    raw = path.with_suffix(".generated.gz")
    subprocess.run([sys.executable, str(src / "scripts/gen-pfx2as.py"), "--records", "2000" if family == 4 else "600",
                    "--seed", "11", "--family", str(family), str(raw)], check=True)
    keep = [ipaddress.ip_network(p) for p, _ in known] + [ipaddress.ip_network(p) for p in UNROUTED]
    ases = {a for _, a in known}
    lines = []
    for line in gzip.open(raw, "rt"):
        network, length, origins = line.split()
        if overlaps(f"{network}/{length}", keep) or ases & set(re.split(r"[_,]", origins)):
            continue
        lines.append(line)
    lines += [f"{p.split('/')[0]}\t{p.split('/')[1]}\t{a}\n" for p, a in known]
    with gzip.open(path, "wt") as out:
        out.writelines(lines)
    raw.unlink()


def fixtures(src, folder):
    v4 = folder / "routeviews-rv2-20151101-1200.pfx2as.gz"
    v6 = folder / "routeviews-rv6-20151101-1200.pfx2as.gz"
    table(src, v4, 4, KNOWN_V4)
    table(src, v6, 6, KNOWN_V6)
    # The same IPv4 table a year before, when another AS announced 8.8.8.0/24:
    # the two dates of the history example.
    with gzip.open(v4, "rt") as now, gzip.open(folder / "routeviews-rv2-20141101-1200.pfx2as.gz", "wt") as before:
        before.writelines("8.8.8.0\t24\t3356\n" if line.startswith("8.8.8.0\t24\t") else line for line in now)
    (folder / "access.log").write_text("".join(line + "\n" for line in ACCESS_LOG))
    with gzip.open(folder / "asnames.json.gz", "wt") as out:
        json.dump(NAMES, out)
    # VRPs over both tables, and some of the README's routes: AS15169's
    # valid, one of AS3333's invalid.
    subprocess.run([sys.executable, str(src / "scripts/gen-vrps.py"), "--seed", "11", str(folder / "vrps.json"),
                    str(v4), str(v6)], check=True, capture_output=True)
    vrps = json.loads((folder / "vrps.json").read_text())
    vrps["roas"] = [r for r in vrps["roas"] if not overlaps(r["prefix"], [ipaddress.ip_network(p) for p, _ in KNOWN_V4 + KNOWN_V6])]
    vrps["roas"] += [{"prefix": "8.8.8.0/24", "maxLength": 24, "asn": 15169, "ta": "arin"},
                     {"prefix": "2001:4860::/32", "maxLength": 48, "asn": 15169, "ta": "arin"},
                     {"prefix": "193.0.10.0/23", "maxLength": 23, "asn": 64496, "ta": "ripe"}]
    (folder / "vrps.json").write_text(json.dumps(vrps))
    # An MRT TABLE_DUMP_V2 dump, as a route collector writes it (bzip2).
    mrt = (src / "fuzz/corpus/MrtTableDumpFuzz/v2.mrt").read_bytes()
    (folder / "rib.20151101.0600.bz2").write_bytes(bz2.compress(mrt))


def stray_stderr(text):
    """The lines of standard error that are not the summary of a build or of
    annotate."""
    return [line for line in text.splitlines()
            if not re.match(r"^\S+: \d+ (MRT )?records[ ,(]|^ostrel: annotate: \d+ lines, ", line)]


def run(command, folder, env):
    return subprocess.run(["bash", "-c", command], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=RUN_WAIT)


def judge(result):
    problems = []
    if result.returncode != 0:
        problems.append(f"exit status {result.returncode}")
    problems += [f"standard error: {line}" for line in stray_stderr(result.stderr)]
    return problems


def run_stream(command, folder, env):
    """A command with "tail -f FILE" in it, run as a stream (see above)."""
    found = re.search(r"tail -f (\S+)", command)
    lines = (folder / found.group(1)).read_text().splitlines(keepends=True)
    before, after = command[:found.start()], command[found.end():]
    problems = []
    # How many answers the first n lines give, and all of them.
    expected = []
    for n in range(1, len(lines) + 1):
        result = run(f"{before}head -n {n} {found.group(1)}{after}", folder, env)
        problems = judge(result)
        if problems:
            return problems
        expected.append(result.stdout.count("\n"))
    whole = run(f"{before}cat {found.group(1)}{after}", folder, env).stdout
    process = subprocess.Popen(["bash", "-c", f"{before}cat{after}"], cwd=folder, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.set_blocking(process.stdout.fileno(), False)
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    out = b""
    for n, line in enumerate(lines):
        process.stdin.write(line.encode())
        process.stdin.flush()
        deadline = time.monotonic() + STREAM_WAIT
        while out.count(b"\n") < expected[n] and time.monotonic() < deadline:
            if selector.select(timeout=max(0.0, deadline - time.monotonic())):
                chunk = process.stdout.read()
                if not chunk:
                    break
                out += chunk
        answered = out.count(b"\n")
        if answered < expected[n]:
            problems.append(f"after line {n + 1} was written, {answered} answers came out within "
                            f"{STREAM_WAIT} s, not {expected[n]}: the answers wait for more input")
            break
        time.sleep(0.2)  # the writer pauses before its next line
    process.stdin.close()
    os.set_blocking(process.stdout.fileno(), True)
    out += process.stdout.read()
    err = process.stderr.read().decode()
    status = process.wait(timeout=RUN_WAIT)
    if status != 0:
        problems.append(f"exit status {status}")
    problems += [f"standard error: {line}" for line in stray_stderr(err)]
    if not problems and out.decode() != whole:
        problems.append("the stream's answers are not those of the same lines read from the file")
    return problems


def run_python(body, folder, env, python_dir):
    harness = r'''
import sys
namespace = {}
checked = 0
for line in sys.stdin.read().splitlines():
    code, arrow, shown = line.partition("# → ")
    if arrow:
        got = repr(eval(code, namespace))
        if got != shown.strip():
            sys.exit(f"{line.strip()}\n  gives {got}")
        checked += 1
    else:
        exec(code, namespace)
print(checked)
'''
    result = subprocess.run(["/usr/bin/python3", "-B", "-c", harness], input="\n".join(body), cwd=folder,
                            env=dict(env, PYTHONPATH=str(python_dir)), capture_output=True, text=True,
                            timeout=RUN_WAIT)
    if result.returncode != 0:
        return [result.stderr.strip()]
    if int(result.stdout) < 3:
        return [f"only {result.stdout.strip()} lines with '# → ' checked"]
    return []


def main():
    bin_dir = pathlib.Path(sys.argv[1]).resolve()
    src = pathlib.Path(sys.argv[2]).resolve()
    readme = (src / "README.md").read_text()
    python_dir = bin_dir.parent / "python"
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}", LC_ALL="C.UTF-8")
    failures = ran = 0
    with tempfile.TemporaryDirectory(prefix="readme.") as tmp:
        folder = pathlib.Path(tmp)
        fixtures(src, folder)
        for language, body, skip in code_blocks(readme):
            if language == "python":
                if skip:
                    print(f"skipped (README: {skip}): the python block")
                    continue
                if not (python_dir / "ostrel").is_dir():
                    print(f"SKIPPED (this build has no Python package, {python_dir}/ostrel): the python block")
                    continue
                problems = run_python(body, folder, env, python_dir)
                ran += 1
                what = "the python block"
            elif language in SHELL or any(line.startswith("$ ") for line in body):
                for command, shown in shell_commands(body):
                    if skip:
                        print(f"skipped (README: {skip}): {command}")
                        continue
                    if "tail -f " in command:
                        problems = run_stream(command, folder, env)
                    else:
                        result = run(command, folder, env)
                        problems = judge(result)
                        if shown and result.stdout.splitlines() != shown:
                            problems.append("its output is not what the README shows:\n" + result.stdout)
                    ran += 1
                    print(("FAILED: " if problems else "ok: ") + command)
                    for problem in problems:
                        print("  " + problem)
                    failures += bool(problems)
                continue
            else:
                continue
            print(("FAILED: " if problems else "ok: ") + what)
            for problem in problems:
                print("  " + problem)
            failures += bool(problems)
    if ran < 20:
        print(f"only {ran} commands of README.md ran: the reading of its code blocks is wrong")
        failures += 1
    print(f"{ran} commands of README.md ran, {failures} failed")
    sys.exit(1 if failures else 0)


main()
