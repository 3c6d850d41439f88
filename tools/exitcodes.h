// Exit codes of camprobe. Scripts and the tests rely on these numbers, and
// --help prints the same table, so they change only together with both.
#ifndef CAMPROBE_EXITCODES_H
#define CAMPROBE_EXITCODES_H

namespace ExitCode {
constexpr int Ok = 0;
constexpr int Usage = 1;          // bad command line, numbers or settings file
constexpr int PluginProblem = 2;  // plug-in missing, unloadable or not a camera driver
constexpr int NoCamera = 3;       // nothing found, or the index or serial is unknown
constexpr int OpenFailed = 4;     // the camera's device node could not be opened
constexpr int OutputFile = 5;     // the snapshot cannot be written
constexpr int NoFrames = 6;       // the camera opened but delivered no frame in time
}  // namespace ExitCode

#endif  // CAMPROBE_EXITCODES_H
