#!/usr/bin/env bash
# Builds the engine and the stress programs in their own build directory and
# runs the tests labelled "stress": 8 processes sharing one table with two
# indexes and a memo file, a writer killed at random points again and
# again, pack and zap killed at random points, and several programs on one
# table (tests/stress/shared_files.cpp, with the program's restructure and
# record save from its logic library and kvdb's memo set).  Extra arguments
# go to ctest (for example --repeat until-fail:3).
#   tests/stress/run.sh [ctest options...]
# Environment: KV_STRESS_BUILD overrides the build directory, KV_SANITIZE=ON
# builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${KV_STRESS_BUILD:-build-robust-stress}"
cmake -S . -B "$build" -G Ninja -DKV_BUILD_BENCH=OFF \
      -DKV_SANITIZE="${KV_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kv_stress kv_crash kv_large_index kv_pack_kill kv_shared_files kvdb >/dev/null
ctest --test-dir "$build" -L stress --output-on-failure -V "$@"
