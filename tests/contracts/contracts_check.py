#!/usr/bin/env python3
"""Static checks of rules that the library's code relies on but no compiler sees.

Usage: contracts_check.py SOURCE_DIR

- Every handler that the code generator's two dispatchers (emit_instr_for_node
  and emit_instr_for_expr) call, and that recurses, takes the depth check
  (too_deep) in its own body: the check reads the frame it is inlined into,
  and the dispatchers take none (see too_deep in src/lib/compiler/codegen.h).
- Every heap block of the library goes through utils/heap.h: no library file
  but heap.cpp calls the C library's heap or the global new and delete, and
  every program that links a heap of its own (the block cache of velk-test
  and velk, the tests' failing heap) defines every function heap.h declares, so that the
  linker never pulls heap.cpp in beside it.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "."
failures = []


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    # String literals may hold anything; their bytes do not count as code.
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


# A function definition at the left margin: its name, then its body from the
# opening brace alone on a line to the closing brace alone on a line.
DEFINITION = re.compile(r"^[A-Za-z_\[][^;{}\n]*?\b(\w+)\((?:[^;{}]*?)\)\s*\n\{\n(.*?)^\}$", re.M | re.S)


def definitions(text):
    return {m.group(1): m.group(2) for m in DEFINITION.finditer(text)}


def calls(body):
    return set(re.findall(r"\b(\w+)\(", body))


# ---- depth checks of the code generator's handlers -------------------------

CODEGEN = ["src/lib/compiler/codegen_expr.cpp", "src/lib/compiler/codegen_stmt.cpp"]
DISPATCHERS = ["emit_instr_for_node", "emit_instr_for_expr"]
# The calls through which the walk goes one record down.
RECURSIVE_ENTRIES = {"emit_instr_for_node", "emit_instr_for_expr", "emit_child",
                     "emit_statement"}

functions = {}
for path in CODEGEN:
    functions.update(definitions(strip_comments(read(path))))
for name in DISPATCHERS + sorted(RECURSIVE_ENTRIES):
    if name not in functions:
        failures.append("codegen: no definition of %s found (has the file layout changed?)" % name)


def recurses(name, seen=()):
    """Whether the function reaches a recursive entry, through helpers of the same files."""
    body = functions.get(name)
    if body is None or name in seen:
        return False
    called = calls(body)
    if called & RECURSIVE_ENTRIES:
        return True
    return any(recurses(c, seen + (name,)) for c in called if c not in DISPATCHERS)


handlers = set()
for dispatcher in DISPATCHERS:
    for name in calls(functions.get(dispatcher, "")):
        if name in functions and name not in RECURSIVE_ENTRIES:
            handlers.add(name)
if not handlers and not failures:
    failures.append("codegen: the dispatchers call no handler (has the file layout changed?)")
for name in sorted(handlers):
    if recurses(name) and "too_deep(" not in functions[name]:
        failures.append("codegen: %s recurses but takes no depth check (too_deep) in its own "
                        "frame" % name)

# ---- the heap's one door -----------------------------------------------------

HEAP_CALL = re.compile(r"(?<![\w.>:])(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|"
                       r"strdup|strndup)\s*\(|\bnew\s+[A-Za-z_]|\bdelete\b")
for folder, _, names in os.walk(os.path.join(ROOT, "src/lib")):
    for name in names:
        if not name.endswith((".cpp", ".h")) or name == "heap.cpp":
            continue
        path = os.path.relpath(os.path.join(folder, name), ROOT)
        for number, line in enumerate(strip_comments(read(path)).splitlines(), 1):
            # "= delete" declares a member that does not exist.
            if HEAP_CALL.search(line) and not re.search(r"=\s*delete\b", line):
                failures.append("%s:%d: the library takes heap blocks only through "
                                "utils/heap.h: %s" % (path, number, line.strip()))

declared = set(re.findall(r"^[\w *]+?\b(Heap_\w+)\(", strip_comments(read("src/lib/utils/heap.h")),
                          re.M))
if not declared:
    failures.append("src/lib/utils/heap.h declares no Heap_ function (has it moved?)")
for replacement in ("src/lib/utils/heap.cpp", "src/test/block_cache.cpp",
                    "tests/support/failing_heap.cpp"):
    defined = {name for name in definitions(strip_comments(read(replacement)))
               if name.startswith("Heap_")}
    for name in sorted(declared - defined):
        failures.append("%s does not define %s: a program that links it in place of heap.cpp "
                        "would pull heap.cpp in too" % (replacement, name))

for failure in failures:
    print("contracts_check: " + failure)
if failures:
    sys.exit(1)
print("contracts_check: %d code generator handlers, %d heap functions checked"
      % (len(handlers), len(declared)))
