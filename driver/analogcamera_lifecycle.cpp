// Opening, starting, stopping and closing the capture.
#include "analogcamera.h"

#include "analogcamerathread.h"

bool AnalogCamera::CameraOpen() { return false; }
void AnalogCamera::CameraClose() {}
bool AnalogCamera::CameraStart() { return true; }
void AnalogCamera::CameraStop() {}
void AnalogCamera::CameraLost() {}
bool AnalogCamera::CameraRestart() { return true; }
