#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the fenced blocks of the project's READMEs, so that what they show
# keeps working. Needs a complete build/default (./dev build).
#   tests/docs/readme_blocks.sh [README.md ...]    (default: every README.md in git)
#
# A block's info string says what it is:
#   ```sh          commands, run as written from the repository root with
#                  bash -eu -o pipefail, in a private mount namespace where
#                  /usr/local is an empty tmpfs, so an install stays there.
#   ```sh sandbox  commands that need cameras: run inside the test sandbox
#                  with two virtual webcams (/dev/video0 and /dev/video1 in
#                  the sandbox's udev database) and camprobe on PATH.
#   ```sh try      commands for the shell of ./dev try (one virtual webcam,
#                  camprobe on PATH, a /tmp of its own as the directory): fed
#                  to ./dev try on its standard input.
#   ```sh dev      ./dev commands (./dev runs them; CI runs ./dev test): each
#                  must be a command that ./dev knows.
#   ```sh suite    ctest commands, for tests that ./dev test runs anyway: run
#                  with -N (list only), each must name at least one test.
#   ```cpp         a host: a README's cpp blocks make main.cpp and its cmake
#   ```cmake       blocks the body of its CMakeLists.txt (after
#                  cmake_minimum_required and project); built against
#                  build/default installed into a scratch prefix and run in
#                  the sandbox, where it must exit 0.
#   ```qmake       the same host's qmake project file (main.cpp beside it),
#                  built with qmake against that prefix's pkg-config file
#                  and run alike.
#   ```text        not commands: synopses, sample output, logs.
# A block of any other kind, or without one, fails the check.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=$root/build/default
[ -x "$build/tools/camprobe" ] || { echo "readme_blocks: build first (./dev build)" >&2; exit 1; }

if [ $# -gt 0 ]; then
    readmes=("$@")
else
    mapfile -t readmes < <(git ls-files '*README.md' 'README.md')
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
sandbox_missing=0

# Prints one line per block: kind, first line, file holding its text.
extract() {
    awk -v out="$2" '
        /^```/ && !inside { inside = 1; n++; start = NR; kind = substr($0, 4)
                            file = sprintf("%s/%03d", out, n); printf "" > file; next }
        /^```$/ && inside { inside = 0; close(file); print kind "\t" start "\t" file; next }
        inside { print > file }
        END { if (inside) print "unclosed\t" start "\t" file }' "$1"
}

# Runs a command in the sandbox with two virtual webcams; 77 if no sandbox.
in_sandbox() {
    tests/sandbox/with_cameras.sh "$build" 2 "$@"
}

# Runs a block's commands in ./dev try, as a reader types them there; 77 if
# no sandbox.
in_try() {
    ./dev try -- bash -eu -o pipefail -s <"$1"
}

# Runs a command with a private, empty /usr/local; 77 if not allowed here.
private_usr_local() {
    unshare --mount true 2>/dev/null || return 77
    unshare --mount bash -euc 'mount -t tmpfs analogcamera-docs /usr/local && exec "$@"' bash "$@"
}

report() {  # report STATUS README LINE WHAT [LOG]
    echo "$1 $2:$3 $4"
    if [ "$1" = FAIL ]; then
        failures=$((failures + 1))
        [ -z "${5:-}" ] || sed 's/^/    /' "$5"
    fi
}

run_block() {  # run_block README LINE LOG COMMAND...
    local readme=$1 line=$2 log=$3
    shift 3
    local rc=0
    "$@" >"$log" 2>&1 || rc=$?
    if [ $rc -eq 77 ] && { [ "$1" = in_sandbox ] || [ "$1" = in_try ] || [ "$1" = private_usr_local ]; }; then
        sandbox_missing=1
        report SKIP "$readme" "$line" "(needs a private mount namespace, not allowed here)"
    elif [ $rc -eq 0 ]; then
        report ok "$readme" "$line" "ran"
    else
        report FAIL "$readme" "$line" "exited $rc" "$log"
    fi
}

dev_commands=$(sed -n 's/^ *\([a-z |]*\)) "cmd_\$cmd".*/\1/p' dev | tr -d ' ' | tr '|' ' ')

check_host() {  # check_host README DIR
    local readme=$1 dir=$2
    [ -f "$dir/main.cpp" ] || echo 'int main() { return 0; }' >"$dir/main.cpp"
    {
        echo 'cmake_minimum_required(VERSION 3.16)'
        echo 'project(ReadmeHost LANGUAGES CXX)'
        echo 'set(CMAKE_CXX_STANDARD 17)'
        if [ -f "$dir/body.cmake" ]; then
            cat "$dir/body.cmake"
        else
            echo 'find_package(AnalogCamera 1.0 REQUIRED)'
            echo 'add_executable(myhost main.cpp)'
            echo 'target_link_libraries(myhost PRIVATE AnalogCamera::CameraInterface)'
        fi
    } >"$dir/CMakeLists.txt"
    local prefix=$scratch/prefix
    [ -d "$prefix" ] || cmake --install "$build" --prefix "$prefix" >/dev/null
    if ! { cmake -S "$dir" -B "$dir/build" -G Ninja "-DCMAKE_PREFIX_PATH=$prefix" &&
           cmake --build "$dir/build"; } >"$dir/build.log" 2>&1; then
        report FAIL "$readme" "cpp/cmake" "the host does not build" "$dir/build.log"
        return
    fi
    report ok "$readme" "cpp/cmake" "the host builds against the installed package"
    run_hosts "$readme" "$dir/build"
}

check_qmake_host() {  # check_qmake_host README DIR
    local readme=$1 dir=$2
    local prefix=$scratch/prefix
    [ -d "$prefix" ] || cmake --install "$build" --prefix "$prefix" >/dev/null
    mkdir -p "$dir/build"
    if ! (cd "$dir/build" && export PKG_CONFIG_PATH=$prefix/lib/pkgconfig &&
          qmake ../myhost.pro && make) >"$dir/build.log" 2>&1; then
        report FAIL "$readme" "qmake" "the host does not build" "$dir/build.log"
        return
    fi
    report ok "$readme" "qmake" "the host builds against the installed pkg-config file"
    run_hosts "$readme" "$dir/build"
}

run_hosts() {  # run_hosts README DIR: each executable in DIR, in the sandbox
    local host
    for host in "$2"/*; do
        [ -f "$host" ] && [ -x "$host" ] || continue
        run_block "$1" "cpp" "$host.log" in_sandbox "$host"
    done
}

for readme in "${readmes[@]}"; do
    blocks=$scratch/blocks/$(echo "$readme" | tr / _)
    host=$blocks/host
    mkdir -p "$blocks" "$host" "$blocks/qmake"
    while IFS=$'\t' read -r kind line file; do
        case $kind in
            sh) run_block "$readme" "$line" "$file.log" private_usr_local bash -eu -o pipefail "$file" ;;
            "sh sandbox") run_block "$readme" "$line" "$file.log" in_sandbox bash -eu -o pipefail "$file" ;;
            "sh try") run_block "$readme" "$line" "$file.log" in_try "$file" ;;
            "sh dev")
                bad=$(grep -o '^\./dev [a-z]*' "$file" | cut -d' ' -f2 | while read -r c; do
                    case " $dev_commands " in *" $c "*) ;; *) echo "$c" ;; esac
                done)
                if [ -n "$bad" ]; then
                    report FAIL "$readme" "$line" "./dev has no command $bad"
                else
                    report ok "$readme" "$line" "./dev commands exist"
                fi
                ;;
            "sh suite")
                sed 's/^ctest .*/& -N/' "$file" >"$file.list"
                if bash -eu -o pipefail "$file.list" >"$file.log" 2>&1 &&
                    ! grep -q '^Total Tests: 0$' "$file.log"; then
                    report ok "$readme" "$line" "names tests of the suite"
                else
                    report FAIL "$readme" "$line" "names no test" "$file.log"
                fi
                ;;
            cpp) cat "$file" >>"$host/main.cpp" ;;
            cmake) cat "$file" >>"$host/body.cmake" ;;
            qmake) cat "$file" >>"$blocks/qmake/myhost.pro" ;;
            text) ;;
            *) report FAIL "$readme" "$line" "a block of kind '$kind': mark it sh, sh sandbox, sh try, sh dev, sh suite, cpp, cmake, qmake or text" ;;
        esac
    done < <(extract "$readme" "$blocks")
    if [ -f "$host/main.cpp" ] || [ -f "$host/body.cmake" ]; then
        check_host "$readme" "$host"
    fi
    if [ -f "$blocks/qmake/myhost.pro" ]; then
        cp "$host/main.cpp" "$blocks/qmake/" 2>/dev/null ||
            echo 'int main() { return 0; }' >"$blocks/qmake/main.cpp"
        check_qmake_host "$readme" "$blocks/qmake"
    fi
done

if [ $failures -ne 0 ]; then
    echo "readme_blocks: $failures block(s) failed"
    exit 1
fi
if [ $sandbox_missing -ne 0 ]; then
    echo "readme_blocks: every block checked; those that need a private mount namespace were skipped"
else
    echo "readme_blocks: every block checked"
fi
