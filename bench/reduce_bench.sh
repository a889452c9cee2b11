#!/usr/bin/env bash
# velk reduce against C-Reduce, side by side in one run, on aborting inputs
# of 10 to 50 kB: generated programs with one fault placed deep inside
# (velk-gen fault). Sourced by bench/run.sh, which defines BIN, BUILD, WORK,
# FULL, RUNS, section, timed, wall and bytes_of.
#
# Each input is reduced three ways, each to the smallest program that still
# makes `velk compile` print the input's first "Heading :: message":
#   velk reduce -j4          in-process judging (the default mode)
#   velk reduce -j4 --test   the same shell test C-Reduce runs, one process per try
#   creduce --n 4            C-Reduce with that test
# Goals: velk no larger than C-Reduce in at most 1/100 of its time; with
# --test, no larger in no more of its time.

section "velk reduce against C-Reduce (4 jobs each; result bytes and wall seconds)"
if ! command -v creduce >/dev/null 2>&1; then
    echo "  installing creduce"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq creduce >/dev/null 2>&1 ||
        { apt-get update -qq >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq creduce >/dev/null 2>&1; } || true
fi
VELK=$BUILD/src/cli/velk
if ! command -v creduce >/dev/null 2>&1; then
    echo "  creduce unavailable: only velk reduce is timed"
fi
inputs=("break 21000 7" "paren 21000 7" "integer 21000 7" "break 10000 3" "paren 50000 5")
[[ $FULL == 1 ]] && inputs=("break 10000 3" "paren 10000 3" "integer 10000 3" "break 21000 7"
    "paren 21000 7" "integer 21000 7" "break 50000 5" "paren 50000 5" "integer 50000 5")
printf '  %-16s %7s | %-18s | %-18s | %-18s | %s\n' input bytes "velk (in-process)" "velk --test" \
    "C-Reduce" "velk/C-Reduce time (goal <= 0.01), --test/C-Reduce"
for input in "${inputs[@]}"; do
    read -r kind size seed <<<"$input"
    dir=$WORK/reduce-$kind-$size
    mkdir -p "$dir/creduce"
    "$BIN/velk-gen" fault "$kind" "$size" "$seed" "$dir/prog.vs"
    expected=$("$VELK" compile "$dir/prog.vs" 2>&1 >/dev/null | head -1 | sed 's/^[^ ]* //' || true)
    # The test velk --test runs: the candidate's path is its last argument.
    printf '%s\n' "$expected" >"$dir/expected"
    printf '#!/bin/sh\n"%s" compile "$1" 2>&1 >/dev/null | head -1 | grep -qF -f "%s"\n' \
        "$VELK" "$dir/expected" >"$dir/test.sh"
    # C-Reduce runs its test in a folder of its own, on a file of the same name.
    printf '#!/bin/sh\n"%s" compile prog.vs 2>&1 >/dev/null | head -1 | grep -qF -f "%s"\n' \
        "$VELK" "$dir/expected" >"$dir/creduce/test.sh"
    chmod +x "$dir/test.sh" "$dir/creduce/test.sh"
    t_velk=$(timed "$VELK" reduce -j4 --progress=never "$dir/prog.vs" -o "$dir/velk.vs")
    b_velk=$(bytes_of "$dir/velk.vs")
    t_test=$(wall "$VELK" reduce -j4 --progress=never --test "$dir/test.sh" "$dir/prog.vs" -o "$dir/test.vs")
    b_test=$(bytes_of "$dir/test.vs")
    if command -v creduce >/dev/null 2>&1; then
        cp "$dir/prog.vs" "$dir/creduce/prog.vs"
        t_cr=$(cd "$dir/creduce" && wall creduce --n 4 ./test.sh prog.vs)
        b_cr=$(bytes_of "$dir/creduce/prog.vs")
        printf '  %-16s %7d | %5d B %9.4f s | %5d B %8.3f s | %5d B %8.3f s | %s, %s\n' \
            "$kind $size" "$(bytes_of "$dir/prog.vs")" "$b_velk" "$t_velk" "$b_test" "$t_test" \
            "$b_cr" "$t_cr" "$(ratio "$t_velk" "$t_cr")" "$(ratio "$t_test" "$t_cr")"
        echo "    results: velk '$(head -c 60 "$dir/velk.vs" | tr '\n' ' ')', --test '$(head -c 60 "$dir/test.vs" | tr '\n' ' ')', C-Reduce '$(head -c 60 "$dir/creduce/prog.vs" | tr '\n' ' ')'"
    else
        printf '  %-16s %7d | %5d B %9.4f s | %5d B %8.3f s |\n' "$kind $size" \
            "$(bytes_of "$dir/prog.vs")" "$b_velk" "$t_velk" "$b_test" "$t_test"
    fi
    rm -rf "$dir"
done
