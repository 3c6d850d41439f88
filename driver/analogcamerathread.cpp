#include "analogcamerathread.h"

#include "analogcamera.h"

AnalogCameraThread::AnalogCameraThread(AnalogCamera *camera) : QThread(camera), camera(camera) {}

AnalogCameraThread::~AnalogCameraThread() = default;

void AnalogCameraThread::run() {}
