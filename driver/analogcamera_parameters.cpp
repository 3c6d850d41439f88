// Image parameters: values passed through to the capture, and their ranges.
#include "analogcamera.h"

void AnalogCamera::InitSetting(QJsonObject) {}
void AnalogCamera::SetExposeTime(int) {}
void AnalogCamera::SetAdjustPlus(int) {}
void AnalogCamera::SetSharp(int) {}
void AnalogCamera::SetContrast(int) {}
void AnalogCamera::SetGamma(int) {}
void AnalogCamera::SetParams(QVariant, INTERFACE_SET_PARAMS) {}

namespace {
void report(const QPair<int32_t, int32_t> &range, int &min, int &max)
{
    min = range.first;
    max = range.second;
}
}  // namespace

void AnalogCamera::GetExposeTimeRange(int &min, int &max) { report(exposeTimeRange, min, max); }
void AnalogCamera::GetAdjustPlusRange(int &min, int &max) { report(adjustPlusRange, min, max); }
void AnalogCamera::GetSharpRange(int &min, int &max) { report(sharpRange, min, max); }
void AnalogCamera::GetContrastRange(int &min, int &max) { report(contrastRange, min, max); }
void AnalogCamera::GetGammaRange(int &min, int &max) { report(gammaRange, min, max); }
void AnalogCamera::GetSaturationRange(int &min, int &max) { report(saturationRange, min, max); }
