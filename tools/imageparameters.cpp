#include "imageparameters.h"

#include "camerainterface.h"

const QVector<ImageParameter> &imageParameters()
{
    static const QVector<ImageParameter> table = {
        {"exposure", "Exposure time, in the device's units.",
         [](CameraInterface *camera, int value) { camera->SetExposeTime(value); },
         [](CameraInterface *camera, int &low, int &high) {
             camera->GetExposeTimeRange(low, high);
         }},
        {"gain", "Gain.", [](CameraInterface *camera, int value) { camera->SetAdjustPlus(value); },
         [](CameraInterface *camera, int &low, int &high) {
             camera->GetAdjustPlusRange(low, high);
         }},
        {"contrast", "Contrast.",
         [](CameraInterface *camera, int value) { camera->SetContrast(value); },
         [](CameraInterface *camera, int &low, int &high) { camera->GetContrastRange(low, high); }},
        {"sharpness", "Sharpness.",
         [](CameraInterface *camera, int value) { camera->SetSharp(value); },
         [](CameraInterface *camera, int &low, int &high) { camera->GetSharpRange(low, high); }},
        {"gamma", "Gamma.", [](CameraInterface *camera, int value) { camera->SetGamma(value); },
         [](CameraInterface *camera, int &low, int &high) { camera->GetGammaRange(low, high); }},
        {"brightness", "Brightness.",
         [](CameraInterface *camera, int value) {
             camera->SetParams(QVariant(value), SET_PARAMS_BRIGHTNESS);
         },
         nullptr},
    };
    return table;
}
