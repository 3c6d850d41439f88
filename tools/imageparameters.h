// The image parameters camprobe can send, one row each: the option that
// takes it, its help, how it reaches the camera and how the camera reports
// its range. A new parameter is one new row.
#ifndef CAMPROBE_IMAGEPARAMETERS_H
#define CAMPROBE_IMAGEPARAMETERS_H

#include <QVector>

class CameraInterface;

struct ImageParameter {
    const char *name;  // the option without its dashes, and the name in messages
    const char *help;
    void (*set)(CameraInterface *camera, int value);
    // Null where the contract has no range for the parameter.
    void (*range)(CameraInterface *camera, int &low, int &high);
};

// In the order --help lists them.
const QVector<ImageParameter> &imageParameters();

#endif  // CAMPROBE_IMAGEPARAMETERS_H
