// SPDX-License-Identifier: Apache-2.0
// The fixture of the end-to-end tests, as their base class: it loads the
// plug-in once and, around every test, resets the virtual camera and makes,
// records and afterwards closes and destroys the camera object under test.
//
//   class tst_Frames : public CameraTest
//   {
//       Q_OBJECT
//   public:
//       tst_Frames() : CameraTest("FRAMES-0001") {}  // a camera for every test
//   private Q_SLOTS:
//       void handOff();  // uses factory, camera and recorder
//   };
//
// Without a serial no camera is made: a test calls createCamera() with the
// descriptor it needs. A class with more to set up declares its own init()
// or cleanup() and calls CameraTest's first; its own initTestCase() calls
// CameraTest::initTestCase() first and returns when factory is still null
// (the test case was skipped or failed).
#ifndef CAMERATEST_H
#define CAMERATEST_H

#include "camerainterface.h"
#include "framerecorder.h"
#include "lifecyclecall.h"
#include "pluginhost.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class CameraTest : public QObject
{
    Q_OBJECT

public:
    enum class Places {
        Machine,      // the driver's udev places are left alone
        UdevSandbox,  // the test case writes them: skipped outside udevsandbox
        // The real-kernel lane's guest: a camera on the kernel's own driver,
        // the real udev daemon's places and no virtual camera; skipped
        // anywhere else.
        RealKernel,
    };

    // A way a host ends a camera's grabbing: the lifecycle calls it makes.
    using Ending = QVector<LifecycleCall>;

    // The virtual camera the fixture's descriptors lead to.
    static inline const QString kDevice = QStringLiteral("video0");
    static inline const QString kNode = QStringLiteral("/dev/video0");

    // serial: the camera made before every test, on kNode; empty for none.
    explicit CameraTest(const QByteArray &serial = QByteArray(), Places places = Places::Machine);

protected Q_SLOTS:
    // Skips without the virtual camera (or the sandbox, when asked for);
    // fails when the plug-in does not load.
    void initTestCase();
    void init();
    // Closes the camera before its recorder goes (the recorder's receiver may
    // be running inside a pass), then destroys both.
    void cleanup();

protected:
    // Makes the camera object under test from info, with a recorder of its
    // frames; one a test, which cleanup() closes and destroys.
    CameraInterface *createCamera(const _cameraInfo &info);
    // Stops the camera's grabbing and waits out the pass in progress (a read,
    // a decode and a 50 ms pause), so that no frame comes after it.
    void stopAndSettle();

    // A data table of the ways to end grabbing, in the column "ending".
    static void addEndingRows();
    // Ends the camera under test so; an Open must succeed, and a Delete
    // destroys the camera and its recorder.
    void end(const Ending &ending);

    CameraInterface *factory = nullptr;
    CameraInterface *camera = nullptr;
    std::unique_ptr<FrameRecorder> recorder;

private:
    PluginHost host;
    QByteArray serial;
    Places places;
};

#endif  // CAMERATEST_H
