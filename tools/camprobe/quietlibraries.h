// SPDX-License-Identifier: Apache-2.0
// -q/--quiet: the driver writes through Qt's message log and OpenCV through
// its own logger; camprobe's lines use neither, so silencing both leaves
// only camprobe's own output.
#ifndef CAMPROBE_QUIETLIBRARIES_H
#define CAMPROBE_QUIETLIBRARIES_H

// Drops every Qt message and lowers OpenCV's log level to silent, for the
// whole process. Called before the plug-in is loaded.
void silenceLibraries();

#endif  // CAMPROBE_QUIETLIBRARIES_H
