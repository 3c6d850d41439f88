// The commands of camprobe. Each returns the process exit code.
#ifndef CAMPROBE_COMMANDS_H
#define CAMPROBE_COMMANDS_H

struct ProbeOptions;

int runList(const ProbeOptions &options);
int runGrab(const ProbeOptions &options);  // grab and set
int runWatch(const ProbeOptions &options);
// Needs a QApplication.
int runView(const ProbeOptions &options);

#endif  // CAMPROBE_COMMANDS_H
