// SPDX-License-Identifier: Apache-2.0
// What a host needs beside the contract header: the rules of using a camera
// driver, and helpers for them. Header-only; installed next to
// camerainterface.h.
//
// The rules, as this driver keeps them:
//
// - Event loop. The host thread that makes the driver objects needs a
//   QCoreApplication (or QGuiApplication, QApplication) and a running event
//   loop: each camera object's connection watchdog is a QTimer on that thread
//   (a discovery scan once a second, the source of sigCameraLost and
//   sigCameraRestart), and ended capture threads and timers are deleted
//   through it.
//
// - Which cameras are listed. FindCameras lists a USB device whose udev
//   model text (ID_MODEL) contains "Camera" or "WebCam", in any case, and
//   that has a video node. Many cameras' model texts are product names
//   without either word. A deployment lists those too, without rebuilding,
//   by setting ANALOGCAMERA_LIST_VIDEO_CLASS=1 in the host's environment
//   (read at every scan): a device that declares a video-class control
//   interface (ID_USB_INTERFACES holding ":0e01") then passes as well. It is
//   off by default because the devices listed decide every descriptor's
//   index and which one carries "is_face_recongnize".
//
// - Identical cameras without a serial number share one serial text. Each
//   still gets its own "device_node" (its port's /dev/v4l/by-path/ link),
//   but the serial does not tell them apart: tell them by index and
//   device_node. A camera's watchdog knows it by its serial, so it signals
//   the loss only once every camera of that serial is gone.
//
// - A camera with more than one video function (several capture nodes under
//   one by-id name, which udev may leave on a later function's node) gets
//   the node of its lowest interface, from its /dev/v4l/by-path/ links.
//
// - Frame buffer. GetImage copies width * height * (colour at the last
//   CameraOpen ? 4 : 1) bytes: BGRA or grey, rows packed top to bottom. The
//   size follows the colour mode in force when the camera was opened, not
//   GetColor() now: SetColor between two opens changes the next frame size,
//   not the current one. cameraFrameBytes() below computes it.
//
// - Timing. The first frame comes about 0.4 s after CameraStart (the device
//   settles 300 ms, then the first read). Each capture pass reads a frame,
//   publishes it and pauses 50 ms, so the delivered rate stays below the
//   camera's own (a 20 fps camera gives 14 to 18 frames a second).
//   CameraClose, CameraLost, a re-open and deleting the camera return within
//   about a pass, also from a camera that sends nothing (but for the first
//   read after an open, where OpenCV starts the stream and waits itself).
//
// - Frame signal. sigCaptureCompleted(const cv::Mat &) is emitted on the
//   capture thread, once per published frame.
//   * Connect it, and the camera's other signals, with the camera itself (or
//     an object deleted with it or before it) as the context object: a queued
//     call still waiting when the camera is deleted then goes with it instead
//     of running on a freed camera.
//   * A receiver connected directly (Qt::DirectConnection) runs on the capture
//     thread inside the pass. It may call GetImage and then gets that very
//     frame, once. A close cannot wait there for its own thread: CameraClose
//     and CameraLost stop the grabbing and close the camera from its own
//     thread after the pass, CameraOpen (and the open of CameraRestart) is
//     refused and answers false, and deleting the camera lets the pass end
//     without it; each logs one warning. Call them from the camera's thread.
//   * A queued receiver needs cv::Mat registered with Qt's meta-type system;
//     without it Qt prints "Cannot queue arguments of type 'cv::Mat'" once and
//     the slot never runs. registerCameraFrameType() below does it in one
//     line. Receivers on other threads (a queued slot on the host thread, a
//     polling thread, a thread pool) get each published frame exactly once
//     from GetImage, also while the signal is out.
//   * A receiver connected with Qt::BlockingQueuedConnection may call
//     GetImage without hanging the host, and CameraClose and deleting the
//     camera finish with such a receiver connected.
//   * A queued receiver costs memory while its thread is busy: every call
//     waiting in that thread's queue holds its frame's pixels (8 MB for a
//     1920x1080 BGRA frame), about 15 of them a second per camera, for as
//     long as the thread does not run them. A host whose thread may block
//     (a long computation, a dialog, a close of another camera) takes the
//     latest frame instead: it polls GetImage from a timer, or connects a
//     direct receiver that hands on only what it can use (sets a flag, or
//     keeps the newest frame and drops the one before).
//
// - Calls inside a close. While the pass they wait for is emitting the frame
//   signal (it may be waiting for a blocking queued receiver on the calling
//   thread), CameraClose, CameraLost, CameraOpen, CameraRestart and the
//   destructor run the calls queued to the calling thread, so that the pass
//   can end. Such a
//   call may use any camera, this one included, and may delete it; the
//   waiting operation comes last: after CameraClose the camera is closed,
//   after CameraOpen freshly open, whatever the queued calls did (a
//   CameraStart of the closing camera does nothing).
//
// - Destruction. CameraClose (or CameraLost) before deleting a camera
//   object; camera objects before the factory object (the Qt parent of their
//   watchdog timers); all driver objects before unloading the plug-in.

// Finding the plug-in. Camera driver plug-ins are in the "cameras" directory
// of Qt's library paths (QCoreApplication::libraryPaths(): QT_PLUGIN_PATH,
// Qt's own plug-in directory, where the Debian package puts this one, and
// the host's additions). A host picks this driver by the IID of a file's
// metadata, CameraInterface_iid ".CameraAnalog", which
// QPluginLoader::metaData() reads without loading the library, then casts
// the root object with qobject_cast<CameraInterface *>.

// A descriptor's properties. Each descriptor of FindCameras carries
// "device_node" (string: the camera's video device path, "/dev/video0",
// which CameraOpen opens) and, in the descriptor of the first camera of the
// scan only, "is_face_recongnize" (true: the camera for the host's
// face-recognition module; absent, never false, in the others).
// IsUseFaceRecongnize() answers false on every object. The keys are
// kDeviceNodeProperty and kFaceCameraProperty below.

// Operations that do nothing. SetWB, SetWDR, SetHMirror, SetVMirror,
// SetOnceWB, SetAutoExposeTime, CameraSetSpeed, both CameraChangeTrig,
// SoftWareTrig, GetParams (its QVariant & keeps what the caller put there)
// and RestoreDefaultSettings (its object too) change and read nothing;
// setOnceExposeTime answers an empty object. The InitSetting keys that lead
// to them ("WDR", "HMirror", "VMirror", "sysUsage") do nothing either.

// Answers that tell nothing. CameraOpen is the one operation that reports a
// failure. CameraStart and CameraRestart answer true in every case, also on
// a camera that never opened or whose open failed, where no frame comes. One
// object opens a camera at a time: a second camera object made from the same
// descriptor (or another process) fails its CameraOpen while the device is
// held, and the first grabs on.

// Exposure. SetExposeTime (and "exposetime") reaches a real camera only in
// manual exposure mode: a UVC camera starts in automatic (aperture priority)
// mode, where uvcvideo keeps the exposure time inactive. The driver does not
// switch the mode (SetAutoExposeTime does nothing); a technician sets it on
// the device each time the camera is plugged in, with
// "camprobe set --control auto_exposure=1" (Manual Mode).
#ifndef CAMERAHOST_H
#define CAMERAHOST_H

#include <QMetaType>

#include <opencv2/core/mat.hpp>

#include <cstddef>

// The keys of a descriptor's properties, spelled as the host reads them.
constexpr char kDeviceNodeProperty[] = "device_node";
constexpr char kFaceCameraProperty[] = "is_face_recongnize";

// The keys of the settings object InitSetting takes, in the order it applies
// them, and the form of value each takes.
enum class SettingsKey {
    SysUsage,
    Gain,
    ExposeTime,
    Contrast,
    Sharp,
    Gamma,
    WDR,
    HMirror,
    VMirror
};

struct SettingsKeyEntry {
    SettingsKey key;
    const char *name;  // exactly as the host writes it, case and spelling included
    bool flag;         // true or false; otherwise a whole number
};

// "gammma" is the host's own key, spelled so in its settings files.
constexpr SettingsKeyEntry kSettingsKeys[] = {
    {SettingsKey::SysUsage, "sysUsage", true},
    {SettingsKey::Gain, "gain", false},
    {SettingsKey::ExposeTime, "exposetime", false},
    {SettingsKey::Contrast, "contrast", false},
    {SettingsKey::Sharp, "sharp", false},
    {SettingsKey::Gamma, "gammma", false},
    {SettingsKey::WDR, "WDR", true},
    {SettingsKey::HMirror, "HMirror", true},
    {SettingsKey::VMirror, "VMirror", true},
};

// The driver's log categories (QLoggingCategory names), so that a host can
// filter them, for instance with
// QLoggingCategory::setFilterRules("analogcamera.discovery.debug=false"):
// the discovery scan, whose debug line comes once a second per camera while
// a by-id entry is no link; the presence watch ("disconnect", "reconnect
// success"); the lifecycle operations (the warnings of operations called on
// the capture thread).
constexpr char kDiscoveryLogCategory[] = "analogcamera.discovery";
constexpr char kWatchLogCategory[] = "analogcamera.watch";
constexpr char kLifecycleLogCategory[] = "analogcamera.lifecycle";

// Registers cv::Mat, the argument of sigCaptureCompleted, so that the signal
// can be connected across threads. Call it once before connecting, for
// instance first thing in main(); calling it again does no harm. Answers the
// type's meta-type id.
inline int registerCameraFrameType()
{
    return qRegisterMetaType<cv::Mat>("cv::Mat");
}

// The bytes GetImage copies for a frame of the given size, given the colour
// mode that was set when the camera was opened.
inline std::size_t cameraFrameBytes(int width, int height, bool colourAtOpen)
{
    if (width <= 0 || height <= 0)
        return 0;
    return std::size_t(width) * std::size_t(height) * (colourAtOpen ? 4 : 1);
}

#endif  // CAMERAHOST_H
