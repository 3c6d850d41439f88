#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The real-kernel lane: boots Debian's kernel under QEMU on the machine's own
# root file system (read-only, with a tmpfs overlay in the guest), runs
# guest.sh there and reports the checks it recorded.
#
#   tests/realcam/run.sh BUILD_DIR
#
# BUILD_DIR holds the built project (the guest runs its programs from
# there); the work directory BUILD_DIR/realcam is shared with the guest and
# keeps the console log, the results and each check's log afterwards.
# Exit code 0 when every check passed, 1 when one failed or the guest hung,
# 77 when the lane cannot run here (no kernel package, no QEMU).
set -euo pipefail

# Physical paths, wherever the tree is (under /tmp too): the guest mounts the
# work directory at the path it has here, which a symbolic link on the way
# would lead out of the guest's new root.
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd -P)
work=$build/realcam
guest_timeout=${REALCAM_GUEST_TIMEOUT:-1800}

skip() {
    echo "realcam: skipped: $*" >&2
    exit 77
}

# The newest installed kernel that has the USB/IP host controller.
kernel_version=
for image in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    version=${image#/boot/vmlinuz-}
    [ -f "/lib/modules/$version/kernel/drivers/usb/usbip/vhci-hcd.ko" ] && kernel_version=$version
done
[ -n "$kernel_version" ] || skip "no kernel package with vhci-hcd in /boot (linux-image-amd64)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
[ -x /bin/busybox ] || skip "busybox-static is not installed"
modules=/lib/modules/$kernel_version

rm -rf "$work"
mkdir -p "$work"

# The cameras' frames: the test photographs tiled to each of their sizes and
# encoded as webcams send Motion-JPEG (no Huffman tables); three a size for
# the real cameras' many sizes.
mkdir -p "$work/frames"
own_sizes="640x480 1280x720 1920x1080"
"$build/bench/make_frames" "$work/frames" "$source_dir/tests/data/photos" $own_sizes >/dev/null
set_sizes=$(for set in "$source_dir"/tests/realcam/cameras/*.desc; do
    "$build/tests/realcam/realcam_uvcdevice" --descriptors "$set" --sizes
done | grep -vxF -e "${own_sizes// /$'\n'}" | sort -u)
"$build/bench/make_frames" --count 3 "$work/frames" "$source_dir/tests/data/photos" $set_sizes \
    >/dev/null

# The initramfs: busybox, the modules that reach a 9p root (in the order
# they depend on each other) and init.
initramfs=$(mktemp -d)
trap 'rm -rf "$initramfs"' EXIT
mkdir -p "$initramfs"/{bin,dev,proc,sys,modules}
cp /bin/busybox "$initramfs/bin/"
cp "$source_dir/tests/realcam/init" "$initramfs/init"
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
    netfs fscache 9pnet 9pnet_virtio 9p overlay; do
    cp "$(modinfo -k "$kernel_version" -n "$module")" "$initramfs/modules/$module.ko"
    echo "$module" >>"$initramfs/modules/order"
done
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.img"

# KVM does not boot a stock kernel on these machines' nested hypervisor (no
# output at all), so the guest runs under software emulation.
append="console=ttyS0 rdinit=/init panic=-1 usbcore.autosuspend=-1 quiet"
append+=" realcam.work=$work realcam.build=$build realcam.source=$source_dir"
append+=" realcam.script=$source_dir/tests/realcam/guest.sh realcam.timeout=$guest_timeout"
echo "realcam: booting $kernel_version (console: $work/console.log)"
started=$(date +%s)
qemu_rc=0
timeout --kill-after=10 $((guest_timeout + 60)) \
    qemu-system-x86_64 -accel tcg,thread=multi -cpu max -machine q35 \
    -smp "${REALCAM_CPUS:-4}" -m 4096 -nodefaults -display none -no-reboot \
    -kernel "/boot/vmlinuz-$kernel_version" -initrd "$work/initrd.img" -append "$append" \
    -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$work",mount_tag=work,security_model=none,multidevs=remap \
    -serial file:"$work/console.log" || qemu_rc=$?
echo "realcam: guest ran $(($(date +%s) - started)) s"

# The virtual camera's answers to the same calls as the kernel's
# (facts.diff when they differ).
if [ -f "$work/kernel-facts.txt" ]; then
    mkdir -p "$work/vcam-control"
    LD_PRELOAD="$build/tests/virtualcam/libvirtualcam.so" VCAM_DEVICES=/dev/video0 \
        VCAM_SIZES=640x480,1280x720,1920x1080 VCAM_FPS=30,20 VCAM_CONTROL_DIR="$work/vcam-control" \
        "$build/tests/realcam/realcam_v4l2facts" /dev/video0 "touch $work/vcam-control/unplug" \
        >"$work/vcam-facts.txt" 2>&1 || true
    if diff -u "$work/kernel-facts.txt" "$work/vcam-facts.txt" >"$work/facts.diff"; then
        echo "pass vcam_facts" >>"$work/results"
    else
        echo "fail vcam_facts (the virtual camera answers otherwise than uvcvideo: facts.diff)" \
            >>"$work/results"
        cp "$work/facts.diff" "$work/vcam_facts.log"
    fi
fi

# The udev fixture's record of a camera against the one the real daemon
# wrote: the same lines in the same order (values aside; the hardware
# database's names, which depend on the machine's hwdb, left out).
record_layout() {
    grep -v '^E:ID_\(VENDOR\|MODEL\)_FROM_DATABASE=' "$1" | sed 's/^\(E:[^=]*\)=.*/\1/; s/^I:.*/I:/'
}
real_record=$(grep -ls "^E:ID_SERIAL=RealCam_Bulk_Test_WebCam_REALCAM-0001$" \
    "$work"/udev-data/c189:* | head -n 1 || true)
if [ -n "$real_record" ]; then
    fixture_dir=$(mktemp -d)
    record=$("$build/tests/fixtures/udevfixture" --udev "$fixture_dir/data" --byid "$fixture_dir/by-id" \
        --dev "$fixture_dir/dev" add-camera --model Bulk_Test_WebCam --serial X_Y_Z --print-name)
    if diff <(record_layout "$real_record") <(record_layout "$fixture_dir/data/$record") \
        >"$work/fixture-record.diff"; then
        echo "pass fixture_record" >>"$work/results"
    else
        echo "fail fixture_record (the fixture's record differs from udev's: fixture-record.diff)" \
            >>"$work/results"
        cp "$work/fixture-record.diff" "$work/fixture_record.log"
    fi
    rm -rf "$fixture_dir"
fi

[ -f "$work/results" ] && sed 's/^/realcam: /' "$work/results"
if [ "$(cat "$work/status" 2>/dev/null)" != done ]; then
    echo "realcam: the guest did not finish (qemu exit $qemu_rc); console:" >&2
    tail -n 40 "$work/console.log" >&2 || true
    exit 1
fi
if grep -q '^fail' "$work/results"; then
    for log in $(sed -n 's/^fail \([^ ]*\).*/\1/p' "$work/results"); do
        echo "realcam: --- $log.log" >&2
        tail -n 40 "$work/$log.log" >&2 || true
    done
    exit 1
fi
exit 0
