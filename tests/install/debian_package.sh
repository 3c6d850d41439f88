#!/usr/bin/env bash
# Builds the Debian package from a tree configured for /usr, checks what it
# holds and depends on, installs it into a clean root and runs the installed
# camprobe there on a virtual camera: it must load the plug-in of that root.
#   debian_package.sh SOURCE_DIR BUILD_DIR WORK_DIR
# BUILD_DIR is the test's own build tree (for the sandbox, udev fixture and
# virtual camera). Exit 77 where private mount namespaces are not allowed.
set -euo pipefail
source_dir=$1
build=$2
work=$3
# The package's build tree stays between runs, to be rebuilt incrementally.
rm -rf "$work/stage" "$work/root" "$work"/*.deb
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

# Configured for /usr, which is Qt's prefix here: the plug-in goes to Qt's own
# plug-in directory.
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >"$work/configure.log"
cmake --build "$work/build" -j 4 >"$work/build.log" || { cat "$work/build.log"; fail "package build"; }
(cd "$work/build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
mv "$work/build"/analogcamera_*.deb "$work/"
deb=$(ls "$work"/analogcamera_*.deb)
echo "built $(basename "$deb")"

# It holds exactly what the tree installs.
DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
(cd "$work/stage" && find . ! -type d | sort) >"$work/installed.txt"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "the package differs from the installation"
plugin_dir=$(qmake -query QT_INSTALL_PLUGINS)/cameras
for f in "usr/bin/camprobe" "${plugin_dir#/}/libanalogcamera.so" \
    usr/include/camerainterface/camerainterface.h usr/include/camerainterface/camerahost.h \
    usr/lib/x86_64-linux-gnu/cmake/AnalogCamera/AnalogCameraConfig.cmake \
    usr/lib/x86_64-linux-gnu/pkgconfig/analogcamera.pc; do
    grep -qx "./$f" "$work/packaged.txt" || fail "$f is not in the package"
done
echo "ok: the plug-in is in $plugin_dir, with camprobe, headers, CMake package and .pc file"

# Every Debian package whose libraries the binaries link is a dependency.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for binary in "$work/stage/usr/bin/camprobe" "$work/stage/$plugin_dir/libanalogcamera.so"; do
    for needed in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        lib=$(ldd "$binary" | awk -v n="$needed" '$1 == n { print $3 }')
        [ -n "$lib" ] || fail "$(basename "$binary"): $needed is not found"
        owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -n 1 | cut -d: -f1) || true
        [ -n "$owner" ] || owner=$(dpkg -S "$lib" | head -n 1 | cut -d: -f1)
        case ", $depends," in
            *", $owner "* | *", $owner,"*) ;;
            *) fail "$(basename "$binary") loads $lib of $owner, which the package does not depend on" ;;
        esac
    done
done
# This machine, where the tests just ran, satisfies each of them.
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
    # A clause of alternatives ("a (>= 1) | b (>= 1)") holds when one of them does.
    satisfied=""
    IFS='|' read -ra alternatives <<<"$clause"
    for alternative in "${alternatives[@]}"; do
        read -r name op version <<<"$(echo "$alternative" | tr -d '()')"
        installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || continue
        if [ -z "${op:-}" ] || dpkg --compare-versions "$installed" "$op" "$version"; then
            satisfied=$name
            break
        fi
    done
    [ -n "$satisfied" ] || fail "no alternative of '$clause' is installed here in that version"
done
echo "ok: dependencies cover every library loaded and are satisfied here"

# A clean root with an empty package database of its own.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log"; fail "dpkg -i into $root"; }
dpkg --root="$root" -s analogcamera | grep -q '^Status: install ok installed' || fail "not installed"

rc=0
"$(dirname "$0")/with_camera.sh" "$build" sh -c "
    set -e
    LD_DEBUG=files '$root/usr/bin/camprobe' list 2>'$work/list.err'
    '$root/usr/bin/camprobe' grab --frames 5" >"$work/run.log" 2>&1 || rc=$?
cat "$work/run.log"
[ $rc -ne 77 ] || { echo "SKIP: no private mount namespaces here"; exit 77; }
[ $rc -eq 0 ] || fail "the installed camprobe exited $rc"
grep -q "file=$root$plugin_dir/libanalogcamera.so" "$work/list.err" \
    || fail "camprobe did not load $root$plugin_dir/libanalogcamera.so"
grep -q '^frames=5 ' "$work/run.log" || fail "grab did not take 5 frames"
echo "PASS: the package installs into a clean root and its camprobe lists and grabs"
