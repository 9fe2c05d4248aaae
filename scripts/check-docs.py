#!/usr/bin/env python3
"""Checks that what the user reads about ostrel and mkostreldb says what the
commands do. Each fact is written in one place the commands read (an option
table, the table of formats, the table of subcommands, a getopt string);
every text that lists it again is held to it:

  options     each ostrel subcommand's options are named alike in its
              option table (ostrel/command/*.cc), its --help, its section of
              man/ostrel.1 and the bash completion (completions/ostrel):
              every option the command takes is named in its --help text and
              in its man section; what --help lists as an option (its usage
              line and option lines) and what the man section lists (its
              heading and .TP items) the command takes; the completion offers
              exactly the options the command takes. The options every
              subcommand takes (the global options of ostrel --help) are left
              out.
  formats     the prefix-list formats pflist accepts (the table of names in
              ostrel/lists/PrefixList.cc) are the ones its --help names for
              --format and describes under "Formats", the --format words of
              the completion, the formats of the man page's --format item, of
              the paragraph "Formats (`--format`)" of docs/commands.md, of the format
              sections of docs/prefix-list-formats.md (each with an example)
              and of its table of list names; the example of a format that has
              a golden file in tests/golden/pflist is that file, shortened
              only where a "..." line says so.
  commands    the subcommands ostrel dispatches (ostrel/command/Command.cc)
              are the ones ostrel --help lists, the man page's synopsis and
              .SS sections, the completion's command words (and every command
              it offers options for), the command sections of docs/commands.md
              and the README's list of commands.
  mkostreldb  the options mkostreldb reads (its getopt string) are the ones of
              its usage line, of man/mkostreldb.1's synopsis and of its
              OPTIONS items; the usage line and the synopsis name the same
              arguments.
  readme      every ostrel and mkostreldb command line in the code blocks of
              README.md and docs/*.md, and every form of the README's list of
              commands, uses only options that the command takes where they
              stand: before the subcommand word the options ostrel reads
              there, after it the subcommand's own and those it shares.

Usage: check-docs.py OSTREL_BINARY SOURCE_DIR [--mkostreldb BINARY] [CHECK ...]
With no CHECK named, every check runs (mkostreldb's only with --mkostreldb).
"""
import argparse
import pathlib
import re
import shlex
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


def spellings(source):
    """Each option of a subcommand's table as the set of its names: {"--aggregate", "-A"}."""
    return [({"--" + long} if long else set()) | ({"-" + short} if short else set())
            for long, short in re.findall(r'\{\s*(?:"([a-z][a-z0-9-]*)"|nullptr)\s*,\s*(?:\'(.)\'|0)\s*,', source)]


def taken(source):
    """The options of a subcommand's table: its {"long", 'c', ...} entries."""
    return set().union(*spellings(source))


def check_options(ostrel, src):
    shared = listed_in_help(help_text(ostrel).split("Options:")[1]) | {"-h", "--help"}
    man = (src / "man/ostrel.1").read_text()
    completion = (src / "completions/ostrel").read_text()
    synopsis = synopsis_entries(man)
    problems = []
    for sub in re.findall(r"^\.SS (\w+)", man, re.M):
        source = src / "ostrel/command" / (sub.capitalize() + ".cc")
        want = taken(source.read_text()) - shared
        usage = help_text(ostrel, sub)
        section = man_subsection(man, sub)
        items = [section.splitlines()[0]] + re.findall(r"^\.TP[^\n]*\n([^\n]*)", section, re.M)
        offered = set().union(*[options_in(m) for m in re.findall(
            rf"\[\[ \$command == {sub} \]\] && options\+?='([^']*)'", completion)]) - shared
        checks = [
            ("--help does not name", want - options_in(usage)),
            ("--help lists, but the command does not take,", (listed_in_help(usage) - shared) - want),
            ("man/ostrel.1 does not name", want - options_in(roff_text(section))),
            ("man/ostrel.1's SYNOPSIS names by no spelling", {min(names) for names in spellings(source.read_text())
                                                          if not names & options_in(synopsis.get(sub, ""))} - shared),
            ("man/ostrel.1's SYNOPSIS names, but the command does not take,",
             (options_in(synopsis.get(sub, "")) - shared) - want),
            ("man/ostrel.1 lists, but the command does not take,", (options_in(roff_text(" ".join(items))) - shared) - want),
            ("completions/ostrel does not offer", want - offered),
            ("completions/ostrel offers, but the command does not take,", offered - want),
        ]
        problems += [f"{sub}: {what} {' '.join(sorted(options))}" for what, options in checks if options]
    return problems, "every subcommand's options agree in its table, --help, the man page and the completion"


def synopsis_entries(man):
    """man/ostrel.1's SYNOPSIS: the roff text of each form (they are parted by
    .br) by the subcommand it names, the first bold word after "ostrel"."""
    synopsis = re.search(r"^\.SH SYNOPSIS\n(.*?)(?=^\.SH )", man, re.M | re.S)
    entries = {}
    for entry in re.split(r"^\.br\n", synopsis.group(1) if synopsis else "", flags=re.M):
        bold = " ".join(re.findall(r"^\.B (.*)$", entry, re.M)).split()
        words = [w for w in bold if re.fullmatch(r"[a-z]+", w) and w != "ostrel"]
        if words:
            entries[words[0]] = roff_text(entry)
    return entries


def man_subsection(man, sub):
    return re.search(rf"^\.SS {sub}\b.*?(?=^\.S[SH] )", man, re.M | re.S).group(0)


def agree(what, want, texts):
    """The problems of texts (name, set) against want, the set the command has."""
    problems = []
    for where, found in texts:
        if want - found:
            problems.append(f"{where} leaves out the {what} {' '.join(sorted(want - found))}")
        if found - want:
            problems.append(f"{where} names the {what} {' '.join(sorted(found - want))}, which the command does not have")
    return problems


# ---- prefix-list formats ----

def formats_accepted(src):
    source = (src / "ostrel/lists/PrefixList.cc").read_text()
    table = re.search(r"kFormatNames\{\{(.*?)\}\};", source, re.S)
    return set(re.findall(r'\{PrefixListFormat::\w+, "([^"]*)"\}', table.group(1)))


def check_formats(ostrel, src):
    want = formats_accepted(src)
    if not want:
        return ["ostrel/lists/PrefixList.cc: no format names found in kFormatNames"], ""
    usage = help_text(ostrel, "pflist")
    # The --format option line and the lines that go on describing it.
    option = re.search(r"^\s+--format FORMAT(.*?)(?=^\s+-|^$)", usage, re.M | re.S)
    # Its words but those in parentheses: "plain (default), json, ...".
    in_option = set(re.findall(r"[a-z][a-z0-9-]*", re.sub(r"\([^)]*\)", "", option.group(1)))) if option else set()
    described = re.search(r"^Formats \(--format\).*?\n((?:  .*\n)+)", usage, re.M)
    in_formats = set(re.findall(r"^  ([a-z][a-z0-9-]*)\s", described.group(1), re.M)) if described else set()

    completion = (src / "completions/ostrel").read_text()
    case = re.search(r"^\s*--format\)(.*?)return ;;", completion, re.M | re.S)
    pflist_words = re.search(r"else\s+COMPREPLY=\(\$\(compgen -W '([^']*)'", case.group(1)) if case else None
    offered = set(pflist_words.group(1).split()) if pflist_words else set()

    man = (src / "man/ostrel.1").read_text()
    item = re.search(r"^\.BI \\-\\-format \" FORMAT\"\n(.*?)(?=^\.TP|^\.PP)", man_subsection(man, "pflist"), re.M | re.S)
    # The formats are the bold items of one word: ".B plain", ".BR cisco\-xr ,".
    in_man = set(re.findall(r"^\.BR? ([a-z][a-z0-9-]*)(?: [,.;)]+)?$", roff_text(item.group(1)) if item else "", re.M))

    page = (src / "docs/prefix-list-formats.md").read_text()
    sections = dict(re.findall(r"^## ([a-z][a-z0-9-]*)\b[^\n]*\n(.*?)(?=^## |\Z)", page, re.M | re.S))
    names = re.search(r"^## List names\n(.*?)(?=^## )", page, re.M | re.S)
    rows = re.findall(r"^\| ([^|]*) \|", names.group(1) if names else "", re.M)
    in_table = {f.strip() for row in rows[2:] for f in row.split(",")}

    reference = (src / "docs/commands.md").read_text()
    paragraph = re.search(r"^Formats \(`--format`\):(.*?)(?=\n\n)", reference, re.M | re.S)
    # Its words in backquotes but those in parentheses: "`plain` (default), ...".
    in_reference = set(re.findall(r"`([a-z][a-z0-9-]*)`", re.sub(r"\([^)]*\)", "", paragraph.group(1)))) if paragraph else set()

    problems = agree("format", want, [
        ("ostrel pflist --help, its --format line,", in_option),
        ("ostrel pflist --help, its Formats section,", in_formats),
        ("completions/ostrel (--format of pflist)", offered),
        ("man/ostrel.1 (pflist --format)", in_man),
        ("docs/commands.md, its paragraph \"Formats (`--format`)\",", in_reference),
        ("docs/prefix-list-formats.md, its format sections,", set(sections)),
        ("docs/prefix-list-formats.md, its table of list names,", in_table),
    ])
    problems += [f"docs/prefix-list-formats.md: the section of {f} shows no example (a ``` block)"
                 for f, text in sorted(sections.items()) if "```" not in text]
    for f, text in sorted(sections.items()):
        golden = src / "tests/golden/pflist" / (f + ".out")
        example = re.search(r"^```\n(.*?)^```", text, re.M | re.S)
        if golden.exists() and example and not example.group(1).startswith("$ "):
            fault = shortened_from(example.group(1).splitlines(), golden.read_text().splitlines())
            if fault:
                problems.append(f"docs/prefix-list-formats.md: the example of {f} is not {golden.relative_to(src)}: {fault}")
    return problems, f"the {len(want)} formats pflist accepts agree with its --help, the completion, the man page, docs/commands.md and docs/prefix-list-formats.md"


def shortened_from(example, golden):
    """What is wrong with example as golden shortened: its lines are golden's,
    in order and one after another, but where a line "...", "# ..." or
    "! ..." stands for lines left out. "" when it is."""
    at = 0
    elided = False
    for number, line in enumerate(example, 1):
        if re.fullmatch(r"(?:[#!] )?\.\.\.", line.strip()):
            elided = True
            continue
        found = next((i for i in range(at, len(golden) if elided else min(at + 1, len(golden))) if golden[i] == line), None)
        if found is None:
            return f"its line {number} {line!r} is not the golden file's next line"
        at, elided = found + 1, False
    return "" if elided or at == len(golden) or example == [] else f"it ends before the golden file's line {at + 1} with no \"...\""


# ---- subcommands ----

def subcommands_dispatched(src):
    """The names of the subcommands Command.cc finds: kSubcommands and build."""
    command = src / "ostrel/command"
    dispatch = re.search(r"^const Subcommand\* FindSubcommand.*?^\}", (command / "Command.cc").read_text(), re.M | re.S)
    table = re.search(r"kSubcommands\[\] = \{(.*?)\};", (command / "Command.cc").read_text(), re.S)
    variables = set(re.findall(r"k\w+Command", table.group(1) + dispatch.group(0)))
    names = {}
    for source in command.glob("*.cc"):
        text = source.read_text()
        for variable, name in re.findall(r'^const Subcommand (k\w+Command) = \{\s*(?:\.name = )?"([a-z]+)"', text, re.M):
            names[variable] = name
    missing = variables - set(names)
    return {names[v] for v in variables & set(names)}, missing


def reference_command_sections(text):
    """The commands docs/commands.md gives a section: "## ostrel build: ...",
    and the headings of the "## ostrel: querying" section that start with a
    command word ("### dump and stats", "### export: ...")."""
    found = set(re.findall(r"^##+ ostrel ([a-z]+)\b", text, re.M))
    querying = re.search(r"^## ostrel:[^\n]*\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    for heading in re.findall(r"^###+ ([a-z][^\n:]*)", querying.group(1) if querying else "", re.M):
        found |= set(heading.split(" and "))
    return found


def readme_command_list(readme):
    """The commands of the README's list under "## Commands": the items
    "- `ostrel WORD ...`"."""
    section = re.search(r"^## Commands\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    return set(re.findall(r"^- `ostrel ([a-z]+)\b", section.group(1) if section else "", re.M))


def check_commands(ostrel, src):
    want, missing = subcommands_dispatched(src)
    problems = [f"ostrel/command: no definition found of {v}" for v in sorted(missing)]
    overview = help_text(ostrel)
    listed = re.search(r"^Commands:\n(.*?)^Options:", overview, re.M | re.S)
    in_help = set(re.findall(r"^  ([a-z]+)\b", listed.group(1) if listed else "", re.M))
    man = (src / "man/ostrel.1").read_text()
    in_synopsis = set(synopsis_entries(man))
    in_sections = set(re.findall(r"^\.SS (\w+)", man, re.M))
    completion = (src / "completions/ostrel").read_text()
    words = re.search(r"if \[\[ -z \$command \]\].*?else\s+COMPREPLY=\(\$\(compgen -W '([^']*)'", completion, re.S)
    offered = set(words.group(1).split()) if words else set()
    tested = set(re.findall(r"\$command == ([a-z]+)", completion))
    problems += agree("command", want, [
        ("ostrel --help", in_help),
        ("man/ostrel.1, its SYNOPSIS,", in_synopsis),
        ("man/ostrel.1, its .SS sections,", in_sections),
        ("completions/ostrel, its command words,", offered),
        ("docs/commands.md, its command sections,", reference_command_sections((src / "docs/commands.md").read_text())),
        ("README.md, its list of commands,", readme_command_list((src / "README.md").read_text())),
    ])
    if tested - want:
        problems.append(f"completions/ostrel tests for a command that ostrel does not have: {' '.join(sorted(tested - want))}")
    return problems, f"the {len(want)} subcommands ostrel dispatches agree with ostrel --help, the man page, the completion, docs/commands.md and the README"


# ---- mkostreldb ----

def mkostreldb_letters(src):
    source = (src / "mkostreldb/mkostreldb.cc").read_text()
    optstring = re.search(r'getopt\(argc, argv, "([^"]*)"\)', source).group(1)
    return {"-" + c for c in optstring.lstrip("+-:") if c != ":"}


def check_mkostreldb(mkostreldb, src):
    want = mkostreldb_letters(src)
    # Without arguments it says its usage on standard error (status 1).
    run = subprocess.run([mkostreldb], capture_output=True, text=True)
    usage = next((line for line in run.stderr.splitlines() if line.startswith("Usage:")), "")
    man = (src / "man/mkostreldb.1").read_text()
    synopsis = roff_text(re.sub(r"^\.\w+", "", re.search(r"^\.SH SYNOPSIS\n(.*?)(?=^\.SH )", man, re.M | re.S).group(1), flags=re.M))
    options = re.search(r"^\.SH OPTIONS\n(.*?)(?=^\.SH )", man, re.M | re.S).group(1)
    items = roff_text(" ".join(re.findall(r"^\.TP[^\n]*\n([^\n]*)", options, re.M)))
    problems = [] if usage else [f"{mkostreldb} without arguments printed no usage line"]
    problems += agree("option", want, [
        ("mkostreldb's usage line", options_in(usage)),
        ("man/mkostreldb.1, its SYNOPSIS,", options_in(synopsis)),
        ("man/mkostreldb.1, its OPTIONS items,", options_in(items)),
    ])
    operands = lambda text: set(re.findall(r"(?<![\w-])([A-Za-z][A-Za-z0-9]*)\b", text)) - {"Usage", "mkostreldb"}
    usage_words = operands(re.sub(r"^Usage: \S+", "", usage))
    if usage_words != operands(synopsis):
        problems.append(f"mkostreldb's usage line names {' '.join(sorted(usage_words))}, "
                        f"man/mkostreldb.1's SYNOPSIS {' '.join(sorted(operands(synopsis)))}")
    return problems, "mkostreldb's options agree in its getopt string, its usage line and its man page"


# ---- the README's command lines ----

def global_options(src):
    """The options ostrel reads before the subcommand word (Main.cc's table),
    those each subcommand but a strict one reads after it (Command.cc's), and
    the ones of each that take a value."""
    def table(text):
        return re.findall(r'\{"([a-z][a-z0-9-]*)", (no|required)_argument, nullptr, \'?(\w+)\'?\}', text)
    before, after, valued = set(), {"-h", "--help"}, set()
    main = (src / "ostrel/command/Main.cc").read_text()
    command = (src / "ostrel/command/Command.cc").read_text()
    shared = re.search(r"_long\.insert\(.*?\}\);", command, re.S).group(0)
    for text, into in ((main, before), (shared, after)):
        for name, argument, value in table(text):
            spellings = {"--" + name} | ({"-" + value} if len(value) == 1 else set())
            into |= spellings
            if argument == "required":
                valued |= spellings
    return before, after, valued


def subcommand_options(src, sub):
    source = src / "ostrel/command" / (sub.capitalize() + ".cc")
    text = source.read_text()
    own = taken(text)
    valued = set()
    for long, short in re.findall(r'\{\s*(?:"([a-z][a-z0-9-]*)"|nullptr)\s*,\s*(?:\'(.)\'|0)\s*,\s*true\b', text):
        valued |= ({"--" + long} if long else set()) | ({"-" + short} if short else set())
    return own, valued, bool(re.search(r"\.strict = true", text))


def readme_command_lines(readme):
    """The command lines of the README's code blocks: in a block with "$ "
    prompts the lines after one (with their continuation lines, ending in
    "\\"), in one without every line (an indented line goes on with the one
    before it). A synopsis ("ostrel pflist [-4|-6] ...") is one command; any
    other line is split into the commands of its pipelines and lists."""
    for block in re.findall(r"^```[a-z]*\n(.*?)^```", readme, re.M | re.S):
        lines = block.splitlines()
        prompted = any(line.startswith("$ ") for line in lines)
        joined, open_line = [], False
        for line in lines:
            if open_line:
                joined[-1] += " " + line.strip()
            elif prompted and line.startswith("$ "):
                joined.append(line[2:])
            elif not prompted and joined and line[:1].isspace():
                joined[-1] += " " + line.strip()
            elif not prompted:
                joined.append(line)
            else:
                continue
            open_line = joined[-1].endswith("\\")
            if open_line:
                joined[-1] = joined[-1][:-1].rstrip()
        for line in joined:
            if re.search(r"(^|\s)\[", line):
                yield line, line.split()
                continue
            lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
            lexer.commenters = "#"
            lexer.whitespace_split = True
            try:
                tokens = list(lexer)
            except ValueError:
                tokens = line.split()
            command = []
            for token in tokens + [";"]:
                if token and set(token) <= set("|&;()<>"):
                    if command:
                        yield line, command
                    command = []
                else:
                    command.append(token)


def spelled(token):
    """The options a command-line word spells: "--name=V" is --name; "-4A" is -4 and -A."""
    if token.startswith("--"):
        return [token.split("=", 1)[0]]
    return ["-" + c for c in token[1:]]


def command_pages(src):
    """The pages whose code blocks hold command lines: README.md and docs/*.md."""
    return ["README.md"] + sorted(str(p.relative_to(src)) for p in (src / "docs").glob("*.md"))


def page_command_text(src, page):
    """The code blocks of a page, and for the README the forms of its list of
    commands ("- `ostrel pflist [-4|-6] ...`: ...") as one block more."""
    text = (src / page).read_text()
    if page == "README.md":
        section = re.search(r"^## Commands\n(.*?)(?=^## |\Z)", text, re.M | re.S)
        forms = re.findall(r"^- `((?:ostrel|mkostreldb) [^`]*)`", section.group(1) if section else "", re.M)
        text += "\n```\n" + "".join(form + "\n" for form in forms) + "```\n"
    return text


def check_readme(src):
    before, after, global_valued = global_options(src)
    subcommands, _ = subcommands_dispatched(src)
    letters = mkostreldb_letters(src)
    problems = []
    checked = 0
    for page, line, words in ((page, line, words) for page in command_pages(src)
                              for line, words in readme_command_lines(page_command_text(src, page))):
        if words[0] == "mkostreldb":
            checked += 1
            bad = [o for w in words[1:] for o in options_in(w) if o not in letters]
            problems += [f"{page}: mkostreldb does not take {o}: {line}" for o in bad]
            continue
        if words[0] != "ostrel":
            continue
        checked += 1
        i, sub = 1, None
        while i < len(words):
            word = words[i]
            if re.fullmatch(r"[a-z]+", word):
                sub = word
                break
            for option in options_in(word):
                if option not in before:
                    problems.append(f"{page}: ostrel does not take {option} before the command: {line}")
            if word in global_valued:
                i += 1
            i += 1
        if sub is None:
            continue  # "ostrel [-d DB | ...] COMMAND [ARGS]": no command named
        if sub not in subcommands:
            problems.append(f"{page}: ostrel has no command {sub}: {line}")
            continue
        own, valued, strict = subcommand_options(src, sub)
        allowed = own | {"-h", "--help"} | (set() if strict else after)
        valued |= set() if strict else global_valued
        rest = words[i + 1:]
        j = 0
        while j < len(rest):
            word = rest[j]
            j += 1
            if word == "--":
                break
            if not word.startswith("-") or word == "-":
                # A synopsis word such as "[-4|-6]" or "[--except": its options.
                for option in options_in(word) if word.startswith("[") else []:
                    if option not in allowed:
                        problems.append(f"{page}: ostrel {sub} does not take {option}: {line}")
                continue
            for option in spelled(word):
                if option not in allowed:
                    problems.append(f"{page}: ostrel {sub} does not take {option}: {line}")
                    break
                if option in valued:
                    if (word.startswith("--") and "=" not in word) or word == option:
                        j += 1  # its value is the next word
                    break
    if checked < 10:
        problems.append(f"README.md and docs: only {checked} command lines found in their code blocks; the reading of them is wrong")
    return problems, f"the {checked} ostrel and mkostreldb command lines of the code blocks of README.md and docs/*.md use options the commands take"


def main():
    parser = argparse.ArgumentParser(description="Checks that the user docs say what the commands do.")
    parser.add_argument("ostrel")
    parser.add_argument("source_dir", type=pathlib.Path)
    parser.add_argument("--mkostreldb")
    parser.add_argument("checks", nargs="*", metavar="CHECK",
                        help="options, formats, commands, mkostreldb or readme (default: all)")
    args = parser.parse_intermixed_args()
    checks = args.checks or ["options", "formats", "commands", "readme"] + (["mkostreldb"] if args.mkostreldb else [])
    unknown = set(checks) - {"options", "formats", "commands", "mkostreldb", "readme"}
    if unknown:
        parser.error(f"no such check: {' '.join(sorted(unknown))}")
    if "mkostreldb" in checks and not args.mkostreldb:
        parser.error("the mkostreldb check needs --mkostreldb BINARY")
    run = {
        "options": lambda: check_options(args.ostrel, args.source_dir),
        "formats": lambda: check_formats(args.ostrel, args.source_dir),
        "commands": lambda: check_commands(args.ostrel, args.source_dir),
        "mkostreldb": lambda: check_mkostreldb(args.mkostreldb, args.source_dir),
        "readme": lambda: check_readme(args.source_dir),
    }
    failed = False
    for check in checks:
        problems, agreed = run[check]()
        print("\n".join(problems) if problems else agreed)
        failed |= bool(problems)
    sys.exit(1 if failed else 0)


main()
