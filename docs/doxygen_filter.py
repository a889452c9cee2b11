#!/usr/bin/env python3
"""Doxygen's input filter for the public headers: their comments are plain
// lines, as in the rest of the tree, and this makes them Doxygen's own on
the way in (the files themselves are not changed). A comment block before a
declaration documents it; a comment after a member or an enumerator on its
line documents that member; the first comment of a header, before its
first include or declaration, documents the file."""
import re
import sys

TOOL = re.compile(r"//\s*(clang-format|NOLINT)")

def main(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    out = []
    file_doc = True     # still before the header's first include or declaration
    in_file_block = False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("//") and not TOOL.search(stripped):
            text = stripped[2:]
            indent = line[: len(line) - len(line.lstrip())]
            if file_doc and not in_file_block:
                out.append(indent + "/// @file")
                in_file_block = True
            out.append(indent + "///" + text)
            continue
        if in_file_block:
            # The file's block ends at its first non-comment line.
            out.append("")
            in_file_block = False
        if stripped and not stripped.startswith("#pragma once"):
            file_doc = False
        m = re.match(r"^(.*?[;,{])(\s*)//(?!/)(.*)$", line)
        if m and not TOOL.search(line) and '"' not in m.group(1)[-1:]:
            line = m.group(1) + m.group(2) + "///<" + m.group(3)
        out.append(line)
    sys.stdout.write("\n".join(out))

main(sys.argv[1])
