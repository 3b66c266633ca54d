#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer and runs them side by side
# for the given number of seconds each (default 60), from the seed corpora in
# fuzz/corpus.  New inputs go to working corpora in the build directory, and
# crashes, leaks, time-outs and sanitizer reports to its artifacts directory.
# Ends with one line per target (executions, seconds, findings) and a non-zero
# status when any target found something.
#   tests/fuzz/run-all.sh [seconds] [processes per target] [targets...]
# Environment: KV_FUZZ_BUILD overrides the build directory.
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
per_target="${2:-1}"
shift 2 2>/dev/null || shift $#
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=()
    for source in fuzz/*_fuzz.cpp; do
        name="$(basename "$source" .cpp)"
        targets+=("${name%_fuzz}")
    done
fi
build="${KV_FUZZ_BUILD:-build-robust-fuzz}"
cmake -S . -B "$build" -G Ninja -DKV_FUZZ=ON -DKV_BUILD_APP=OFF -DKV_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 1
build_targets=()
for t in "${targets[@]}"; do build_targets+=("${t}_fuzz"); done
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}" >/dev/null || exit 1

# Longest input per target: tables and memo files of a few records, index
# files of a few pages, expressions of one line, programs of a few thousand
# operations.
max_len() {
    case "$1" in
        expr) echo 4096 ;;
        ops) echo 8192 ;;
        index) echo 16384 ;;
        *) echo 32768 ;;
    esac
}

pids=()
for t in "${targets[@]}"; do
    work="$build/fuzz-work/$t"
    artifacts="$build/fuzz-artifacts/$t"
    rm -rf "$artifacts"
    mkdir -p "$work" "$artifacts"
    for ((p = 0; p < per_target; ++p)); do
        "$build/bin/${t}_fuzz" "$work" "fuzz/corpus/$t" \
            -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=2048 \
            -artifact_prefix="$artifacts/" -print_final_stats=1 \
            >"$build/fuzz-work/$t.$p.log" 2>&1 &
        pids+=($!)
    done
done
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
for t in "${targets[@]}"; do
    runs=0
    for log in "$build/fuzz-work/$t".*.log; do
        n="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)"
        runs=$((runs + ${n:-0}))
    done
    findings="$(find "$build/fuzz-artifacts/$t" -type f | wc -l)"
    corpus="$(find "$build/fuzz-work/$t" -type f | wc -l)"
    echo "$t: $runs executions in $per_target x ${seconds}s, corpus $corpus, findings $findings"
    if [ "$findings" -ne 0 ]; then
        status=1
        find "$build/fuzz-artifacts/$t" -type f
    fi
done
exit $status
