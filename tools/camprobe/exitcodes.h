// SPDX-License-Identifier: Apache-2.0
// Exit codes of camprobe. Scripts and the tests rely on these numbers, and
// --help prints the same table, so they change only together with both.
#ifndef CAMPROBE_EXITCODES_H
#define CAMPROBE_EXITCODES_H

namespace ExitCode {
constexpr int Ok = 0;
constexpr int Usage = 1;          // bad command line, numbers or settings file
constexpr int PluginProblem = 2;  // plug-in missing, unloadable or not a camera driver
constexpr int NoCamera = 3;       // nothing found, or the index, serial or node is unknown
constexpr int OpenFailed = 4;     // the camera's device node could not be opened
constexpr int OutputFile = 5;     // the snapshot, recording or controls file cannot be written
constexpr int NoFrames = 6;    // the camera opened but delivered no frame in time, or they stopped
constexpr int CameraLost = 7;  // the camera was unplugged during grab, set or record
constexpr int NoDisplay = 8;   // view: no display to open the window on
constexpr int NotTaken = 9;    // set --control, --restore: a value the camera did not take
// grab, set, record: interrupted by a signal, exit 128 + its number as
// shells report it (130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP).
constexpr int SignalBase = 128;
}  // namespace ExitCode

#endif  // CAMPROBE_EXITCODES_H
