#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What ./dev try runs (with_cameras.sh --scratch) sees its cameras, and
# nothing it starts or writes in its directory outlives it.
#   try_leaves_nothing.sh BUILD_DIR
# Exit 77 where private mount namespaces are not allowed.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
build=$1
token=try-leftover-$$-$RANDOM
rc=0
out=$("$(dirname "$0")/with_cameras.sh" --scratch "$build" 2 bash -euc '
    token=$1
    pwd
    camprobe list
    echo left >"$token.txt"
    (exec -a "$token" sleep 600) >/dev/null 2>&1 &
    sleep 0.2
    pgrep -f "^$token" >/dev/null || { echo "the background job did not start"; exit 1; }' try "$token") || rc=$?
echo "$out"
[ $rc -ne 77 ] || { echo "SKIP: no private mount namespaces here"; exit 77; }
[ $rc -eq 0 ] || fail "the command exited $rc"
[ "$(echo "$out" | head -n 1)" = /tmp ] || fail "the command did not start in its own /tmp"
[ "$(echo "$out" | grep -c ' HD WebCam$')" -eq 2 ] || fail "camprobe list did not show two cameras"
[ ! -e "/tmp/$token.txt" ] || { rm -f "/tmp/$token.txt"; fail "the file written in its /tmp is on the machine's"; }
sleep 0.2
if pids=$(pgrep -f "^$token"); then
    kill $pids || true
    fail "the background job outlived the command"
fi
echo "PASS: two cameras, and nothing left once it ended"
