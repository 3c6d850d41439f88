// SPDX-License-Identifier: Apache-2.0
// A command of camprobe as its help shows it. Each command family's file
// defines its entries beside the code that runs them; the options parser
// lists them in the help's order.
#ifndef CAMPROBE_COMMANDENTRY_H
#define CAMPROBE_COMMANDENTRY_H

enum class Command { List, Formats, Controls, Grab, Set, Record, View, Watch };

struct CommandEntry {
    Command command;
    const char *name;
    const char *arguments;  // after the options in the usage line, as " FILE.avi"
    const char *summary;    // one line for the command list
    const char *details;    // the command's own help
};

#endif  // CAMPROBE_COMMANDENTRY_H
