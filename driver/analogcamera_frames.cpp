// The frame hand-off between the capture thread and the host.
#include "analogcamera.h"

void AnalogCamera::initImage() {}
void AnalogCamera::publishFrame(cv::Mat &) {}
void AnalogCamera::readFrame(cv::Mat &) {}
bool AnalogCamera::GetImage(unsigned char *) { return false; }
void AnalogCamera::GetImageResolution(int &width, int &height)
{
    width = imageWidth;
    height = imageHeight;
}
bool AnalogCamera::CheckFPS(int &) { return false; }
void AnalogCamera::SetColor(bool on) { color = on; }
bool AnalogCamera::GetColor() { return color; }
