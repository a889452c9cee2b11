#!/usr/bin/env bash
# Growth of velk's own work with the size of its input: the cost per unit of
# input at a small and a 100 times larger size, in instructions counted by
# callgrind over the whole process (exact from run to run, so a busy machine
# does not blur them). The goal of each: at most twice the cost per unit at
# 100 times the size.
#
#   velk compile --lines          per source byte,   10 kB and 1 MB
#   velk check --bless            per instruction,   10^3 and 10^5 instructions
#   velk check --bless --dry-run  per instruction,   of a one-line #bytecode
#                                 section with 1 % of its instructions deleted
#   velk check -r                 per folder,        a chain 5 and 500 deep
#
#   VELK        the velk program (default build/release/src/cli/velk)
#   GROWTH_WORK folder for the inputs (default: a new one in /tmp), removed
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELK=${VELK:-$ROOT/build/release/src/cli/velk}
WORK=${GROWTH_WORK:-$(mktemp -d /tmp/velk-growth.XXXXXX)}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
command -v valgrind >/dev/null || { echo "velk_growth: valgrind is missing"; exit 1; }
[[ -x $VELK ]] || { echo "velk_growth: $VELK is missing (make build)"; exit 1; }

# Instructions of one run of the command (its exit status is ignored).
ir() {
    valgrind --tool=callgrind --callgrind-out-file="$WORK/cg.out" "$@" >/dev/null 2>"$WORK/cg.log" || true
    grep -E '^(summary|totals):' "$WORK/cg.out" | head -1 | awk '{ print $2 }'
}

# row NAME UNIT SMALL_UNITS SMALL_IR BIG_UNITS BIG_IR
row() {
    awk -v n="$1" -v u="$2" -v a="$3" -v ai="$4" -v b="$5" -v bi="$6" 'BEGIN {
        pa = ai / a; pb = bi / b
        printf "  %-28s %9d %-11s %12.0f per %-11s %9d: %12.0f  ratio %.2f %s\n",
               n, a, u "s:", pa, u, b, pb, pb / pa, (pb / pa <= 2 ? "(goal met)" : "(GOAL MISSED)")
    }'
}

# A Velk program of about BYTES bytes, straight code and loops.
program() {
    python3 - "$1" <<'PY'
import sys
size = int(sys.argv[1])
out = ["v = 0;\n"]
n = len(out[0])
i = 0
while n < size:
    line = "x%d = v + %d;  # step\nwhile v < %d: v = v + 1;\n" % (i % 97, i, i % 7) if i % 5 == 0 else "v = v + %d;\n" % (i % 13)
    out.append(line)
    n += len(line)
    i += 1
sys.stdout.write("".join(out))
PY
}

# A case whose #bytecode is its own listing written on one line, with every
# hundredth instruction deleted; about INSTRUCTIONS instructions.
one_line_case() {
    local count=$1 file=$2
    # "x = N;" compiles to three instructions.
    python3 -c "
import sys
sys.stdout.write(''.join('x%d = %d;\n' % (i % 50, i) for i in range($count // 3)))" > "$WORK/one.vs"
    "$VELK" new "$WORK/one.vs" > "$WORK/one.velk"
    python3 - "$WORK/one.velk" "$file" <<'PY'
import sys
text = open(sys.argv[1]).read()
source, bytecode = text.split("#bytecode\n")
statements = [s.strip() for s in bytecode.split("\n") if s.strip()]
kept = [s for i, s in enumerate(statements) if i % 100 != 50]
open(sys.argv[2], "w").write(source + "#bytecode\n" + " ".join(kept) + "\n")
PY
}

# A chain of DEPTH folders, one passing case in each.
chain() {
    local depth=$1 root=$2 dir=$2
    printf '#source\nx = 1;\n#bytecode\nPUSHINT 1; ASS "x"; POP 1; RETURN 0;\n' > "$WORK/pass.velk"
    for ((d = 0; d < depth; d++)); do
        dir=$dir/d
        mkdir -p "$dir"
        cp "$WORK/pass.velk" "$dir/c.velk"
    done
}

echo "velk growth: $(date -u '+%Y-%m-%d %H:%M UTC'), $VELK"

program 10000 > "$WORK/s.vs"
program 1000000 > "$WORK/b.vs"
row "compile --lines" byte "$(stat -c %s "$WORK/s.vs")" "$(ir "$VELK" compile --lines "$WORK/s.vs")" \
    "$(stat -c %s "$WORK/b.vs")" "$(ir "$VELK" compile --lines "$WORK/b.vs")"

one_line_case 1000 "$WORK/s.velk"
one_line_case 100000 "$WORK/b.velk"
# The instructions left: the statements of the last line.
small=$(tail -1 "$WORK/s.velk" | grep -o ';' | wc -l)
big=$(tail -1 "$WORK/b.velk" | grep -o ';' | wc -l)
row "check --bless --dry-run" instruction "$small" "$(ir "$VELK" check --bless --dry-run "$WORK/s.velk")" \
    "$big" "$(ir "$VELK" check --bless --dry-run "$WORK/b.velk")"
cp "$WORK/s.velk" "$WORK/s2.velk"
cp "$WORK/b.velk" "$WORK/b2.velk"
row "check --bless" instruction "$small" "$(ir "$VELK" check --bless "$WORK/s2.velk")" \
    "$big" "$(ir "$VELK" check --bless "$WORK/b2.velk")"

chain 5 "$WORK/c5"
chain 500 "$WORK/c500"
# From inside the chain, so that the deepest path stays under velk-test's
# 1024 bytes. Resolving paths is work of the kernel, which callgrind does not
# count: the system calls are counted too (strace, exact from run to run).
row "check -r (deep chain)" folder 5 "$(cd "$WORK/c5" && ir "$VELK" check -r -j1 .)" \
    500 "$(cd "$WORK/c500" && ir "$VELK" check -r -j1 .)"
calls() {
    strace -f -c -o "$WORK/st.txt" "$@" >/dev/null 2>&1 || true
    tail -1 "$WORK/st.txt" | awk '{ print $4 }'
}
if command -v strace >/dev/null; then
    row "check -r, system calls" folder 5 "$(cd "$WORK/c5" && calls "$VELK" check -r -j1 .)" \
        500 "$(cd "$WORK/c500" && calls "$VELK" check -r -j1 .)"
fi
