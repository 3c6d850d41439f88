#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The real-kernel lane inside the guest, run as its first process after the
# initramfs switched to the machine's own root (read-only, under a tmpfs
# overlay). Sets up what a booted system has (proc, sys, run, udev), loads
# the USB/IP host controller and uvcvideo, runs the checks of checks.sh and
# leaves in the work directory (shared with the host):
#   results   one line per check, "pass NAME" or "fail NAME (exit N)"
#   NAME.log  each check's output
#   status    "done" once every check ran; a hang leaves "watchdog"
# then powers the guest off. A watchdog powers it off after
# realcam.timeout seconds whatever happens.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TZ=UTC

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs -o mode=755 tmpfs /run
# /tmp stays the overlay's (writable, in memory): a tmpfs over it would hide
# a tree, and the work directory, that live under the host's /tmp.
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm

param() { tr ' ' '\n' </proc/cmdline | sed -n "s/^realcam\.$1=//p"; }
export REALCAM_WORK=$(param work) REALCAM_BUILD=$(param build) REALCAM_SOURCE=$(param source)
timeout=$(param timeout)

poweroff_now() {
    sync
    echo o >/proc/sysrq-trigger
    sleep 30
}

(
    sleep "${timeout:-1800}"
    echo "watchdog: the guest did not finish within ${timeout:-1800} s" >>"$REALCAM_WORK/results"
    echo watchdog >"$REALCAM_WORK/status"
    poweroff_now
) &

cd "$REALCAM_WORK" || poweroff_now
: >results

# check NAME COMMAND...: runs the command with its output in NAME.log and
# records whether it passed.
check() {
    local name=$1 rc
    shift
    echo "realcam: $name" >/dev/console
    "$@" >"$name.log" 2>&1
    rc=$?
    if [ $rc -eq 0 ]; then
        echo "pass $name" >>results
    else
        echo "fail $name (exit $rc)" >>results
    fi
    echo "realcam: $name exit $rc" >/dev/console
    return $rc
}

source "$REALCAM_SOURCE/tests/realcam/checks.sh"

echo done >status
poweroff_now
