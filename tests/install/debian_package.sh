#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages as a machine takes them.
#   debian_package.sh install SOURCE_DIR BUILD_DIR WORK_DIR VERSION
#     builds them with ./dev deb (lintian included), checks what each holds
#     and depends on, installs the plug-in, camprobe and the development
#     package into a clean root, and runs that root's camprobe on a virtual
#     camera: it must load the plug-in of that root; then the packages' own
#     tests (debian/tests) against that root. The hosts then build against
#     the root's development package (host_layout.cmake).
#   debian_package.sh purge WORK_DIR
#     removes the packages, then purges them: the root must be as it was
#     before the install.
# BUILD_DIR is the test's own build tree (for the sandbox, udev fixture and
# virtual camera). Exit 77 where private mount namespaces are not allowed.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
packages=(analogcamera-plugin camprobe analogcamera-dev)

# The root's files with their types and modes; dpkg's own database aside.
tree() {
    (cd "$1" && find . -path ./var/lib/dpkg -prune -o -printf '%y %m %p\n' | LC_ALL=C sort)
}

if [ "$1" = purge ]; then
    work=$2
    root=$work/root
    dpkg --root="$root" --force-depends --force-not-root -r "${packages[@]}" >"$work/remove.log" 2>&1 \
        || { cat "$work/remove.log"; fail "dpkg -r"; }
    tree "$root" >"$work/after-remove.txt"
    diff -u "$work/before.txt" "$work/after-remove.txt" || fail "dpkg -r left files behind"
    dpkg --root="$root" --force-not-root -P "${packages[@]}" >"$work/purge.log" 2>&1 \
        || { cat "$work/purge.log"; fail "dpkg -P"; }
    tree "$root" >"$work/after-purge.txt"
    diff -u "$work/before.txt" "$work/after-purge.txt" || fail "dpkg -P left files behind"
    for p in "${packages[@]}"; do
        ! dpkg-query --admindir="$root/var/lib/dpkg" -W "$p" >/dev/null 2>&1 || fail "dpkg still knows $p"
    done
    # dpkg's own "format" aside, the info directory holds files of packages.
    left=$(ls "$root/var/lib/dpkg/info" | grep -vx format) || true
    [ -z "$left" ] || fail "left in dpkg's info: $left"
    echo "PASS: removed and purged, the root is as before the install"
    exit 0
fi

[ "$1" = install ] || fail "usage: debian_package.sh install|purge ..."
source_dir=$2
build=$3
work=$4
version=$5
rm -rf "$work"
mkdir -p "$work"
"$source_dir/dev" deb "$work/deb" >"$work/deb.log" 2>&1 || { cat "$work/deb.log"; fail "./dev deb"; }
echo "ok: ./dev deb built the packages and lintian passed them"
deb() { echo "$work/deb/$1_${version}_amd64.deb"; }
for p in "${packages[@]}" analogcamera-plugin-dbgsym camprobe-dbgsym; do
    [ -f "$(deb "$p")" ] || fail "no $p $version (debian/changelog and the project's version differ?)"
done

# Each package holds its part of the installation and nothing else.
plugin_dir=$(qmake -query QT_INSTALL_PLUGINS)/cameras
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect() {  # expect PACKAGE FILE...: the package's files beside its /usr/share/doc
    local p=$1
    shift
    printf './%s\n' "$@" "usr/share/doc/$p/changelog.gz" "usr/share/doc/$p/copyright" | LC_ALL=C sort >"$work/$p.expected"
    dpkg-deb --fsys-tarfile "$(deb "$p")" | tar -t | grep -v '/$' | LC_ALL=C sort >"$work/$p.files"
    diff -u "$work/$p.expected" "$work/$p.files" || fail "$p holds other files than these"
}
expect analogcamera-plugin "${plugin_dir#/}/libanalogcamera.so"
expect camprobe usr/bin/camprobe usr/share/bash-completion/completions/camprobe usr/share/man/man1/camprobe.1.gz
expect analogcamera-dev usr/include/camerainterface/camerainterface.h usr/include/camerainterface/camerahost.h \
    "usr/lib/$multiarch/libanalogcamera-interface.a" "usr/lib/$multiarch/pkgconfig/analogcamera.pc" \
    usr/lib/"$multiarch"/cmake/AnalogCamera/AnalogCamera{Config,ConfigVersion,Targets,Targets-none}.cmake \
    usr/share/lintian/overrides/analogcamera-dev
echo "ok: the plug-in is in $plugin_dir; camprobe, its manual and completion; the development files"

# The binaries are stripped, their debugging information in the -dbgsym packages.
stage=$work/stage
for p in analogcamera-plugin camprobe analogcamera-plugin-dbgsym camprobe-dbgsym; do
    dpkg-deb -x "$(deb "$p")" "$stage"
done
binaries=("$stage/usr/bin/camprobe" "$stage$plugin_dir/libanalogcamera.so")
for binary in "${binaries[@]}"; do
    file -b "$binary" | grep -q ', stripped' || fail "$(basename "$binary") is not stripped"
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    [ -f "$stage/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] \
        || fail "no debugging information for $(basename "$binary") (build id $id)"
done
echo "ok: stripped binaries, debugging information in the -dbgsym packages"

# Every Debian package whose libraries the binaries link is a dependency.
check_shlib_depends() {  # check_shlib_depends PACKAGE BINARY
    local depends needed lib owner
    depends=$(dpkg-deb -f "$(deb "$1")" Depends)
    echo "$1 Depends: $depends"
    for needed in $(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        lib=$(ldd "$2" | awk -v n="$needed" '$1 == n { print $3 }')
        [ -n "$lib" ] || fail "$(basename "$2"): $needed is not found"
        owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -n 1 | cut -d: -f1) || true
        [ -n "$owner" ] || owner=$(dpkg -S "$lib" | head -n 1 | cut -d: -f1)
        case ", $depends," in
            *", $owner "* | *", $owner,"*) ;;
            *) fail "$(basename "$2") loads $lib of $owner, which $1 does not depend on" ;;
        esac
    done
}
check_shlib_depends analogcamera-plugin "$stage$plugin_dir/libanalogcamera.so"
check_shlib_depends camprobe "$stage/usr/bin/camprobe"
# What the others need of the plug-in and of what hosts build with.
for wanted in "camprobe:analogcamera-plugin (= $version)" "analogcamera-dev:analogcamera-plugin (= $version)" \
    analogcamera-dev:qtbase5-dev analogcamera-dev:libopencv-core-dev; do
    p=${wanted%%:*}
    case ", $(dpkg-deb -f "$(deb "$p")" Depends)," in
        *", ${wanted#*:},"*) ;;
        *) fail "$p does not depend on ${wanted#*:}" ;;
    esac
done
echo "analogcamera-dev Depends: $(dpkg-deb -f "$(deb analogcamera-dev)" Depends)"
# This machine, where the tests just ran, satisfies each of them, but for the
# packages built here.
for p in "${packages[@]}"; do
    IFS=',' read -ra clauses <<<"$(dpkg-deb -f "$(deb "$p")" Depends)"
    for clause in "${clauses[@]}"; do
        # A clause of alternatives ("a (>= 1) | b (>= 1)") holds when one of them does.
        satisfied=""
        IFS='|' read -ra alternatives <<<"$clause"
        for alternative in "${alternatives[@]}"; do
            read -r name op version_wanted <<<"$(echo "$alternative" | tr -d '()')"
            [ "$name" != analogcamera-plugin ] || { satisfied=$name; break; }
            installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || continue
            if [ -z "${op:-}" ] || dpkg --compare-versions "$installed" "$op" "$version_wanted"; then
                satisfied=$name
                break
            fi
        done
        [ -n "$satisfied" ] || fail "no alternative of '$clause' is installed here in that version"
    done
done
echo "ok: dependencies cover every library loaded and are satisfied here"

# A clean root with an empty package database of its own.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
tree "$root" >"$work/before.txt"
debs=()
for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
dpkg --root="$root" --force-depends --force-not-root -i "${debs[@]}" >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log"; fail "dpkg -i into $root"; }
for p in "${packages[@]}"; do
    dpkg --root="$root" -s "$p" | grep -q '^Status: install ok installed' || fail "$p not installed"
done

# The package's pkg-config file names the directories the packages put on a
# machine (/usr/...), in clean paths; the hosts build against the root's files
# through a copy that names the root (host_layout.cmake).
pc_dir=$root/usr/lib/$multiarch/pkgconfig
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs analogcamera)
echo "pkg-config: $flags"
for wanted in "prefix=/usr" "includedir=/usr/include/camerainterface" "libdir=/usr/lib/$multiarch" \
    "plugindir=$plugin_dir"; do
    got=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable="${wanted%%=*}" analogcamera)
    [ "$got" = "${wanted#*=}" ] || fail "pkg-config ${wanted%%=*} is $got, not ${wanted#*=}"
done
case " $flags " in *//* | */\ *) fail "a path ends in / or holds //: $flags" ;; esac
case " $flags " in *" -I/usr/include/camerainterface "*) ;; *) fail "no -I/usr/include/camerainterface in $flags" ;; esac
echo "ok: pkg-config names /usr/include/camerainterface, /usr/lib/$multiarch and $plugin_dir"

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

# The packages' own tests (debian/tests, autopkgtest's), run against the root:
# the root's Qt plug-in directory stands first in the host's library paths.
mkdir -p "$work/autopkgtest"
rc=0
"$(dirname "$0")/with_camera.sh" "$build" env AUTOPKGTEST_TMP="$work/autopkgtest" \
    CMAKE_PREFIX_PATH="$root/usr" QT_PLUGIN_PATH="$root${plugin_dir%/cameras}" \
    "$source_dir/debian/tests/host-lists-cameras" >"$work/autopkgtest.log" 2>&1 || rc=$?
cat "$work/autopkgtest.log"
[ $rc -eq 0 ] || fail "debian/tests/host-lists-cameras exited $rc"
grep -qx "plug-in: $root$plugin_dir/libanalogcamera.so" "$work/autopkgtest.log" \
    || fail "the host did not load $root$plugin_dir/libanalogcamera.so"
grep -qx "cameras: 1" "$work/autopkgtest.log" || fail "the host did not list the one camera"
command=$(sed -n 's/^Test-Command: //p' "$source_dir/debian/tests/control")
[ "$command" = "camprobe --help" ] || fail "debian/tests/control runs '$command'"
"$root/usr/bin/camprobe" --help >"$work/help.log" 2>&1 || fail "camprobe --help exited $?"
echo "ok: debian/tests: host-lists-cameras and camprobe --help pass against the root"
echo "PASS: the packages install into a clean root, its camprobe lists and grabs, and the packages' own tests pass"
