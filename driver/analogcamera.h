// SPDX-License-Identifier: Apache-2.0
// The plug-in class: one AnalogCamera is the factory object the plug-in entry
// hands out, and every camera object made by CreateNewCamera.
#ifndef ANALOGCAMERA_H
#define ANALOGCAMERA_H

#include "camerainterface.h"
#include "framepool.h"
#include "pluginiid.h"

#include <QMutex>
#include <QPointer>
#include <QString>

#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdint>

class AnalogCameraThread;
class QTimer;

class AnalogCamera : public CameraInterface, protected CameraBase
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID AnalogCamera_iid)
    Q_INTERFACES(CameraInterface)

public:
    AnalogCamera();
    ~AnalogCamera() override;

    bool CameraOpen() override;
    void CameraClose() override;
    bool CameraStart() override;
    void CameraStop() override;
    void CameraLost() override;
    bool CameraRestart() override;
    QJsonObject setOnceExposeTime(bool on) override;
    void InitSetting(QJsonObject settings) override;
    void SetExposeTime(int value) override;
    void SetAdjustPlus(int value) override;
    void SetSharp(int value) override;
    void SetContrast(int value) override;
    void SetGamma(int value) override;
    void SetWB(bool on) override;
    void SetWDR(bool on) override;
    void GetExposeTimeRange(int &min, int &max) override;
    void GetAdjustPlusRange(int &min, int &max) override;
    void GetSharpRange(int &min, int &max) override;
    void GetContrastRange(int &min, int &max) override;
    void GetGammaRange(int &min, int &max) override;
    void GetSaturationRange(int &min, int &max) override;
    void SetHMirror(bool on) override;
    void SetVMirror(bool on) override;
    void SetOnceWB() override;
    void SetAutoExposeTime(bool on) override;
    void SetColor(bool on) override;
    bool GetColor() override;
    void CameraSetSpeed(int speed) override;
    void SetParams(QVariant value, INTERFACE_SET_PARAMS selector) override;
    void GetParams(QVariant key, QVariant &value, INTERFACE_GET_PARAMS selector) override;
    bool CheckFPS(int &frames) override;
    void CameraChangeTrig(bool on) override;
    void CameraChangeTrig(CAMERA_TRIG_MODE mode) override;
    void SoftWareTrig() override;
    void GetImageResolution(int &width, int &height) override;
    QString GetIID() override;
    QString GetSN() override;
    bool GetImage(unsigned char *buffer) override;
    void RestoreDefaultSettings(QJsonObject &settings, int number) override;
    QVector<_cameraInfo> FindCameras() override;
    int FindCamerasCount(bool flag) override;
    CameraInterface *CreateNewCamera(_cameraInfo info) override;
    int GetCameraType() override;
    bool IsCameraConnect() override;
    _cameraInfo getCameraInfo() override;

private Q_SLOTS:
    void checkConnect();

private:
    friend class AnalogCameraThread;

    // Sizes the frame buffer for width x height in the current colour mode
    // and replaces the old one, under frameMutex. When the buffer cannot be
    // had it changes nothing and answers false.
    bool initImage(int32_t width, int32_t height);
    // Copies the frame out while a pass emits the frame signal, without the
    // frame lock, which the pass holds. Answers false when no emission was
    // under way; copied tells whether a frame was taken.
    bool takeEmittedFrame(unsigned char *buffer, bool &copied);
    // One pass of the capture loop after its read: store, count, mark ready
    // and signal. Runs on the capture thread.
    void publishFrame(const cv::Mat &frame, bool colour);
    // With the frame lock held: makes frame the frame buffer, or copies it
    // in when the colour mode switched since the open. A buffer it replaces
    // goes into previous, to be let go of after the lock. False when no
    // memory could be had for the copy.
    bool storeFrame(const cv::Mat &frame, bool colour, cv::Mat &previous);
    // Reads and decodes one frame from the device into frame, as BGRA
    // (colour) or grey of the size the buffer was sized for; leaves it empty
    // when the device delivered nothing that decodes to such a frame. A
    // decode that could take long gives up once keepGoing reads false, the
    // wait for a frame once ending reads true.
    void readFrame(cv::Mat &frame, bool colour, const std::atomic<bool> &keepGoing,
                   const std::atomic<bool> &ending);
    // Reads the newest frame the device has completed into rawFrame, or, if
    // none is ready, waits for the next until ending reads true; false when
    // nothing came.
    bool readNewest(const std::atomic<bool> &ending);
    // The buffers a Motion-JPEG capture streams with (OpenCV's own count).
    static constexpr int kMotionJpegBuffers = 4;
    // Lets go of the frames the capture thread keeps between passes.
    void releaseFrames();
    // Ends an emission of the frame signal: copies begun during it have
    // ended when this returns, and the pass may write the buffer again.
    void endEmission();
    // Whether a discovery scan (FindCameras) lists this camera's serial.
    bool scanFindsCamera();
    // On the capture thread, from a receiver of the frame signal, operation
    // cannot wait for its own thread: logs so, with what becomes of the call
    // (outcome), and answers true. Elsewhere answers false.
    bool onCaptureThread(const char *operation, const char *outcome) const;
    // CameraClose on the capture thread: ends the loop after the pass in
    // progress and closes the camera from its own thread afterwards.
    void closeAfterPass();
    // The close's wait: ends the capture thread and waits for it until no
    // thread is left (the calls the wait runs may open a new one), disposing
    // of each. False when those calls destroyed this camera, which is then
    // not touched any more.
    bool endCaptureThread();

    // "Host thread" below is the thread the camera object lives on, which
    // runs its operations and its watchdog; "capture thread" its
    // AnalogCameraThread while one runs.

    // The frame buffer: imageFrame's pixels. imageFrame is the memory
    // initImage made, a frame of the pool handed over by the pass that
    // signalled it, or, after a colour switch, a copy the pass writes.
    // Shared, under frameMutex: replaced by the host thread (initImage, the
    // destructor) and by the capture thread (storeFrame); read by GetImage on
    // any thread under the lock, or without it while emitting is set, when
    // nothing writes or replaces them.
    unsigned char *imageBuffer = nullptr;
    cv::Mat imageFrame;
    // imageFrame was signalled, so a receiver may hold it: it is not written.
    // Under frameMutex.
    bool imageFrameSignalled = false;
    // Opened and released by the host thread while no capture thread runs;
    // read by the capture thread. Property requests come from the host thread
    // during reads (see docs/ARCHITECTURE.md, Threads).
    cv::VideoCapture capture;
    // Written by the host thread under frameMutex (initImage) while no
    // capture thread runs; read by the capture thread and by GetImage.
    int32_t imageWidth = 1920;
    int32_t imageHeight = 1080;
    int32_t greyImageSize = 0;
    int32_t imageSize = 0;
    // Any thread: written by SetColor, read once a pass by the capture thread.
    std::atomic<bool> color{false};
    // Written by CreateNewCamera, read-only afterwards.
    QString serialNumber;
    // Host thread: made by CameraOpen and disposed of after its end
    // (endCaptureThread); read by an operation a frame receiver calls on the
    // capture thread (onCaptureThread), which the thread's start orders after
    // the write, and handed over there by the destructor (abandon).
    AnalogCameraThread *captureThread = nullptr;
    // Capture thread only while it runs (the host thread resets
    // streamStarted at an open, before the thread starts), kept from pass to
    // pass so that a pass allocates no frame: the device's buffer as read,
    // the memory frames are decoded into (never one the frame buffer or a
    // receiver of the frame signal still holds; a receiver on any thread
    // hands its frame back to the pool), and the few BGRA rows a grey decode
    // goes through.
    cv::Mat rawFrame;
    // Set once a read of this run of the capture thread delivered the
    // device's buffer as it is: later reads take the newest frame waiting.
    bool newestReadable = false;
    // Set once the capture opened last has delivered a frame: its stream runs,
    // and a wait for a frame is the driver's own, which an end cuts short.
    bool streamStarted = false;
    FramePool framePool;
    cv::Mat greyRows;
    // Guards imageBuffer, imageFrame and its content, frameReady and the
    // sizes while an open replaces the buffer. Held by a pass from its store
    // of the frame to the end of its emission. Made by CreateNewCamera,
    // deleted by the destructor (or handed to the thread object by abandon).
    QMutex *frameMutex = nullptr;
    // Shared: set by the capture thread under frameMutex; taken (exchanged
    // for false) by GetImage under the lock, or without it during an emission,
    // so that exactly one caller takes a frame while it is signalled.
    std::atomic<bool> frameReady{false};
    // Shared: set by the capture thread while a pass emits the frame signal
    // with the frame lock held; the pass writes nothing to the buffer
    // meanwhile. Read by GetImage and by the close's wait on any thread.
    std::atomic<bool> emitting{false};
    // Shared: copies out of the buffer under way without the lock during an
    // emission; the pass waits for them before it lets go of the lock.
    std::atomic<int> emissionCopies{0};
    // Host thread only: the watchdog's tick and IsCameraConnect.
    bool cameraConnected = true;
    // Shared: counted by the capture thread, read by CheckFPS.
    std::atomic<int32_t> frameCount{0};
    // Host thread only (CheckFPS).
    int32_t lastFrameCount = 0;
    int32_t fps = 0;
    // Host thread only; handed to the thread object by a destructor on the
    // capture thread, which disposes of it on the host thread. Guarded: the
    // timer's parent is the maker, which a host may destroy first.
    QPointer<QTimer> connectTimer;
};

#endif  // ANALOGCAMERA_H
