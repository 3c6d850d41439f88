// SPDX-License-Identifier: Apache-2.0
// The fixed places the plug-in reads on a real machine.
#ifndef DRIVERPATHS_H
#define DRIVERPATHS_H

// udev's runtime database; records of USB devices are named "c189:*".
constexpr char kUdevDataDir[] = "/run/udev/data/";
// Links named after each video device's serial and interface index.
constexpr char kV4lByIdDir[] = "/dev/v4l/by-id/";
// Links named after each video device's port; they tell apart cameras that
// share a serial text.
constexpr char kV4lByPathDir[] = "/dev/v4l/by-path/";

// Where the video device nodes that the by-id links lead to are opened from.
constexpr char kDeviceNodeDir[] = "/dev/";

// The face-recognition module's directory and file, relative to the host's
// working directory. The host joins them as they stand, doubled slash
// included, and so does the driver.
constexpr char kFaceConfigDir[] = "./FaceRecognize/";
constexpr char kFaceConfigFile[] = "/faceConfig.json";

#endif  // DRIVERPATHS_H
