#!/usr/bin/env bash
# Peak memory (maximum resident set size, from /usr/bin/time) of velk-test
# and of each velk command on one very large case, at 1, 10 and 100 MB: a
# generated program (velk-gen) and its bytecode text, with one operand
# changed in the middle of the #bytecode section so that the case fails and
# every command has its whole work to do (the view, the diff, the bless).
# velk compile reads the case's #source text as a plain file. The goal: no
# command above 1.5 times what velk-test needs for the same case, and all of
# them within 24 GB at 100 MB.
#
#   BENCH_BUILD  a build with the bench programs (default build/bench)
#   VELK, VELK_TEST  the programs measured (default: those of BENCH_BUILD)
#   MEMORY_SIZES case sizes in MB (default "1 10 100")
#   MEMORY_WORK  folder for the inputs (default: a new one in /tmp), removed
#
# Each command runs alone, one job (-j1), under an address-space limit of
# 24 GB, so that a regression ends in velk's own out-of-memory message
# rather than in the machine's.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build/bench}
GEN=$BUILD/bench/velk-gen
VELK=${VELK:-$BUILD/src/cli/velk}
VELK_TEST=${VELK_TEST:-$BUILD/velk-test}
SIZES=${MEMORY_SIZES:-1 10 100}
WORK=${MEMORY_WORK:-$(mktemp -d /tmp/velk-memory.XXXXXX)}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
for program in "$GEN" "$VELK" "$VELK_TEST"; do
    [[ -x $program ]] || { echo "velk_memory: $program is missing (make bench)"; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "velk_memory: /usr/bin/time is missing (apt-get install time)"; exit 1; }

# Peak RSS in kB of one run of the command; its output goes to the file
# $WORK/last.out (its exit status is kept in $WORK/last.status).
peak() {
    local status=0
    (ulimit -v $((24 * 1024 * 1024)); /usr/bin/time -f '%M' -o "$WORK/time.txt" "$@") \
        > "$WORK/last.out" 2> "$WORK/last.err" || status=$?
    echo "$status" > "$WORK/last.status"
    tail -1 "$WORK/time.txt"
}

# The failing case of about MB megabytes in folder DIR, its source in DIR.vs.
make_case() {
    local mb=$1 dir=$2
    mkdir -p "$dir"
    # The bytecode text is about 3.1 times the source.
    "$GEN" program $((mb * 1000000 * 10 / 41)) 1 "$dir.vs"
    "$GEN" bytecode "$dir.vs" "$dir.txt"
    python3 - "$dir.vs" "$dir.txt" "$dir/case.velk" <<'PY'
import sys
source = open(sys.argv[1], "rb").read()
bytecode = open(sys.argv[2], "rb").read()
# One operand changed half-way: "PUSHINT n" becomes "PUSHINT n1".
at = bytecode.index(b"PUSHINT ", len(bytecode) // 2)
end = bytecode.index(b"\n", at)
cut = end - 1 if bytecode[end - 1:end] == b";" else end
bytecode = bytecode[:cut] + b"1" + bytecode[cut:]
open(sys.argv[3], "wb").write(b"#source\n" + source + b"\n#bytecode\n" + bytecode)
PY
    rm -f "$dir.txt"
}

echo "velk memory: $(date -u '+%Y-%m-%d %H:%M UTC'), $VELK"
printf '  %-24s %10s %12s %14s %9s\n' "command" "case MB" "peak MB" "bytes/byte" "/velk-test"
for mb in $SIZES; do
    dir=$WORK/c$mb
    make_case "$mb" "$dir"
    bytes=$(stat -c %s "$dir/case.velk")
    base=$(peak "$VELK_TEST" "$dir")
    line() {
        awk -v n="$1" -v b="$bytes" -v k="$2" -v base="$base" -v s="$(cat "$WORK/last.status")" 'BEGIN {
            printf "  %-24s %10.1f %12.1f %14.1f %9.2f%s\n", n, b / 1e6, k / 1024, k * 1024 / b,
                   k / base, (s == 0 || s == 1 ? "" : "  (exit " s ")")
        }'
    }
    line "velk-test" "$base"
    grep -q 'Failed  : 1' "$WORK/last.out" || { echo "velk_memory: the case does not fail"; exit 1; }
    line "velk check" "$(peak "$VELK" check -j1 "$dir")"
    line "velk check --diff=unified" "$(peak "$VELK" check -j1 --diff=unified "$dir")"
    line "velk check --bless --dry-run" "$(peak "$VELK" check -j1 --bless --dry-run "$dir")"
    line "velk check --bless" "$(peak "$VELK" check -j1 --bless "$dir/case.velk")"
    line "velk compile (#source)" "$(peak "$VELK" compile "$dir.vs")"
    rm -rf "$dir" "$dir.vs"
done
