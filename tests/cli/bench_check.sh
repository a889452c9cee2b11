#!/usr/bin/env bash
# Wall time of `velk check --jobs N` against `velk-test` on one large suite:
# the median of RUNS runs of each, output sent to /dev/null.
#
#   tests/cli/bench_check.sh BUILD SUITE [COUNT] [JOBS...]
#
# BUILD is a build folder configured with -DCMAKE_BUILD_TYPE=Release
# -DVELK_BENCH=ON (it provides velk, velk-test and velk-gen). SUITE is made
# with COUNT cases (default 100000) by velk-gen when it does not exist.
# JOBS defaults to "1 2 4 8" and the number of cores.
set -euo pipefail

build=${1:?usage: bench_check.sh BUILD SUITE [COUNT] [JOBS...]}
suite=${2:?usage: bench_check.sh BUILD SUITE [COUNT] [JOBS...]}
count=${3:-100000}
shift $(( $# < 3 ? $# : 3 ))
jobs=("$@")
if ((${#jobs[@]} == 0)); then jobs=(1 2 4 8 "$(nproc)"); fi
runs=${RUNS:-3}

velk=$build/src/cli/velk
runner=$build/velk-test
gen=$build/bench/velk-gen

if [ ! -d "$suite" ]; then
    mkdir -p "$suite"
    "$gen" suite "$suite" "$count" 7
fi

# The median wall time, in seconds, of running "$@" $runs times.
median() {
    local times=()
    for ((i = 0; i < runs; i++)); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

echo "suite: $suite ($(ls "$suite" | wc -l) files), $runs runs each, load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %s\n' "velk-test" "$(median "$runner" "$suite")"
for n in "${jobs[@]}"; do
    printf '%-28s %s\n' "velk check --jobs $n" "$(median "$velk" check --jobs "$n" "$suite")"
done
printf '%-28s %s\n' "velk check --jobs ${jobs[-1]} -q" "$(median "$velk" check -q --jobs "${jobs[-1]}" "$suite")"
