#!/usr/bin/env python3
"""Checks the include arrows of the source tree against docs/architecture.md.

The table under "## Folders" gives, for each source folder, the folders it
may include. Every #include of a project header ("ostrel/queries/Lookup.hh",
"RavekOstrelASes.hh", <libRavek/RavekIpv4Routes.hh>) in a file of a listed
folder must come from that folder itself or from one it may include; a
quoted include that names no project header and no file beside the source is
an error too. Exits 1 and names every file, line and arrow that breaks the
rule.

    scripts/check-layout.py [SOURCE_DIR]
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

# Short names of the table, and the folders each stands for.
GROUPS = {
    "libRavek": ["include/libRavek", "src/libRavek"],
    "classes": ["classes/include", "classes/src"],
}


def names_in(cell):
    return re.findall(r"`([^`]+)`", cell)


def read_rules():
    text = open(os.path.join(root, "docs/architecture.md"), encoding="utf-8").read()
    section = text.split("## Folders", 1)[1].split("\n## ", 1)[0]
    rules = {}  # folder -> its group name
    allowed = {}  # group name -> set of group names
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        folders = names_in(cells[0])
        group = next((g for g, members in GROUPS.items() if folders[0] in members), folders[0])
        for folder in folders:
            rules[folder] = group
        allowed[group] = set(names_in(cells[2])) | {group}
    if not rules:
        sys.exit("check-layout: docs/architecture.md has no table of folders")
    return rules, allowed


def group_of_header(name, here):
    """The group a header named in an #include belongs to, or None."""
    if name.startswith("ostrel/"):
        parts = name.split("/")
        if len(parts) == 3 and os.path.isfile(os.path.join(root, name)):
            return "/".join(parts[:2])
        return None
    if name.startswith("libRavek/"):
        return "libRavek" if os.path.isfile(os.path.join(root, "include", name)) else None
    if os.path.isfile(os.path.join(root, "include/libRavek", name)):
        return "libRavek"
    if os.path.isfile(os.path.join(root, "classes/include", name)):
        return "classes"
    if os.path.isfile(os.path.join(root, here, name)):
        return "here"
    return None


def main():
    rules, allowed = read_rules()
    problems = []
    include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
    for folder, group in sorted(rules.items()):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            problems.append(f"docs/architecture.md: no folder {folder}")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".hh", ".cc", ".h", ".c")):
                continue
            rel = f"{folder}/{name}"
            with open(os.path.join(path, name), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    m = include.match(line)
                    if not m:
                        continue
                    quoted, header = m.group(1) == '"', m.group(2)
                    target = group_of_header(header, folder)
                    if target == "here":
                        continue
                    if target is None:
                        if quoted:
                            problems.append(f"{rel}:{number}: \"{header}\" is no header of the project")
                        continue
                    if target not in allowed[group]:
                        problems.append(f"{rel}:{number}: {group} may not include {target} ({header})")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"check-layout: {len(rules)} folders, every include allowed")


main()
