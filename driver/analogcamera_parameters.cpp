// Image parameters: values passed through to the capture unchanged, and the
// ranges that describe them.
#include "analogcamera.h"

#include <QJsonValue>

void AnalogCamera::SetExposeTime(int value)
{
    capture.set(cv::CAP_PROP_EXPOSURE, double(value));
}

void AnalogCamera::SetAdjustPlus(int value)
{
    capture.set(cv::CAP_PROP_GAIN, double(value));
}

void AnalogCamera::SetSharp(int value)
{
    capture.set(cv::CAP_PROP_SHARPNESS, double(value));
}

void AnalogCamera::SetContrast(int value)
{
    capture.set(cv::CAP_PROP_CONTRAST, double(value));
}

void AnalogCamera::SetGamma(int value)
{
    capture.set(cv::CAP_PROP_GAMMA, double(value));
}

void AnalogCamera::SetParams(QVariant value, INTERFACE_SET_PARAMS selector)
{
    if (selector != SET_PARAMS_BRIGHTNESS)
        return;
    capture.set(cv::CAP_PROP_BRIGHTNESS, double(value.toInt()));
}

void AnalogCamera::InitSetting(QJsonObject settings)
{
    // Keys in this order; every call is virtual so that a derived driver sees
    // each value in its own override.
    const auto flag = [&settings](const char *key, auto apply) {
        const QLatin1String name(key);
        if (settings.contains(name))
            apply(settings.value(name).toBool(false));
    };
    const auto number = [&settings](const char *key, auto apply) {
        const QLatin1String name(key);
        if (settings.contains(name))
            apply(settings.value(name).toInt(0));
    };
    flag("sysUsage", [this](bool on) { CameraChangeTrig(on); });
    number("gain", [this](int value) { SetAdjustPlus(value); });
    number("exposetime", [this](int value) { SetExposeTime(value); });
    number("contrast", [this](int value) { SetContrast(value); });
    number("sharp", [this](int value) { SetSharp(value); });
    // "gammma" is the host's own key, spelled so in its settings files.
    number("gammma", [this](int value) { SetGamma(value); });
    flag("WDR", [this](bool on) { SetWDR(on); });
    flag("HMirror", [this](bool on) { SetHMirror(on); });
    flag("VMirror", [this](bool on) { SetVMirror(on); });
}

namespace {
void report(const QPair<int32_t, int32_t> &range, int &min, int &max)
{
    min = range.first;
    max = range.second;
}
}  // namespace

void AnalogCamera::GetExposeTimeRange(int &min, int &max)
{
    report(exposeTimeRange, min, max);
}
void AnalogCamera::GetAdjustPlusRange(int &min, int &max)
{
    report(adjustPlusRange, min, max);
}
void AnalogCamera::GetSharpRange(int &min, int &max)
{
    report(sharpRange, min, max);
}
void AnalogCamera::GetContrastRange(int &min, int &max)
{
    report(contrastRange, min, max);
}
void AnalogCamera::GetGammaRange(int &min, int &max)
{
    report(gammaRange, min, max);
}
void AnalogCamera::GetSaturationRange(int &min, int &max)
{
    report(saturationRange, min, max);
}
