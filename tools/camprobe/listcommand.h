// SPDX-License-Identifier: Apache-2.0
// list: the cameras the plug-in finds, with what their udev records add.
#ifndef CAMPROBE_LISTCOMMAND_H
#define CAMPROBE_LISTCOMMAND_H

#include "commandentry.h"

struct ProbeOptions;

extern const CommandEntry kListCommand;

int runList(const ProbeOptions &options);

#endif  // CAMPROBE_LISTCOMMAND_H
