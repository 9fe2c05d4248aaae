#!/usr/bin/env python3
"""Checks that each ostrel subcommand's options are named alike wherever
they are listed: the option table its command line is read with
(ostrel/command/*.cc), its --help, its section of man/ostrel.1 and the bash
completion (completions/ostrel).

  - every option the command takes is named in its --help text and in its
    man section;
  - what --help lists as an option (its usage line and option lines) and
    what the man section lists (its heading and .TP items) the command takes;
  - the completion offers exactly the options the command takes.

Options every subcommand takes (the global options of ostrel --help) are
left out. Usage: check-docs.py OSTREL_BINARY SOURCE_DIR
"""
import pathlib
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--?[A-Za-z0-9][A-Za-z0-9-]*")


def options_in(text):
    return set(OPTION.findall(text))


def help_text(ostrel, *args):
    return subprocess.run([ostrel, *args, "--help"], capture_output=True, text=True, check=True).stdout


def listed_in_help(text):
    """The options of the usage line and of the lines that describe one."""
    found = set()
    for line in text.splitlines():
        if line.startswith("Usage:"):
            found |= options_in(line)
        elif re.match(r"\s+--?[A-Za-z0-9]", line):
            found |= options_in(re.split(r"\s{2,}", line.strip())[0])
    return found


def roff_text(text):
    return re.sub(r"\\f[BIRP]", " ", text).replace("\\-", "-")


def taken(source):
    """The options of a subcommand's table: its {"long", 'c', ...} entries."""
    found = set()
    for long, short in re.findall(r'\{\s*(?:"([a-z][a-z0-9-]*)"|nullptr)\s*,\s*(?:\'(.)\'|0)\s*,', source):
        if long:
            found.add("--" + long)
        if short:
            found.add("-" + short)
    return found


def main():
    ostrel, src = sys.argv[1], pathlib.Path(sys.argv[2])
    shared = listed_in_help(help_text(ostrel).split("Options:")[1]) | {"-h", "--help"}
    man = (src / "man/ostrel.1").read_text()
    completion = (src / "completions/ostrel").read_text()
    problems = []
    for sub in re.findall(r"^\.SS (\w+)", man, re.M):
        source = src / "ostrel/command" / (sub.capitalize() + ".cc")
        want = taken(source.read_text()) - shared
        usage = help_text(ostrel, sub)
        section = re.search(rf"^\.SS {sub}\b.*?(?=^\.S[SH] )", man, re.M | re.S).group(0)
        items = [section.splitlines()[0]] + re.findall(r"^\.TP[^\n]*\n([^\n]*)", section, re.M)
        offered = set().union(*[options_in(m) for m in re.findall(
            rf"\[\[ \$command == {sub} \]\] && options\+?='([^']*)'", completion)]) - shared
        checks = [
            ("--help does not name", want - options_in(usage)),
            ("--help lists, but the command does not take,", (listed_in_help(usage) - shared) - want),
            ("man/ostrel.1 does not name", want - options_in(roff_text(section))),
            ("man/ostrel.1 lists, but the command does not take,", (options_in(roff_text(" ".join(items))) - shared) - want),
            ("completions/ostrel does not offer", want - offered),
            ("completions/ostrel offers, but the command does not take,", offered - want),
        ]
        problems += [f"{sub}: {what} {' '.join(sorted(options))}" for what, options in checks if options]
    print("\n".join(problems) or "every subcommand's options agree in its table, --help, the man page and the completion")
    sys.exit(1 if problems else 0)


main()
