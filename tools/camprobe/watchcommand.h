// SPDX-License-Identifier: Apache-2.0
// watch: cameras unplugged and plugged back, as the plug-in signals them,
// and cameras plugged in after the start, one line each.
#ifndef CAMPROBE_WATCHCOMMAND_H
#define CAMPROBE_WATCHCOMMAND_H

#include "commandentry.h"

struct ProbeOptions;

extern const CommandEntry kWatchCommand;

int runWatch(const ProbeOptions &options);

#endif  // CAMPROBE_WATCHCOMMAND_H
