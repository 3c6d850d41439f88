// The fixed places the plug-in reads on a real machine.
#ifndef DRIVERPATHS_H
#define DRIVERPATHS_H

// udev's runtime database; records of USB devices are named "c189:*".
constexpr char kUdevDataDir[] = "/run/udev/data/";
// Links named after each video device's serial and interface index.
constexpr char kV4lByIdDir[] = "/dev/v4l/by-id/";

#endif  // DRIVERPATHS_H
