# SPDX-License-Identifier: Apache-2.0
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

# Waits up to 60 s for udev to link the camera's capture node.
wait_for_link() {
    local i
    for i in $(seq 120); do
        [ -e "$REALCAM_CAMERA_LINK" ] && return 0
        sleep 0.5
    done
    return 1
}

# wait_for_line PATTERN FILE PID: until FILE has a line matching PATTERN,
# PID has ended, or 60 s have passed.
wait_for_line() {
    local i
    for i in $(seq 120); do
        grep -q "$1" "$2" && return 0
        kill -0 "$3" 2>/dev/null || return 0
        sleep 0.5
    done
}

camera_command() {
    echo "$1" >"$camera_control"
}

# Starts the camera and waits for udev to link its capture node.
plug_camera() {
    mkfifo "$camera_control" || return 1
    REALCAM_TRACE=1 "$REALCAM_BUILD/tests/realcam/realcam_uvcdevice" --frames "$REALCAM_WORK/frames" \
        --log "$REALCAM_CAMERA_LOG" --control "$camera_control" --serial "$camera_serial" \
        >"$REALCAM_WORK/camera.out" 2>&1 &
    wait_for_link
    udevadm settle --timeout=30
    ls -l /dev/v4l/by-id /dev/v4l/by-path
    [ -e "$REALCAM_CAMERA_LINK" ] || return 1
    for record in /run/udev/data/c189:* /run/udev/data/c81:*; do
        echo "--- $record"
        cat "$record"
    done
    cp -r /run/udev/data "$REALCAM_WORK/udev-data"
}

# v4l2-ctl streams 60 frames of 1920x1080 at 20 fps from NODE (its log in
# /tmp/stream.log); passes when they came with consecutive sequence numbers
# at a plausible rate. The device's rate from the kernel's sequence numbers
# and timestamps (decoding in an emulated guest is no measure of the driver).
stream_60_frames() {
    v4l2-ctl -d "$1" --set-fmt-video=width=1920,height=1080,pixelformat=MJPG --set-parm=20 \
        --stream-mmap=4 --stream-count=60 --verbose --stream-to=/tmp/stream.mjpg \
        >/tmp/stream.log 2>&1 || return 1
    cat /tmp/stream.log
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
             exit !(n == 60 && seq - seq0 == 59 && rate > 4 && rate < 22)
         }' /tmp/stream.log
}

# The device's own rate and the kernel's buffer fields, from v4l2-ctl.
stream_v4l2() {
    local node=$(readlink -f "$REALCAM_CAMERA_LINK")
    v4l2-ctl -d "$node" --all
    v4l2-ctl -d "$node" --list-formats-ext
    echo "exposure in aperture priority mode:"
    v4l2-ctl -d "$node" -c exposure_time_absolute=100 && return 1
    stream_60_frames "$node"
}

# A second camera, streaming over an isochronous endpoint (alternate
# setting 1, which uvcvideo selects to start a stream): v4l2-ctl and
# camprobe through the plug-in.
iso_camera() {
    local control=/run/realcam-iso.fifo serial=REALCAM-ISO-0001
    local id=RealCam_Iso_Test_WebCam_$serial
    local link=/dev/v4l/by-id/usb-$id-video-index0
    mkfifo "$control" || return 1
    REALCAM_TRACE=1 "$REALCAM_BUILD/tests/realcam/realcam_uvcdevice" --frames "$REALCAM_WORK/frames" \
        --log "$REALCAM_WORK/camera-iso.log" --control "$control" --serial "$serial" \
        --product "Iso Test WebCam" --port 1 --isochronous 1 >>"$REALCAM_WORK/camera.out" 2>&1 &
    local i
    for i in $(seq 120); do
        [ -e "$link" ] && break
        sleep 0.5
    done
    [ -e "$link" ] || return 1
    local rc=0
    stream_60_frames "$(readlink -f "$link")" || rc=1
    grep -q 'set_interface 1' "$REALCAM_WORK/camera-iso.log" || rc=1
    local out
    out=$(camprobe -q grab --camera "$id" --frames 5 --timeout 60 --no-progress) || rc=1
    echo "$out"
    grep -q 'frames=5 .*resolution=1920x1080' <<<"$out" || rc=1
    echo quit >"$control"
    return $rc
}

# The plug-in through a host, on the real node (tests/realcam/tst_realcam.cpp).
plugin_host() {
    "$REALCAM_BUILD/tests/realcam/tst_realcam" -v1 || return
    wait_for_link
}

camprobe() {
    "$REALCAM_BUILD/tools/camprobe" "$@"
}

# expect_exit CODE COMMAND...: runs the command, passes when it exits CODE.
expect_exit() {
    local expected=$1 rc=0
    shift
    "$@" || rc=$?
    echo "exit $rc (expected $expected)"
    [ "$rc" -eq "$expected" ]
}

probe_list() {
    local out
    out=$(camprobe list --json) || return
    echo "$out"
    local node=$(readlink -f "$REALCAM_CAMERA_LINK")
    grep -q "\"serial\": *\"$camera_id\"" <<<"$out" \
        && grep -q '"model": *"Bulk Test WebCam"' <<<"$out" \
        && grep -q "\"device_node\": *\"$node\"" <<<"$out" \
        && grep -q '"is_face_recongnize": *true' <<<"$out" \
        && grep -q '"usb_id": *"1209:0001"' <<<"$out" \
        && grep -q '"usb_port": *"1-1"' <<<"$out" \
        && grep -q '"usb_speed_mbps": *480' <<<"$out"
}

probe_grab() {
    local out
    out=$(camprobe -q grab --frames 5 --timeout 60 --no-progress) || return
    echo "$out"
    grep -q 'frames=5 .*resolution=1920x1080 mode=colour' <<<"$out"
}

# With the camera's auto exposure switched to manual first: uvcvideo refuses
# the absolute exposure otherwise.
probe_set() {
    local node=$(readlink -f "$REALCAM_CAMERA_LINK")
    v4l2-ctl -d "$node" -c auto_exposure=1 || return
    local before=$(wc -l <"$REALCAM_CAMERA_LOG")
    camprobe -q set --gain 10 --exposure 50 --timeout 60 || return
    tail -n +$((before + 1)) "$REALCAM_CAMERA_LOG" | grep 'control SET_CUR' >/tmp/set.log
    v4l2-ctl -d "$node" -c auto_exposure=3
    cat /tmp/set.log
    [ "$(cut -d' ' -f2- /tmp/set.log)" = "control SET_CUR gain 10
control SET_CUR exposure_absolute 50" ]
}

# The technician's controls on uvcvideo, beside the driver: automatic
# exposure off and an exposure time with set --control, every writable
# control saved, automatic exposure back on (which locks the exposure time),
# and set --restore, which must switch the mode first for the saved time to
# take; v4l2-ctl reads the result.
probe_technician_controls() {
    local node=$(readlink -f "$REALCAM_CAMERA_LINK") rc=0
    camprobe -q set --control auto_exposure=manual --control exposure_time_absolute=80 \
        --timeout 60 || return
    camprobe controls --save /tmp/controls.json || return
    cat /tmp/controls.json
    # What a restore in the file's order would meet: an exposure time sent
    # under automatic exposure (refused, exit 9, where uvcvideo checks the
    # mode; shown, not required).
    camprobe -q set --control auto_exposure=aperture --control exposure_time_absolute=90 \
        --timeout 60
    echo "exit $?"
    camprobe -q set --restore /tmp/controls.json --timeout 60 || rc=$?
    local after
    after=$(v4l2-ctl -d "$node" -C auto_exposure,exposure_time_absolute)
    echo "$after"
    v4l2-ctl -d "$node" -c auto_exposure=3
    echo "exit $rc (expected 0)"
    [ $rc -eq 0 ] && grep -q '^auto_exposure: 1 ' <<<"$after" \
        && grep -q '^exposure_time_absolute: 80$' <<<"$after"
}

# The detach comes once the watch says it is watching (its start, the
# plug-in's load and first scan, can take seconds in the emulated guest).
probe_watch() {
    udevadm settle --timeout=30
    wait_for_link || return
    camprobe watch --duration 30 >/tmp/watch.out 2>/tmp/watch.err &
    local watcher=$!
    wait_for_line '^watching ' /tmp/watch.err $watcher
    sleep 1
    camera_command detach
    sleep 5
    camera_command attach
    wait_for_link || return
    local rc=0
    wait $watcher || rc=$?
    cat /tmp/watch.err /tmp/watch.out
    echo "exit $rc"
    [ $rc -eq 0 ] && grep -q " $camera_id lost\$" /tmp/watch.out \
        && grep -q " $camera_id back\$" /tmp/watch.out
}

# Unplugged during a grab: exit code 7.
probe_lost() {
    camprobe -q grab --duration 120 --no-progress 2>/tmp/lost.err &
    local grabber=$!
    wait_for_line '^grabbing from ' /tmp/lost.err $grabber
    sleep 3
    camera_command detach
    local rc=0
    wait $grabber || rc=$?
    cat /tmp/lost.err
    echo "exit $rc (expected 7)"
    camera_command attach
    wait_for_link || return
    [ $rc -eq 7 ]
}

# The kernel's own answers, for comparison with the virtual camera's
# (run.sh compares them): kernel-facts.txt.
kernel_facts() {
    "$REALCAM_BUILD/tests/realcam/realcam_v4l2facts" "$(readlink -f "$REALCAM_CAMERA_LINK")" \
        "echo detach >$camera_control" >"$REALCAM_WORK/kernel-facts.txt" || return
    cat "$REALCAM_WORK/kernel-facts.txt"
    camera_command attach
    wait_for_link
}

# wait_for_path GLOB: until a path matches it (up to 60 s); prints it.
wait_for_path() {
    local i path
    for i in $(seq 120); do
        for path in $1; do
            [ -e "$path" ] && echo "$path" && return 0
        done
        sleep 0.5
    done
    return 1
}

# wait_for_no_path GLOB: until no path matches it (up to 30 s).
wait_for_no_path() {
    local i path left
    for i in $(seq 60); do
        left=
        for path in $1; do
            [ -e "$path" ] && left=1
        done
        [ -z "$left" ] && return 0
        sleep 0.5
    done
    return 1
}

camera_program() {
    "$REALCAM_BUILD/tests/realcam/realcam_uvcdevice" "$@"
}

# The capture node's link of the camera on vhci port PORT, function
# (video control interface) FUNCTION: by-path names are unique per port.
capture_link_glob() {
    echo "/dev/v4l/by-path/*-usb-0:$(($1 + 1)):1.$2-video-index0"
}

# What the kernel and udev made of the USB device on vhci port PORT: each
# interface and the driver bound to it, the nodes, links and records.
kernel_made() {
    local port=$1 usb=/sys/bus/usb/devices/1-$(($1 + 1))
    local interface summary=
    for interface in "$usb":1.*; do
        local driver=none
        [ -e "$interface/driver" ] && driver=$(basename "$(readlink "$interface/driver")")
        summary+=" ${interface##*:}=$(cat "$interface/bInterfaceClass")/$driver"
        ls "$interface" | grep -E '^(video4linux|sound|hidraw|tty)$' | while read -r kind; do
            echo "  $(basename "$interface") $kind: $(ls "$interface/$kind" | tr '\n' ' ')"
        done
    done
    echo "interfaces:$summary"
    echo "video nodes: $(ls -d "$usb":1.*/video4linux/video* 2>/dev/null | sed 's|.*/||' | tr '\n' ' ')"
    echo "sound: $(ls -d "$usb":1.*/sound/card* 2>/dev/null | sed 's|.*/||' | tr '\n' ' ')"
    ls -l /dev/v4l/by-id /dev/v4l/by-path 2>&1 | grep -- '->'
    local record
    for record in /run/udev/data/c189:* /run/udev/data/c81:* /run/udev/data/c116:*; do
        [ -e "$record" ] || continue
        echo "--- $record"
        cat "$record"
    done
}

# One real camera's descriptor set on vhci port 2 (plugged in, checked and
# unplugged again): what the kernel and udev made of it, what camprobe lists
# by the model rule and with the video-class opt-in, the formats uvcvideo
# read, and tst_realcam on its capture node.
real_camera() {
    local set=$1 port=2 name
    name=$(basename "$1" .desc)
    local control=/run/realcam-$name.fifo log=$REALCAM_WORK/camera-$name.log
    camera_program --descriptors "$set" --describe || return
    local function
    function=$(camera_program --descriptors "$set" --describe | sed -n 's/^capture-function //p')
    mkfifo "$control" || return
    REALCAM_TRACE=1 camera_program --descriptors "$set" --frames "$REALCAM_WORK/frames" \
        --log "$log" --control "$control" --port $port >>"$REALCAM_WORK/camera.out" 2>&1 &
    local rc=0 link node
    link=$(wait_for_path "$(capture_link_glob $port "$function")") || rc=1
    udevadm settle --timeout=30
    kernel_made $port
    if [ $rc -eq 0 ]; then
        node=$(readlink -f "$link")
        echo "capture node $node ($link)"
        v4l2-ctl -d "$node" --list-formats-ext
        echo "camprobe list, model rule:"
        camprobe list --json
        echo "camprobe list, video-class opt-in:"
        ANALOGCAMERA_LIST_VIDEO_CLASS=1 camprobe list --json
        REALCAM_CAMERA_SET=$set REALCAM_CAMERA_LINK=$link REALCAM_CAMERA_LOG=$log \
            REALCAM_CAMERA_CONTROL=$control "$REALCAM_BUILD/tests/realcam/tst_realcam" -v1 || rc=1
    else
        echo "no capture node came for function $function on port $port"
    fi
    echo quit >"$control"
    wait_for_no_path "/dev/v4l/by-path/*-usb-0:$((port + 1)):*" || rc=1
    rm -f "$control"
    return $rc
}

# json_values KEY: the values of "KEY": "VALUE" in camprobe's JSON, one a line.
json_values() {
    grep -o "\"$1\": *\"[^\"]*\"" | sed 's/.*: *"\(.*\)"/\1/'
}

# Two identical cameras without a serial string at once (ports 3 and 4):
# udev gives both the same by-id names; the plug-in must still list two
# cameras, each with its own capture node.
twins() {
    local set=$REALCAM_SOURCE/tests/realcam/cameras/canyon-cne-cwc2.desc port function
    function=$(camera_program --descriptors "$set" --describe | sed -n 's/^capture-function //p')
    for port in 3 4; do
        mkfifo /run/realcam-twin$port.fifo || return
        camera_program --descriptors "$set" --frames "$REALCAM_WORK/frames" \
            --log "$REALCAM_WORK/camera-twin$port.log" --control /run/realcam-twin$port.fifo \
            --port $port >>"$REALCAM_WORK/camera.out" 2>&1 &
    done
    local rc=0 nodes=
    for port in 3 4; do
        local link
        link=$(wait_for_path "$(capture_link_glob $port "$function")") || rc=1
        nodes+="$(readlink -f "$link") "
        echo "port $port: $link -> $(readlink -f "$link")"
    done
    udevadm settle --timeout=30
    echo "by-id:"
    ls -l /dev/v4l/by-id | grep -- '->'
    local out
    out=$(ANALOGCAMERA_LIST_VIDEO_CLASS=1 camprobe list --json) || rc=1
    echo "$out"
    local serials listed
    serials=$(json_values serial <<<"$out" | sort | uniq -c)
    listed=$(json_values device_node <<<"$out" | sort | tr '\n' ' ')
    echo "serials: $serials"
    echo "device_node values: $listed"
    echo "capture nodes:      $(tr ' ' '\n' <<<"$nodes" | grep . | sort | tr '\n' ' ')"
    [ "$listed" = "$(tr ' ' '\n' <<<"$nodes" | grep . | sort | tr '\n' ' ')" ] || rc=1
    for port in 3 4; do
        echo quit >/run/realcam-twin$port.fifo
    done
    wait_for_no_path "/dev/v4l/by-path/*-usb-0:[45]:*" || rc=1
    rm -f /run/realcam-twin*.fifo
    return $rc
}

check system boot_system || return
check plug plug_camera || return
check v4l2 stream_v4l2
check plugin plugin_host
check probe_list probe_list
check probe_grab probe_grab
check probe_set probe_set
check probe_technician_controls probe_technician_controls
check probe_watch probe_watch
check probe_lost probe_lost
check facts kernel_facts
check isochronous iso_camera
# The real cameras come alone: the project's own is unplugged for good.
camera_command quit
wait_for_no_path "$REALCAM_CAMERA_LINK"
for set in "$REALCAM_SOURCE"/tests/realcam/cameras/*.desc; do
    check "camera_$(basename "$set" .desc)" real_camera "$set"
done
check twins twins
