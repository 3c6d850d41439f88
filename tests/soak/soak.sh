#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two virtual cameras grabbing at 1920x1080 and 20 fps through the plug-in for
# the given time, with the soak host printing its resident memory each minute.
# Fails when the memory grows by more than SOAK_MAX_GROWTH_KB (default 8192)
# from the end of the warm-up (minute 2) to the end.
#   tests/soak/soak.sh BUILD_DIR [minutes, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:?usage: soak.sh BUILD_DIR [minutes]}
minutes=${2:-10}
max_growth_kb=${SOAK_MAX_GROWTH_KB:-8192}
warmup_minute=2

cmake --build "$build" --target soakhost >/dev/null
vcam=$build/tests/virtualcam/libvirtualcam.so
log=$build/tests/soak/soak.log

"$build/tests/sandbox/udevsandbox" -- env \
    LD_PRELOAD="$vcam" VCAM_DEVICES=/dev/video0:/dev/video1 \
    VCAM_SIZES=1920x1080,1280x720 VCAM_FPS=20 \
    "$build/tests/soak/soakhost" "$minutes" | tee "$log"

[ "$minutes" -gt "$warmup_minute" ] || exit 0
start=$(awk -v m="$warmup_minute" '$2 == "minute" && $3 == m { print $5 }' "$log")
end=$(awk '$2 == "minute" { last = $5 } END { print last }' "$log")
growth=$((end - start))
echo "soak: rss after warm-up ${start} kB, at the end ${end} kB, growth ${growth} kB (limit ${max_growth_kb})"
[ "$growth" -le "$max_growth_kb" ]
