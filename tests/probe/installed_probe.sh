#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# An installed camprobe loads the plug-in installed beside it, also when the
# installation was moved after the build (DESTDIR, a copied prefix), and not
# the one of the build tree it came from.
#   installed_probe.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
probe=$(find "$work/moved" -type f -name camprobe -perm -u+x | head -n 1)
plugin=$(find "$work/moved" -type f -name libanalogcamera.so | head -n 1)
[ -n "$probe" ] || { echo "FAIL: camprobe not installed"; exit 1; }
[ -n "$plugin" ] || { echo "FAIL: plug-in not installed"; exit 1; }
# Its manual page and bash completion come along, where man and bash look.
for doc in share/man/man1/camprobe.1 share/bash-completion/completions/camprobe; do
    [ -s "$work/moved/$doc" ] || { echo "FAIL: $doc not installed"; exit 1; }
done

# The help names the default plug-in, wrapped over lines.
default=$("$probe" --help | tr -d ' \n')
case $default in
    *"(default:$plugin)"*) ;;
    *) echo "FAIL: default plug-in is not $plugin"; "$probe" --help | grep -A3 -- --plugin; exit 1 ;;
esac

# It loads: 0 with cameras, 3 without, never 2.
rc=0
"$probe" list >/dev/null 2>&1 || rc=$?
if [ $rc -ne 0 ] && [ $rc -ne 3 ]; then
    echo "FAIL: installed camprobe list exited $rc"
    exit 1
fi
echo "PASS: $probe loads $plugin"
