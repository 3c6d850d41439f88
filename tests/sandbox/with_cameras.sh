#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command in the test sandbox (udevsandbox) with N virtual webcams:
# "HD WebCam" DOCS_WEBCAM_0 at /dev/video0, DOCS_WEBCAM_1 at /dev/video1, ...
# (640x480 and 1280x720), listed in the sandbox's udev database, with the
# virtual camera preloaded and camprobe on PATH. What the READMEs' samples
# show is what these cameras answer.
#   with_cameras.sh [--scratch] BUILD_DIR N COMMAND [ARGS...]
# --scratch (./dev try): the command also gets a process namespace and an
# empty /tmp of its own, and starts in /tmp, so that the processes it leaves
# running and the files it writes there end with it.
# Exit status: the command's; 77 where private mount namespaces are not
# allowed here.
set -euo pipefail
scratch=0
if [ "${1:-}" = --scratch ]; then
    scratch=1
    shift
fi
build=$(cd "$1" && pwd)
count=$2
shift 2
case $count in
    [1-9] | [1-9][0-9]) ;;
    *) echo "with_cameras.sh: the number of cameras is 1 to 99, not '$count'" >&2; exit 2 ;;
esac

if [ "${WITH_CAMERAS_INSIDE:-}" != 1 ]; then
    self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
    options=()
    [ $scratch -eq 0 ] || options=(--scratch)
    exec env WITH_CAMERAS_INSIDE=1 "$build/tests/sandbox/udevsandbox" -- \
        "$self" "${options[@]}" "$build" "$count" "$@"
fi
unset WITH_CAMERAS_INSIDE

if [ $scratch -eq 1 ] && [ "${WITH_CAMERAS_SCRATCH:-}" != 1 ]; then
    # Process 1 of the new namespace is this script's next run (then the
    # command), and the kernel ends every process left in it when that ends.
    if unshare --pid --fork --kill-child --mount-proc true 2>/dev/null; then
        exec env WITH_CAMERAS_INSIDE=1 WITH_CAMERAS_SCRATCH=1 \
            unshare --pid --fork --kill-child --mount-proc "$0" --scratch "$build" "$count" "$@"
    fi
    echo "with_cameras.sh: no process namespace here; background jobs outlive the shell" >&2
fi
unset WITH_CAMERAS_SCRATCH
if [ $scratch -eq 1 ]; then
    mount -t tmpfs analogcamera-try /tmp
    cd /tmp
fi

devices=()
for ((n = 0; n < count; n++)); do
    "$build/tests/fixtures/udevfixture" --udev /run/udev/data --byid /dev/v4l/by-id --dev /dev \
        add-camera --model "HD WebCam" --serial "DOCS_WEBCAM_$n" --node "video$n"
    devices+=("/dev/video$n")
done
export LD_PRELOAD=$build/tests/virtualcam/libvirtualcam.so
VCAM_DEVICES=$(
    IFS=:
    echo "${devices[*]}"
)
export VCAM_DEVICES VCAM_SIZES=640x480,1280x720
export PATH=$build/tools:$PATH
exec "$@"
