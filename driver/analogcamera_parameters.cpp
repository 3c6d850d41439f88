// SPDX-License-Identifier: Apache-2.0
// Image parameters: values passed through to the capture unchanged, and the
// ranges that describe them.
#include "analogcamera.h"

#include "camerahost.h"

#include <QJsonValue>

// Passes integer image settings straight to the OpenCV capture as doubles, either from single
// setters or from a JSON object that InitSetting spreads over those same setters. The ranges
// handed out at the end are only reported: no setter here clamps to them. Nothing is stored in the
// object either, so a value set while the capture is closed is not kept for the next open.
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

// Brightness is the one selector acted on; others return without touching the capture. A value
// that QVariant cannot turn into an int arrives as 0.
void AnalogCamera::SetParams(QVariant value, INTERFACE_SET_PARAMS selector)
{
    if (selector != SET_PARAMS_BRIGHTNESS)
        return;
    capture.set(cv::CAP_PROP_BRIGHTNESS, double(value.toInt()));
}

void AnalogCamera::InitSetting(QJsonObject settings)
{
    // Keys in the table's order; every call is virtual so that a derived
    // driver sees each value in its own override.
    for (const SettingsKeyEntry &entry : kSettingsKeys) {
        const QLatin1String name(entry.name);
        // An absent key skips its setter, so the device keeps its current value.
        if (!settings.contains(name))
            continue;
        const QJsonValue value = settings.value(name);
        // Both readings are taken, and the case below picks one. A present key of the wrong type
        // still calls its setter with the default: a switch given as 1 reads as false, a gain of
        // "12" or 12.5 as 0.
        const bool on = value.toBool(false);
        const int number = value.toInt(0);
        switch (entry.key) {
        case SettingsKey::SysUsage:
            CameraChangeTrig(on);
            break;
        case SettingsKey::Gain:
            SetAdjustPlus(number);
            break;
        case SettingsKey::ExposeTime:
            SetExposeTime(number);
            break;
        case SettingsKey::Contrast:
            SetContrast(number);
            break;
        case SettingsKey::Sharp:
            SetSharp(number);
            break;
        case SettingsKey::Gamma:
            SetGamma(number);
            break;
        case SettingsKey::WDR:
            SetWDR(on);
            break;
        case SettingsKey::HMirror:
            SetHMirror(on);
            break;
        case SettingsKey::VMirror:
            SetVMirror(on);
            break;
        }
    }
}

namespace {
// The pair holds the minimum first, and is copied out unchecked.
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
