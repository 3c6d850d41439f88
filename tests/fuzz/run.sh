#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz preset and runs every libFuzzer target for the given time.
#   tests/fuzz/run.sh [seconds per target, default 60] [target...]
# Targets run one after another unless FUZZ_JOBS > 1 runs them side by side.
# Each grows its own corpus in build/fuzz/corpus/<target>, seeded from
# tests/fuzz/seeds/<target>; a finding is written to build/fuzz/findings/ and
# makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(usbcamerascan facecamerainfo)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Absolute paths: the face-camera target works in a directory of its own.
out=$PWD/build/fuzz
mkdir -p "$out/findings"
# Full stacks on allocation, so that the suppressions can name Qt's functions.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizers/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
    local name=$1
    local corpus=$out/corpus/$name
    mkdir -p "$corpus"
    echo "fuzz: $name for ${seconds}s"
    "$out/tests/fuzz/fuzz_$name" "$corpus" "$PWD/tests/fuzz/seeds/$name" \
        -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/findings/$name-" \
        >"$out/$name.log" 2>&1
    local rc=$?
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)|ERROR|SUMMARY|fuzz_' "$out/$name.log" || true
    [ $rc -eq 0 ] || echo "fuzz: $name FAILED (exit $rc), see $out/$name.log"
    return $rc
}

status=0
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
    pids=()
    for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
    for p in "${pids[@]}"; do wait "$p" || status=1; done
else
    for t in "${targets[@]}"; do run_one "$t" || status=1; done
fi
exit $status
