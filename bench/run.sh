#!/usr/bin/env bash
# Runs every benchmark of bench/ and prints its figures. `make bench` builds
# the programs first; run by hand after building with -DVELK_BENCH=ON.
#
#   BENCH_BUILD  build folder holding velk-test and bench/ (default build/bench)
#   BENCH_FULL   1: the big sizes too (50 MB programs, 100,000-file suites,
#                1,000,000 labels and tiny files); default: quick sizes only
#   BENCH_RUNS   timed runs of each side of a comparison (default 5)
#   BENCH_WORK   folder for generated inputs (default: a new one in /tmp),
#                removed at the end
#   BENCH_ONLY   the sections to run, separated by commas (default all):
#                stages, memory, runner, lua, check, probes, growth, reduce,
#                case-memory
#   BENCH_CPUS   the two CPUs of the two-core comparison (default 0,1)
#
# Wall times are taken with bash's $EPOCHREALTIME around whole processes,
# with output to /dev/null, after one untimed warm-up run (warm file cache);
# the two sides of a comparison alternate and the medians are compared.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build/bench}
FULL=${BENCH_FULL:-0}
ONLY=${BENCH_ONLY:-}
CPUS=${BENCH_CPUS:-0,1}
RUNS=${BENCH_RUNS:-5}
BIN=$BUILD/bench
WORK=${BENCH_WORK:-$(mktemp -d /tmp/velk-bench.XXXXXX)}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
# velk check keeps its record of failed cases under the cache folder: the
# bench's own, so that no run leaves one in the user's home.
export XDG_CACHE_HOME="$WORK/cache"

VELK=$BUILD/src/cli/velk
for program in "$BUILD/velk-test" "$VELK" "$BIN/velk-gen" "$BIN/velk-floor" "$BIN/velk-bench-driver" \
               "$BIN/velk-test-counting"; do
    [[ -x $program ]] || { echo "velk: $program is missing: build with -DVELK_BENCH=ON (make bench)"; exit 1; }
done

section() { printf '\n== %s\n' "$*"; }

# Whether the section named is to run (BENCH_ONLY).
want() { [[ -z $ONLY || ",$ONLY," == *",$1,"* ]]; }

# Wall seconds of one run of the command, output discarded.
wall() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare NAME_A NAME_B -- CMD_A... -- CMD_B...: alternating timed runs of the
# two commands; prints both medians and sets MED_A and MED_B.
compare() {
    local name_a=$1 name_b=$2
    shift 3
    local -a cmd_a=() cmd_b=()
    while [[ $1 != -- ]]; do cmd_a+=("$1"); shift; done
    shift
    cmd_b=("$@")
    "${cmd_a[@]}" >/dev/null 2>&1 || true
    "${cmd_b[@]}" >/dev/null 2>&1 || true
    local times_a="" times_b=""
    for ((run = 0; run < RUNS; run++)); do
        times_a+="$(wall "${cmd_a[@]}")"$'\n'
        times_b+="$(wall "${cmd_b[@]}")"$'\n'
    done
    MED_A=$(printf '%s' "$times_a" | median)
    MED_B=$(printf '%s' "$times_b" | median)
    MIN_A=$(printf '%s' "$times_a" | sort -g | head -1)
    MIN_B=$(printf '%s' "$times_b" | sort -g | head -1)
    printf '  %-22s median %.4f s  min %.4f s  (runs: %s)\n' "$name_a" "$MED_A" "$MIN_A" "$(echo $times_a)"
    printf '  %-22s median %.4f s  min %.4f s  (runs: %s)\n' "$name_b" "$MED_B" "$MIN_B" "$(echo $times_b)"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Median wall seconds of RUNS runs of one command (after a warm-up run).
timed() {
    "$@" >/dev/null 2>&1 || true
    local times=""
    for ((run = 0; run < RUNS; run++)); do times+="$(wall "$@")"$'\n'; done
    printf '%s' "$times" | median
}

bytes_of() { stat -c %s "$1"; }

# Instructions of one run of a stage on a file (callgrind, the stage alone),
# or "n/a" without valgrind. Instruction counts repeat exactly, so they show
# linear cost even on a busy machine.
stage_ir() {
    if ! command -v valgrind >/dev/null 2>&1; then echo n/a; return; fi
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect=velk_bench_stage \
        --callgrind-out-file="$WORK/cg.out" "$BIN/velk-bench-driver" "$1" "$2" >/dev/null 2>"$WORK/cg.log"
    grep -E '^(summary|totals):' "$WORK/cg.out" | head -1 | awk '{ print $2 }'
}

# Best of 5 in-process runs of a stage on a heap that keeps its pages.
warm_best() {
    VELK_BENCH_WARM_HEAP=1 "$BIN/velk-bench-driver" "$1" "$2" 5 | sed 's/.*best_s=\([0-9.]*\).*/\1/'
}

echo "velk benchmarks: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r)"
echo "build: $BUILD  mode: $([[ $FULL == 1 ]] && echo full || echo quick)  runs: $RUNS  work: $WORK"

# ---------------------------------------------------------------------------
if want stages; then
    section "Throughput of the stages (Google Benchmark, MB/s of each stage's own input)"
    if [[ -x $BIN/velk-bench ]]; then
        sizes=1,10
        [[ $FULL == 1 ]] && sizes=1,10,50
        VELK_BENCH_SIZES_MB=$sizes "$BIN/velk-bench" --benchmark_min_time=1 \
            --benchmark_counters_tabular=true 2>&1 | grep -v '^\*\*\*'
    else
        echo "  velk-bench was not built (Google Benchmark missing: apt-get install -y libbenchmark-dev)"
    fi
fi

# ---------------------------------------------------------------------------
if want memory; then
    section "Memory and instructions per source byte (one run of each stage)"
    "$BIN/velk-gen" program 1000000 42 "$WORK/m.velk"
    "$BIN/velk-gen" bytecode "$WORK/m.velk" "$WORK/m.bc"
    for stage in tokenize parse compile; do
        "$BIN/velk-bench-driver" $stage "$WORK/m.velk" | sed 's/^/  /'
    done
    "$BIN/velk-bench-driver" assemble "$WORK/m.bc" | sed 's/^/  /'
    echo "  (heap_peak_per_byte: peak of live library heap bytes during the stage / input bytes)"
    if command -v valgrind >/dev/null 2>&1; then
        "$BIN/velk-gen" program 200000 43 "$WORK/c.velk"
        "$BIN/velk-gen" bytecode "$WORK/c.velk" "$WORK/c.bc"
        for stage in tokenize parse compile assemble; do
            input=$WORK/c.velk
            [[ $stage == assemble ]] && input=$WORK/c.bc
            ir=$(stage_ir $stage "$input")
            awk -v s=$stage -v ir="$ir" -v b="$(bytes_of "$input")" \
                'BEGIN { printf "  callgrind %-9s %12d instructions for %8d bytes = %6.1f instructions per input byte\n", s, ir, b, ir / b }'
        done
    else
        echo "  valgrind missing (apt-get install -y valgrind): instruction counts skipped"
    fi
fi

# ---------------------------------------------------------------------------
if want runner; then
    section "Runner against the floor program (same folder; runner / floor, goal <= 1.3)"
    suites=(10000)
    [[ $FULL == 1 ]] && suites=(10000 100000)
    for count in "${suites[@]}"; do
        suite=$WORK/suite-$count
        mkdir -p "$suite"
        "$BIN/velk-gen" suite "$suite" "$count" 7
        summary=$("$BUILD/velk-test" "$suite" 2>/dev/null | grep -E 'Passed  :|Total   :' | tr -s ' ' | tr '\n' ' ')
        echo "  suite of $count files ($(du -sb "$suite" | cut -f1) bytes): $summary"
        compare "velk-test" "velk-floor" -- "$BUILD/velk-test" "$suite" -- "$BIN/velk-floor" "$suite"
        echo "  ratio runner / floor: $(ratio "$MED_A" "$MED_B") (medians), $(ratio "$MIN_A" "$MIN_B") (minimums)   per file: runner $(awk -v t="$MED_A" -v n="$count" 'BEGIN { printf "%.2f", t / n * 1e6 }') us, floor $(awk -v t="$MED_B" -v n="$count" 'BEGIN { printf "%.2f", t / n * 1e6 }') us"
        heap=$("$BIN/velk-test-counting" "$suite" 2>&1 >/dev/null | grep '^heap:' | sed 's/.*calls=\([0-9]*\).*/\1/')
        echo "  library heap allocations: $heap, $(awk -v h="$heap" -v n="$count" 'BEGIN { printf "%.2f", h / n }') per test"
        rm -rf "$suite"
    done
fi

# ---------------------------------------------------------------------------
if want lua; then
    section "Compile throughput against Lua 5.4 (luac5.4 -p), whole-process wall time including reading the file"
    if ! command -v luac5.4 >/dev/null 2>&1; then
        echo "  installing lua5.4"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lua5.4 >/dev/null 2>&1 ||
            { apt-get update -qq >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lua5.4 >/dev/null 2>&1; } || true
    fi
    if command -v luac5.4 >/dev/null 2>&1; then
        mb=10
        [[ $FULL == 1 ]] && mb=50
        mkdir -p "$WORK/bigcase"
        "$BIN/velk-gen" program $((mb * 1000000)) 42 "$WORK/big.velk" "$WORK/big.lua" "$WORK/bigcase/big.vt"
        luac5.4 -p "$WORK/big.lua"
        vb=$(bytes_of "$WORK/big.velk")
        lb=$(bytes_of "$WORK/big.lua")
        echo "  same program: Velk $vb bytes, Lua $lb bytes"
        compare "velk parse+compile" "luac5.4 -p" -- "$BIN/velk-bench-driver" compile "$WORK/big.velk" -- luac5.4 -p "$WORK/big.lua"
        vm=$(awk -v b="$vb" -v t="$MED_A" 'BEGIN { printf "%.2f", b / 1e6 / t }')
        lm=$(awk -v b="$lb" -v t="$MED_B" 'BEGIN { printf "%.2f", b / 1e6 / t }')
        echo "  whole process, MB/s: velk $vm, luac $lm; velk / luac = $(ratio "$vm" "$lm") (goal >= 2)"
        # The same compile in-process, best of 5 runs on a heap that keeps its
        # pages (no first-touch page faults), against luac's process time less
        # its start-up (luac on a one-line file).
        printf 'x = 1\n' > "$WORK/tiny.lua"
        start_up=$(timed luac5.4 -p "$WORK/tiny.lua")
        warm=$(VELK_BENCH_WARM_HEAP=1 "$BIN/velk-bench-driver" compile "$WORK/big.velk" 5 | sed 's/.*best_s=\([0-9.]*\).*/\1/')
        vw=$(awk -v b="$vb" -v t="$warm" 'BEGIN { printf "%.2f", b / 1e6 / t }')
        lw=$(awk -v b="$lb" -v t="$MED_B" -v s="$start_up" 'BEGIN { printf "%.2f", b / 1e6 / (t - s) }')
        echo "  in-process warm velk $warm s ($vw MB/s) vs luac less start-up $start_up s ($lw MB/s): velk / luac = $(ratio "$vw" "$lw")"
        # velk-test's whole pipeline on the program held as a case with an
        # empty #bytecode: reading the file, both builds, the comparison.
        compare "velk-test (one case)" "luac5.4 -p" -- "$BUILD/velk-test" "$WORK/bigcase" -- luac5.4 -p "$WORK/big.lua"
        echo "  velk-test / luac5.4 -p: $(ratio "$MED_A" "$MED_B") (medians), $(ratio "$MIN_A" "$MIN_B") (minimums) (goal <= 1)"
        if [[ -x /usr/bin/time ]]; then
            for side in velk-test luac; do
                if [[ $side == velk-test ]]; then cmd=("$BUILD/velk-test" "$WORK/bigcase"); else cmd=(luac5.4 -p "$WORK/big.lua"); fi
                /usr/bin/time -f "%S %R %M" -o "$WORK/time.out" "${cmd[@]}" >/dev/null 2>&1 || true
                read -r sys faults rss <"$WORK/time.out"
                echo "  $side: system time $sys s, $faults page faults, peak $rss KB"
            done
        fi
        # The same two after idle seconds: a virtual machine's host may take
        # back the memory its guest left free, and the first touch of it is
        # then slow (cold memory); the runs above reuse what the run before
        # gave back. Three rounds, each side after 5 s of idle.
        cold_a=() cold_b=()
        for round in 1 2 3; do
            sleep 5
            cold_a+=("$(wall "$BUILD/velk-test" "$WORK/bigcase")")
            sleep 5
            cold_b+=("$(wall luac5.4 -p "$WORK/big.lua")")
        done
        ca=$(printf '%s\n' "${cold_a[@]}" | median)
        cb=$(printf '%s\n' "${cold_b[@]}" | median)
        echo "  after 5 s idle: velk-test median $ca s (runs: ${cold_a[*]}), luac5.4 -p median $cb s (runs: ${cold_b[*]}); velk-test / luac5.4 -p: $(ratio "$ca" "$cb")"
        rm -rf "$WORK/big.velk" "$WORK/big.lua" "$WORK/bigcase"
    else
        echo "  luac5.4 unavailable: comparison skipped"
    fi
fi

# ---------------------------------------------------------------------------
if want check; then
    section "velk check: jobs against one job, and its cost per case against velk-test"
    # The machine may be shared: the load says how far to trust the walls.
    echo "  load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    count=20000
    [[ $FULL == 1 ]] && count=100000
    suite=$WORK/check-$count
    mkdir -p "$suite"
    "$BIN/velk-gen" suite "$suite" "$count" 7
    # The same output for every --jobs, on a suite with failed cases too.
    for f in "$suite"/case0000*7.vt; do printf 'PUSHINT 1;\n' >>"$f"; done
    same=yes
    "$VELK" check -j1 "$suite" >"$WORK/out-1" 2>&1 || true
    for jobs in 2 "$(nproc)"; do
        "$VELK" check -j"$jobs" "$suite" >"$WORK/out-$jobs" 2>&1 || true
        cmp -s "$WORK/out-1" "$WORK/out-$jobs" || same="no (-j$jobs differs)"
    done
    echo "  output of -j1, -j2 and -j$(nproc) byte for byte the same: $same ($(wc -l <"$WORK/out-1") lines)"
    rm -rf "$suite"
    mkdir -p "$suite"
    "$BIN/velk-gen" suite "$suite" "$count" 7
    if command -v taskset >/dev/null 2>&1; then
        echo "  suite of $count cases on the two CPUs $CPUS (taskset):"
        compare "velk check -q -j2" "velk check -q -j1" -- taskset -c "$CPUS" "$VELK" check -q -j2 "$suite" \
            -- taskset -c "$CPUS" "$VELK" check -q -j1 "$suite"
        echo "  -j1 / -j2 on two CPUs: $(ratio "$MED_B" "$MED_A") (medians), $(ratio "$MIN_B" "$MIN_A") (minimums) (goal >= 1.8)"
    fi
    jobs=$(nproc)
    echo "  suite of $count cases on $jobs cores:"
    compare "velk check -q -j$jobs" "velk check -q -j1" -- "$VELK" check -q -j"$jobs" "$suite" \
        -- "$VELK" check -q -j1 "$suite"
    echo "  -j1 / -j$jobs: $(ratio "$MED_B" "$MED_A") (medians), $(ratio "$MIN_B" "$MIN_A") (minimums) (goal >= 8 on 15 cores)"
    compare "velk check -q -j1" "velk-test" -- "$VELK" check -q -j1 "$suite" -- "$BUILD/velk-test" "$suite"
    echo "  velk check -q -j1 / velk-test: $(ratio "$MED_A" "$MED_B") (medians)"
    echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    rm -rf "$suite"

    if command -v valgrind >/dev/null 2>&1; then
        # Whole processes under callgrind, less the same program on an empty
        # folder: what the cases cost, start-up and summary left out.
        process_ir() {
            valgrind --tool=callgrind --callgrind-out-file="$WORK/cg.out" "$@" >/dev/null 2>"$WORK/cg.log" || true
            grep -E '^(summary|totals):' "$WORK/cg.out" | head -1 | awk '{ print $2 }'
        }
        per_case() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.0f", (a - b) / n }'; }
        cases=2000
        suite=$WORK/cg-suite
        mkdir -p "$suite" "$WORK/empty"
        "$BIN/velk-gen" suite "$suite" "$cases" 7
        check_ir=$(per_case "$(process_ir "$VELK" check -q -j1 "$suite")" \
            "$(process_ir "$VELK" check -q -j1 --allow-empty "$WORK/empty")" "$cases")
        test_ir=$(per_case "$(process_ir "$BUILD/velk-test" "$suite")" "$(process_ir "$BUILD/velk-test" "$WORK/empty")" "$cases")
        echo "  callgrind, $cases cases: velk check -q -j1 $check_ir, velk-test $test_ir instructions per case; ratio $(ratio "$check_ir" "$test_ir") (goal <= 1.2)"
        rm -rf "$suite"

        # velk compile against velk-test on the same program held as a case
        # with an empty #bytecode (each less its run on an empty input).
        mkdir -p "$WORK/onecase" "$WORK/nocase"
        "$BIN/velk-gen" program 200000 43 "$WORK/p.velk" "$WORK/p.lua" "$WORK/onecase/p.vt"
        printf '\n' >"$WORK/blank.velk"
        compile_ir=$(($(process_ir "$VELK" compile "$WORK/p.velk") - $(process_ir "$VELK" compile "$WORK/blank.velk")))
        case_ir=$(($(process_ir "$BUILD/velk-test" "$WORK/onecase") - $(process_ir "$BUILD/velk-test" "$WORK/nocase")))
        echo "  callgrind, a $(bytes_of "$WORK/p.velk")-byte program: velk compile $compile_ir, velk-test $case_ir instructions; ratio $(ratio "$compile_ir" "$case_ir") (goal <= 2)"
        rm -rf "$WORK/onecase" "$WORK/nocase" "$WORK/empty" "$WORK/p.velk" "$WORK/p.lua" "$WORK/blank.velk"
    else
        echo "  valgrind missing (apt-get install -y valgrind): instruction counts skipped"
    fi
fi

# ---------------------------------------------------------------------------
if want probes; then
    section "Scaling probes (each should be flat per unit)"
    label_counts=(10000 100000)
    [[ $FULL == 1 ]] && label_counts=(10000 100000 1000000)
    for n in "${label_counts[@]}"; do
        "$BIN/velk-gen" labels "$n" "$WORK/labels.bc"
        t=$(warm_best assemble "$WORK/labels.bc")
        ir=$(stage_ir assemble "$WORK/labels.bc")
        awk -v n="$n" -v t="$t" -v ir="$ir" 'BEGIN { printf "  assemble %8d labels: best %.4f s, %.1f ns and %.0f instructions per label\n", n, t, t / n * 1e9, ir / n }'
    done

    # Best warm compile time, callgrind instructions and size of one file.
    compile_figures() {
        echo "$(warm_best compile "$1") $(stage_ir compile "$1") $(bytes_of "$1")"
    }

    # The deepest nest of a kind that compiles, found by bisection.
    nest_limit() {
        local low=1 high=100000 mid
        while ((low < high)); do
            mid=$(((low + high + 1) / 2))
            "$BIN/velk-gen" nest "$1" "$mid" 1 "$WORK/nest.velk"
            if "$BIN/velk-bench-driver" compile "$WORK/nest.velk" >/dev/null 2>&1; then low=$mid; else high=$((mid - 1)); fi
        done
        echo "$low"
    }
    declare -A limit
    for kind in block if; do
        limit[$kind]=$(nest_limit $kind)
        echo "  deepest $kind nest accepted: ${limit[$kind]} (one deeper: $("$BIN/velk-gen" nest $kind $((limit[$kind] + 1)) 1 "$WORK/nest.velk"; "$BIN/velk-bench-driver" compile "$WORK/nest.velk" 2>&1 | head -1))"
    done
    for kind in block if; do
        for depth in 1 10 100 "${limit[$kind]}"; do
            "$BIN/velk-gen" nest $kind "$depth" 300000 "$WORK/nest.velk"
            if ! "$BIN/velk-bench-driver" compile "$WORK/nest.velk" >"$WORK/nest.log" 2>&1; then
                echo "  $kind nests of depth $depth: refused ($(cat "$WORK/nest.log"))"
                continue
            fi
            read -r t ir b <<<"$(compile_figures "$WORK/nest.velk")"
            awk -v k=$kind -v d="$depth" -v t="$t" -v ir="$ir" -v b="$b" \
                'BEGIN { printf "  compile 300 kB of %-5s nests of depth %4d: %6.1f MB/s, %6.1f instructions per byte\n", k, d, b / 1e6 / t, ir / b }'
        done
    done

    # Chains: a link costs the same at any length (no recursion per link, no
    # per-link search), so instructions per link stay flat from 10^3 to 10^6.
    chain_links=(1000 10000 100000 1000000)
    for kind in add call select elseif; do
        for n in "${chain_links[@]}"; do
            # The longest else-if chains are 30 MB of text; they stay in full mode.
            [[ $kind == elseif && $n == 1000000 && $FULL != 1 ]] && continue
            "$BIN/velk-gen" chain $kind "$n" "$WORK/chain.velk"
            read -r t ir b <<<"$(compile_figures "$WORK/chain.velk")"
            awk -v k=$kind -v n="$n" -v t="$t" -v ir="$ir" -v b="$b" \
                'BEGIN { printf "  compile one %-6s chain of %8d links (%9d bytes): %7.1f ns and %6.0f instructions per link\n", k, n, b, t / n * 1e9, ir / n }'
        done
    done

    # Small stacks: the deepest accepted nest and a long chain of every kind,
    # compiled in a child shell whose stack is limited: a result (accepted or the
    # depth error), never a signal.
    for kb in 64 128 384; do
        outcomes=""
        for input in "nest block 997 1" "nest if 997 1" "chain add 100000" "chain call 100000" "chain elseif 10000"; do
            # shellcheck disable=SC2086
            "$BIN/velk-gen" $input "$WORK/small.velk"
            status=0
            (ulimit -s "$kb"; exec "$BIN/velk-bench-driver" compile "$WORK/small.velk") >/dev/null 2>&1 || status=$?
            case $status in
                0) outcome=accepted ;;
                1) outcome=refused ;;
                *) outcome="status $status" ;;
            esac
            outcomes+="${input% *}: $outcome; "
        done
        echo "  stack of $kb KB: $outcomes"
    done

    func_sizes=(10000 100000)
    [[ $FULL == 1 ]] && func_sizes=(10000 100000 1000000)
    for n in "${func_sizes[@]}"; do
        "$BIN/velk-gen" bigfunc "$n" "$WORK/func.velk"
        t=$(warm_best compile "$WORK/func.velk")
        ir=$(stage_ir compile "$WORK/func.velk")
        awk -v n="$n" -v t="$t" -v ir="$ir" 'BEGIN { printf "  compile one function of %8d instructions: best %.4f s, %.1f ns and %.0f instructions per instruction\n", n, t, t / n * 1e9, ir / n }'
    done

    tiny_counts=(10000 100000)
    [[ $FULL == 1 ]] && tiny_counts=(10000 100000 1000000)
    for n in "${tiny_counts[@]}"; do
        suite=$WORK/tiny-$n
        mkdir -p "$suite"
        "$BIN/velk-gen" tiny-suite "$suite" "$n"
        t=$(timed "$BUILD/velk-test" "$suite")
        f=$(timed "$BIN/velk-floor" "$suite")
        awk -v n="$n" -v t="$t" -v f="$f" 'BEGIN { printf "  runner on %8d tiny files: %.3f s, %.2f us per file (floor %.2f us per file)\n", n, t, t / n * 1e6, f / n * 1e6 }'
        rm -rf "$suite"
    done
fi

# ---------------------------------------------------------------------------
if want growth; then
    section "Growth of velk's own work (cost per unit at 100 times the size)"
    if [[ -x $BUILD/src/cli/velk ]] && command -v valgrind >/dev/null 2>&1; then
        VELK=$BUILD/src/cli/velk GROWTH_WORK=$WORK/growth bash "$ROOT/bench/velk_growth.sh" | tail -n +2
    else
        echo "  velk or valgrind is missing"
    fi
fi

# ---------------------------------------------------------------------------
if want reduce; then
    # shellcheck source=bench/reduce_bench.sh
    source "$ROOT/bench/reduce_bench.sh"
fi


# ---------------------------------------------------------------------------
if want case-memory; then
    section "Peak memory on one very large case (goal: at most 1.5 times velk-test)"
    if [[ -x $BUILD/src/cli/velk ]]; then
        memory_sizes="1 10"
        [[ $FULL == 1 ]] && memory_sizes="1 10 100"
        BENCH_BUILD=$BUILD MEMORY_SIZES=$memory_sizes MEMORY_WORK=$WORK/case-memory \
            bash "$ROOT/bench/velk_memory.sh" | tail -n +2
    else
        echo "  velk is missing"
    fi
fi
