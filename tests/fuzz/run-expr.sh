#!/usr/bin/env bash
# Builds the expression fuzz target with clang and libFuzzer in its own build
# directory and runs it for the given number of seconds (default 60) from the
# seed corpus.  New inputs go to a working corpus in the build directory;
# crashes are written there too.
#   tests/fuzz/run-expr.sh [seconds] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
shift || true
build=build-expr-fuzz
cmake -S . -B "$build" -G Ninja -DKV_FUZZ=ON -DKV_BUILD_APP=OFF -DKV_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j "$(nproc)" --target expr_fuzz
work="$build/expr-corpus"
artifacts="$build/expr-artifacts"
mkdir -p "$work" "$artifacts"
"$build/bin/expr_fuzz" "$work" fuzz/corpus/expr \
    -max_total_time="$seconds" -max_len=4096 -artifact_prefix="$artifacts/" \
    -print_final_stats=1 "$@"
