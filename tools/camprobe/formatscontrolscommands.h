// SPDX-License-Identifier: Apache-2.0
// formats and controls: what each camera's device node says of itself,
// asked through V4L2 beside the plug-in, never through it.
#ifndef CAMPROBE_FORMATSCONTROLSCOMMANDS_H
#define CAMPROBE_FORMATSCONTROLSCOMMANDS_H

#include "commandentry.h"

struct ProbeOptions;

extern const CommandEntry kFormatsCommand;
extern const CommandEntry kControlsCommand;

int runFormats(const ProbeOptions &options);
int runControls(const ProbeOptions &options);

#endif  // CAMPROBE_FORMATSCONTROLSCOMMANDS_H
