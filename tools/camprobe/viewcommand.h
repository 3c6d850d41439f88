// SPDX-License-Identifier: Apache-2.0
// view: a camera's frames live in a window, polled as a host polls them.
#ifndef CAMPROBE_VIEWCOMMAND_H
#define CAMPROBE_VIEWCOMMAND_H

#include "commandentry.h"

struct ProbeOptions;

extern const CommandEntry kViewCommand;

// Needs a QApplication.
int runView(const ProbeOptions &options);

#endif  // CAMPROBE_VIEWCOMMAND_H
