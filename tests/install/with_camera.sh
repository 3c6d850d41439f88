#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command in the test sandbox with one virtual webcam at /dev/video0,
# listed in the sandbox's udev database (tests/sandbox/with_cameras.sh).
# Exit status: the command's; 77 where private mount namespaces are not
# allowed.
#   with_camera.sh BUILD_DIR COMMAND [ARGS...]
set -euo pipefail
build=$1
shift
exec "$(dirname "$0")/../sandbox/with_cameras.sh" "$build" 1 "$@"
