// SPDX-License-Identifier: Apache-2.0
// grab and record: frames taken from a camera through the plug-in, as a host
// takes them, summed up in a line or kept in a clip.
#ifndef CAMPROBE_GRABRECORDCOMMANDS_H
#define CAMPROBE_GRABRECORDCOMMANDS_H

#include "commandentry.h"
#include "parameterreadback.h"

#include <QString>

#include <functional>

class CameraInterface;
struct ProbeOptions;

extern const CommandEntry kGrabCommand;
extern const CommandEntry kRecordCommand;

int runGrab(const ProbeOptions &options);
int runRecord(const ProbeOptions &options);

// A step on the open camera before its frames are taken, given the camera
// and its device node; a report with an exit code other than Ok ends the
// command with it.
using BeforeGrab = std::function<ReadBackReport(CameraInterface *camera, const QString &node)>;

// grab with a step before it, as set takes its frame: without progress, the
// report's values in the JSON summary and its values not taken in the exit
// code.
int grabAfter(const ProbeOptions &options, const BeforeGrab &beforeGrab);

#endif  // CAMPROBE_GRABRECORDCOMMANDS_H
