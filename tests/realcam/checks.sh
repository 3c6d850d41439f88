# The checks of the real-kernel lane, sourced by guest.sh in the guest with
# check() and REALCAM_WORK, REALCAM_BUILD and REALCAM_SOURCE defined.

camera_serial=REALCAM-0001
camera_id=RealCam_Bulk_Test_WebCam_$camera_serial
camera_control=/run/realcam-camera.fifo
export REALCAM_CAMERA_LOG=$REALCAM_WORK/camera.log REALCAM_CAMERA_CONTROL=$camera_control
export REALCAM_CAMERA_LINK=/dev/v4l/by-id/usb-${camera_id}-video-index0

boot_system() {
    modprobe vhci-hcd && modprobe uvcvideo || return 1
    /lib/systemd/systemd-udevd --daemon || return 1
    udevadm trigger --action=add && udevadm settle --timeout=60 || return 1
    uname -r
    test -w /sys/devices/platform/vhci_hcd.0/attach
}

# Starts the camera and waits for udev to link its capture node.
plug_camera() {
    mkfifo "$camera_control" || return 1
    "$REALCAM_BUILD/tests/realcam/realcam_uvcdevice" --frames "$REALCAM_WORK/frames" \
        --log "$REALCAM_CAMERA_LOG" --control "$camera_control" --serial "$camera_serial" \
        >"$REALCAM_WORK/camera.out" 2>&1 &
    local i
    for i in $(seq 60); do
        [ -e "$REALCAM_CAMERA_LINK" ] && break
        sleep 1
    done
    udevadm settle --timeout=30
    ls -l /dev/v4l/by-id /dev/v4l/by-path
    [ -e "$REALCAM_CAMERA_LINK" ] || return 1
    for record in /run/udev/data/c189:* /run/udev/data/c81:*; do
        echo "--- $record"
        cat "$record"
    done
    cp -r /run/udev/data "$REALCAM_WORK/udev-data"
}

# The device's own rate and the kernel's buffer fields, from v4l2-ctl.
stream_v4l2() {
    local node=$(readlink -f "$REALCAM_CAMERA_LINK")
    v4l2-ctl -d "$node" --all
    v4l2-ctl -d "$node" --list-formats-ext
    v4l2-ctl -d "$node" --set-fmt-video=width=1920,height=1080,pixelformat=MJPG --set-parm=20 \
        --stream-mmap=4 --stream-count=60 --verbose --stream-to=/tmp/stream.mjpg \
        >/tmp/stream.log 2>&1 || return 1
    cat /tmp/stream.log
    # The device's rate from the kernel's sequence numbers and timestamps
    # (decoding in an emulated guest is no measure of the driver).
    awk '/cap dqbuf:/ {
             for (i = 1; i <= NF; ++i) {
                 if ($i == "seq:") seq = $(i + 1)
                 if ($i == "ts:") ts = $(i + 1)
             }
             if (n == 0) { seq0 = seq; ts0 = ts }
             ++n
         }
         END {
             rate = (seq - seq0) / (ts - ts0)
             printf "frames=%d sequence=%d..%d rate=%.2ffps\n", n, seq0, seq, rate
             exit !(n == 60 && seq - seq0 == 59 && rate > 10 && rate < 22)
         }' /tmp/stream.log
}

check system boot_system || return
check plug plug_camera || return
check v4l2 stream_v4l2
