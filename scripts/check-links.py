#!/usr/bin/env python3
"""Checks the relative links of README.md and docs/*.md: every link that is
not a URL names a file or folder that exists, and every #anchor, on the same
page or on another Markdown page, is a heading of that page (as GitHub makes
an anchor of a heading: lower case, punctuation but "-" and "_" dropped,
blanks made "-", a repeated heading numbered "-1", "-2", ...).

Links inside code (``` blocks and `spans`) are not links and are left out.
README.md is the index of docs/: it must link every docs/*.md page.

Usage: check-links.py SOURCE_DIR
"""
import pathlib
import re
import sys

LINK = re.compile(r"(?<!!)\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")


def prose(text):
    """The text outside code blocks and code spans."""
    text = re.sub(r"^```.*?^```[^\n]*$", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(text):
    """The anchors of a page's headings."""
    seen = {}
    found = set()
    for heading in re.findall(r"^#{1,6} +(.*?) *#*$", re.sub(r"^```.*?^```[^\n]*$", "", text, flags=re.M | re.S), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def main():
    src = pathlib.Path(sys.argv[1]).resolve()
    pages = [src / "README.md"] + sorted((src / "docs").glob("*.md"))
    problems = []
    checked = 0
    for page in pages:
        text = page.read_text()
        for target in LINK.findall(prose(text)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto:
            checked += 1
            path, _, anchor = target.partition("#")
            where = (page.parent / path).resolve() if path else page
            name = page.relative_to(src)
            if not where.exists():
                problems.append(f"{name}: the link {target} names no file")
            elif anchor and where.suffix == ".md" and anchor not in anchors(where.read_text()):
                problems.append(f"{name}: the link {target}: {where.relative_to(src)} has no heading #{anchor}")
    # README.md is the index of docs/: it links every page there.
    linked = {(src / target.partition("#")[0]).resolve() for target in LINK.findall(prose((src / "README.md").read_text()))}
    problems += [f"README.md links no page {page.relative_to(src)}" for page in pages[1:] if page not in linked]
    if checked < 20:
        problems.append(f"only {checked} relative links found: the reading of the pages is wrong")
    print("\n".join(problems) if problems else f"the {checked} relative links of README.md and docs/*.md lead to files and headings that exist, and README.md links every page of docs/")
    sys.exit(1 if problems else 0)


main()
