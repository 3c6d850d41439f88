#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the default preset with the benchmarks and runs them: `./dev bench`.
#
#   bench/run.sh [scan] [watchdog] [frames] [age] [scale] [decode]   (all when none given)
#
# Each program runs in the setting it needs (virtual camera preloaded, udev
# sandbox; decode needs neither) and writes its Google Benchmark JSON to
# build/default/bench/results/; build/default/bench/results.json gathers
# every run with its settings.
# Knobs, for quicker or longer runs: BENCH_ROUNDS (3), BENCH_FRAMES (60),
# BENCH_HANDOFFS (40), BENCH_LOCKWAIT_S (4), BENCH_WATCHDOG_S (5),
# BENCH_SCALE_S (6), BENCH_AGE_S (8), BENCH_DECODE_PASSES (6);
# BENCH_MALLOC_MODES (dynamic mmap-always heap-kept); BENCH_PHOTOS_DIR
# (tests/data/photos), the photographs the frames are tiled from;
# BENCH_FILTER, a Google Benchmark filter (a regular expression on the
# names) given to every program, after any of its own;
# BENCH_BUILD_DIR builds and runs in another directory.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only the benchmarks and what they run on: the plug-in, the virtual camera
# and the sandbox.
targets=(bench_frames bench_age bench_scale bench_watchdog bench_scan bench_decode make_frames analogcamera virtualcam udevsandbox)
if [ -n "${BENCH_BUILD_DIR:-}" ]; then
    build=$BENCH_BUILD_DIR
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DANALOGCAMERA_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$build" --target "${targets[@]}"
else
    build=build/default
    cmake --preset default -DANALOGCAMERA_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build --preset default --target "${targets[@]}"
fi

bin=$build/bench
vcam=$(realpath "$build/tests/virtualcam/libvirtualcam.so")
sandbox=$build/tests/sandbox/udevsandbox
out=$build/bench/results
rm -rf "$out"
mkdir -p "$out"

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(scan watchdog frames age scale decode)

# Photographic frames as a UVC camera sends them (4:2:2, quality 80, no
# Huffman tables), tiled from the test photographs; the flat test pattern
# would flatter any decoder. Served through VCAM_JPEG_DIR.
frames_dir=$build/bench/frames
photos=${BENCH_PHOTOS_DIR:-tests/data/photos}
rm -rf "$frames_dir"
mkdir -p "$frames_dir"
"$build/bench/make_frames" "$frames_dir" "$photos" 1280x720 1920x1080 \
    || echo "bench: no photographs made; the frame path runs on the test pattern" >&2

# The allocator settings the frame path is measured under. glibc's dynamic
# mmap threshold lets a per-frame multi-megabyte buffer come either from the
# heap or from fresh pages, depending on the process's earlier allocations.
# dynamic is what a host has; the other two pin the thresholds, in the
# benchmark's process only: mmap-always maps every frame buffer fresh,
# heap-kept keeps them in the heap.
declare -A malloc_env=(
    [dynamic]=""
    [mmap-always]="MALLOC_MMAP_THRESHOLD_=131072"
    [heap-kept]="MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=268435456"
)
read -r -a malloc_modes <<<"${BENCH_MALLOC_MODES:-dynamic mmap-always heap-kept}"

runs=()
# run NAME "ENV ..." PROGRAM [ARGS...]
run() {
    local name=$1 settings=$2
    shift 2
    echo
    echo "== $name${settings:+ ($settings)}"
    local rc=0
    local filter=()
    [ -n "${BENCH_FILTER:-}" ] && filter=(--benchmark_filter="$BENCH_FILTER")
    env $settings "$@" "${filter[@]}" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
        | tee "$out/$name.txt" || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "bench: $name exited with $rc" >&2
        return "$rc"
    fi
    runs+=("$name|$settings")
}

for group in "${groups[@]}"; do
    case $group in
    scan)
        run scan "" "$bin/bench_scan"
        ;;
    watchdog)
        # The watchdog's scan reads the fixed /run/udev/data and
        # /dev/v4l/by-id; the sandbox gives the benchmark its own.
        rc=0
        run watchdog "" "$sandbox" -- "$bin/bench_watchdog" || rc=$?
        if [ "$rc" -eq 77 ]; then
            echo "bench: no private mount namespaces here; watchdog figures skipped" >&2
        elif [ "$rc" -ne 0 ]; then
            exit "$rc"
        fi
        ;;
    frames)
        for mode in "${malloc_modes[@]}"; do
            for size in 1280x720 1920x1080; do
                filter=()
                # The hand-off does not allocate; it is measured once.
                [ "$mode" = dynamic ] || filter=(--benchmark_filter=FramePath)
                run "frames-$mode-$size" \
                    "LD_PRELOAD=$vcam VCAM_DEVICES=/dev/video0 VCAM_UNPACED=1 VCAM_SIZES=$size VCAM_JPEG_DIR=$frames_dir ${malloc_env[$mode]}" \
                    "$bin/bench_frames" "${filter[@]}"
            done
        done
        ;;
    age)
        # Photographic frames, each told by its pixels: 32 of them span more
        # camera periods than any age measured. The camera at its own 30 fps.
        age_frames_dir=$build/bench/age-frames
        rm -rf "$age_frames_dir"
        mkdir -p "$age_frames_dir"
        age_frames=()
        if "$build/bench/make_frames" --count 32 "$age_frames_dir" "$photos" 1280x720 1920x1080; then
            age_frames=("VCAM_JPEG_DIR=$age_frames_dir")
        else
            echo "bench: no photographs made; frame age is measured on the test pattern" >&2
        fi
        for size in 1280x720 1920x1080; do
            run "age-$size" "LD_PRELOAD=$vcam VCAM_DEVICES=/dev/video0 VCAM_FPS=30 VCAM_SIZES=$size ${age_frames[*]}" \
                "$bin/bench_age"
        done
        ;;
    scale)
        devices=$(printf '/dev/video%d:' 0 1 2 3 4 5 6 7)
        run scale "LD_PRELOAD=$vcam VCAM_DEVICES=${devices%:} VCAM_FPS=20 VCAM_SIZES=1920x1080 VCAM_JPEG_DIR=$frames_dir" \
            "$bin/bench_scale"
        ;;
    decode)
        # The decode alone, on the photographic frames read from the files.
        rc=0
        run decode "BENCH_JPEG_DIR=$frames_dir" "$bin/bench_decode" || rc=$?
        if [ "$rc" -eq 77 ]; then
            echo "bench: no photographic frames; decode figures skipped" >&2
        elif [ "$rc" -ne 0 ]; then
            exit "$rc"
        fi
        ;;
    *)
        echo "bench: unknown group '$group' (scan, watchdog, frames, age, scale, decode)" >&2
        exit 2
        ;;
    esac
done

# One file with every run: its name, its settings and Google Benchmark's
# output as it stands.
{
    printf '{\n  "runs": [\n'
    sep=""
    for entry in "${runs[@]}"; do
        name=${entry%%|*}
        settings=${entry#*|}
        printf '%s    {"name": "%s", "settings": "%s", "result":\n' "$sep" "$name" "$settings"
        cat "$out/$name.json"
        printf '    }'
        sep=$',\n'
    done
    printf '\n  ]\n}\n'
} >"$build/bench/results.json"

echo
echo "== summary (ratios are medians over the rounds)"
for entry in "${runs[@]}"; do
    name=${entry%%|*}
    echo "-- $name"
    grep -E '^(FramePath/.*/ratio|FrameAge/.*/median|Handoff/.*/(ratio|lock_wait)|Scan/|Watchdog/|Scale/|Decode/.*/ratio)' "$out/$name.txt" \
        | sed -E 's/ +/ /g' || true
done
echo
echo "bench: results in $build/bench/results.json"
