#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The driver at work, for a newcomer: list the cameras, grab a few seconds
# with the live rate, keep a snapshot, and show the frames in a window when
# there is a display. Uses a real camera when the plug-in finds one;
# otherwise two virtual webcams inside a private mount namespace, so nothing
# on this machine changes.
#   tools/demo.sh BUILD_DIR
set -euo pipefail
# One stream, so that progress, notes and results keep their order in a log.
exec 2>&1

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 1
fi
build=$(cd "$1" && pwd)
probe="$build/tools/camprobe"
snapshot="$build/demo-snapshot.png"
grab_seconds=4

# Inside the sandbox the roots are private throw-away copies (see below).
udev_dir=/run/udev/data
byid_dir=/dev/v4l/by-id
dev_dir=/dev

need() {
    if [ ! -e "$1" ]; then
        echo "demo: $1 is missing; build first (./dev build)" >&2
        exit 1
    fi
}

step() {
    printf '\n== %s ==\n' "$*"
}

show_grab() {
    step "camprobe grab: $grab_seconds seconds, live rate once a second"
    "$probe" grab --duration "$grab_seconds" --progress --snapshot "$snapshot" "$@"
    step "snapshot of the last frame: $snapshot"
}

# Only where there is a screen to show the window on.
show_view() {
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        return 0
    fi
    step "camprobe view: the frames in a window for $grab_seconds seconds"
    "$probe" view --duration "$grab_seconds" "$@"
}

virtual_demo() {
    local fixture="$build/tests/fixtures/udevfixture"
    local roots=(--udev "$udev_dir" --byid "$byid_dir" --dev "$dev_dir")
    "$fixture" "${roots[@]}" add-camera --model "HD WebCam C270" --serial DEMO_WEBCAM_0001 \
        --node video0 >/dev/null
    "$fixture" "${roots[@]}" add-camera --model "USB Camera" --serial DEMO_CAMERA_0002 \
        --node video1 >/dev/null
    export LD_PRELOAD="$build/tests/virtualcam/libvirtualcam.so"
    export VCAM_DEVICES=/dev/video0:/dev/video1
    export VCAM_SIZES=1280x720,640x480
    export VCAM_FPS=30,20,15

    step "camprobe list: two virtual webcams"
    "$probe" list
    show_grab --camera DEMO_WEBCAM_0001
    show_view --camera DEMO_WEBCAM_0001

    step "camprobe watch: DEMO_CAMERA_0002 is unplugged and plugged back"
    "$probe" watch --duration 5 &
    local watcher=$!
    sleep 1.5
    "$fixture" "${roots[@]}" remove-camera --serial DEMO_CAMERA_0002
    sleep 2
    "$fixture" "${roots[@]}" add-camera --model "USB Camera" --serial DEMO_CAMERA_0002 \
        --node video1 >/dev/null
    wait "$watcher"
}

need "$probe"
if [ "${CAMPROBE_DEMO_SANDBOXED:-}" = 1 ]; then
    virtual_demo
    exit 0
fi

rc=0
"$probe" list >/dev/null 2>&1 || rc=$?
case $rc in
    0)
        step "camprobe list: the cameras of this machine"
        "$probe" list
        show_grab
        show_view
        ;;
    3)
        echo "demo: no camera on this machine; showing the virtual camera instead"
        need "$build/tests/sandbox/udevsandbox"
        need "$build/tests/fixtures/udevfixture"
        need "$build/tests/virtualcam/libvirtualcam.so"
        rc=0
        CAMPROBE_DEMO_SANDBOXED=1 "$build/tests/sandbox/udevsandbox" -- "$0" "$build" || rc=$?
        if [ $rc -eq 77 ]; then
            echo "demo: this machine allows no private mount namespaces, so the" \
                 "virtual camera cannot be shown here" >&2
            exit 1
        fi
        [ $rc -eq 0 ] || exit $rc
        ;;
    *)
        "$probe" list || true
        exit $rc
        ;;
esac
echo
echo "demo: done; open $snapshot to see the last frame"
