// SPDX-License-Identifier: Apache-2.0
// What the host in miniature checks, in a library of its own in some of the
// layouts: the plug-in's constant answers, and frames over a queued
// connection when a camera is there.
#ifndef HOSTCHECKS_H
#define HOSTCHECKS_H

#include <QString>

class CameraInterface;

// Prints one line per check to standard output and answers the number of
// checks that failed.
int checkFactory(CameraInterface *factory, const QString &iid);
int checkQueuedFrames(CameraInterface *factory);

#endif  // HOSTCHECKS_H
