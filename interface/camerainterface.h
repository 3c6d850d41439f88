// SPDX-License-Identifier: Apache-2.0
// The contract between a host vision application and its camera drivers.
//
// A host loads a driver with QPluginLoader, casts the root object to
// CameraInterface by the identifier below and reaches every operation through
// the virtual table. The layout of these types, the order of the virtual
// operations and the order of the signals are binary contract: a host built
// from its own copy of this header calls the driver through it.
#ifndef CAMERAINTERFACE_H
#define CAMERAINTERFACE_H

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QtPlugin>

#include <opencv2/core/mat.hpp>

#include <cstdint>

// Parameter selectors of SetParams. The host defines further values; drivers
// ignore every value they do not know.
enum INTERFACE_SET_PARAMS : int32_t {
    SET_PARAMS_BRIGHTNESS = 8,
};

// Parameter selectors of GetParams; their values belong to the host.
enum INTERFACE_GET_PARAMS : int32_t {};

// Trigger modes of CameraChangeTrig; their values belong to the host.
enum CAMERA_TRIG_MODE : int32_t {};

// Describes one camera. A plain value: copies carry every member, the reserved
// bytes included.
struct _cameraInfo {
    int32_t index = -1;
    int32_t reservedId = -1;
    QString iid = QString(QLatin1String(""));  // empty, not null
    char serial[256] = {};                     // NUL-terminated UTF-8
    unsigned char reservedBytes[32];           // the host's; carried, never read
    QJsonObject properties;
    QString reservedText;
};

// (minimum, maximum) ranges of the image parameters. Drivers reach it by the
// cast name "CameraBase".
class CameraBase
{
public:
    QPair<int32_t, int32_t> exposeTimeRange;
    QPair<int32_t, int32_t> adjustPlusRange;
    QPair<int32_t, int32_t> gammaRange;
    QPair<int32_t, int32_t> sharpRange;
    QPair<int32_t, int32_t> contrastRange;
    QPair<int32_t, int32_t> saturationRange;
    QPair<int32_t, int32_t> reservedRange;
    int64_t reservedValue = 0;
};

class CameraInterface : public QObject
{
    Q_OBJECT

public:
    CameraInterface() : QObject(nullptr) {}
    ~CameraInterface() override = default;

    virtual bool CameraOpen() = 0;
    virtual void CameraClose() = 0;
    virtual bool CameraStart() = 0;
    virtual void CameraStop() = 0;
    virtual void CameraLost() = 0;
    virtual bool CameraRestart() = 0;
    virtual QJsonObject setOnceExposeTime(bool on) = 0;
    virtual void InitSetting(QJsonObject settings) = 0;
    virtual void SetExposeTime(int value) = 0;
    virtual void SetAdjustPlus(int value) = 0;
    virtual void SetSharp(int value) = 0;
    virtual void SetContrast(int value) = 0;
    virtual void SetGamma(int value) = 0;
    virtual void SetWB(bool on) = 0;
    virtual void SetWDR(bool on) = 0;
    virtual void GetExposeTimeRange(int &min, int &max) = 0;
    virtual void GetAdjustPlusRange(int &min, int &max) = 0;
    virtual void GetSharpRange(int &min, int &max) = 0;
    virtual void GetContrastRange(int &min, int &max) = 0;
    virtual void GetGammaRange(int &min, int &max) = 0;
    virtual void GetSaturationRange(int &min, int &max) = 0;
    virtual void SetHMirror(bool on) = 0;
    virtual void SetVMirror(bool on) = 0;
    virtual void SetOnceWB() = 0;
    virtual void SetAutoExposeTime(bool on) = 0;
    virtual void SetColor(bool on) = 0;
    virtual bool GetColor() = 0;
    virtual void CameraSetSpeed(int speed) = 0;
    virtual void SetParams(QVariant value, INTERFACE_SET_PARAMS selector) = 0;
    virtual void GetParams(QVariant key, QVariant &value, INTERFACE_GET_PARAMS selector) = 0;
    virtual bool CheckFPS(int &frames) = 0;
    virtual void CameraChangeTrig(bool on) = 0;
    virtual void CameraChangeTrig(CAMERA_TRIG_MODE mode) = 0;
    virtual void SoftWareTrig() = 0;
    virtual void GetImageResolution(int &width, int &height) = 0;
    virtual QString GetIID() = 0;
    virtual QString GetSN() = 0;
    virtual bool GetImage(unsigned char *buffer) = 0;
    virtual void RestoreDefaultSettings(QJsonObject &settings, int number) = 0;
    virtual QVector<_cameraInfo> FindCameras() = 0;
    virtual int FindCamerasCount(bool flag) = 0;
    virtual CameraInterface *CreateNewCamera(_cameraInfo info) = 0;
    virtual int GetCameraType() = 0;
    virtual bool IsCameraConnect() = 0;
    virtual _cameraInfo getCameraInfo() = 0;
    virtual bool IsUseFaceRecongnize() { return false; }

Q_SIGNALS:
    // Emitted on the capture thread with the driver's frame lock held.
    void sigCaptureCompleted(const cv::Mat &);
    void sigCameraLost();
    void sigCameraRestart();

protected:
    _cameraInfo descriptor;
};

#define CameraInterface_iid "com.qel.quorvastel.camerainterface"
Q_DECLARE_INTERFACE(CameraInterface, CameraInterface_iid)

#endif  // CAMERAINTERFACE_H
