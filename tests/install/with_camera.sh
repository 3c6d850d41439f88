#!/usr/bin/env bash
# Runs a command in the test sandbox with one virtual webcam at /dev/video0,
# listed in the sandbox's udev database. Exit status: the command's; 77 where
# private mount namespaces are not allowed.
#   with_camera.sh BUILD_DIR COMMAND [ARGS...]
set -euo pipefail
build=$1
shift
if [ "${WITH_CAMERA_INSIDE:-}" != 1 ]; then
    exec env WITH_CAMERA_INSIDE=1 "$build/tests/sandbox/udevsandbox" -- "$0" "$build" "$@"
fi
"$build/tests/fixtures/udevfixture" --udev /run/udev/data --byid /dev/v4l/by-id --dev /dev \
    add-camera --model "HD WebCam" --serial HOST_WEBCAM --node video0 >/dev/null
LD_PRELOAD="$build/tests/virtualcam/libvirtualcam.so" VCAM_DEVICES=/dev/video0 \
    VCAM_SIZES=640x480 VCAM_FPS=20 exec "$@"
