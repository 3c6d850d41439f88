// SPDX-License-Identifier: Apache-2.0
#include "cameratest.h"

#include "udevsandboxplaces.h"
#include "virtualcamcontrol.h"

#include <QTest>

CameraTest::CameraTest(const QByteArray &serial, Places places) : serial(serial), places(places) {}

void CameraTest::initTestCase()
{
    if (places == Places::UdevSandbox) {
        QString why;
        if (!insideUdevSandbox(&why))
            QSKIP(qPrintable(why));
    }
    // RealKernel is judged by its environment variable alone; Machine and UdevSandbox both come to
    // the preload check, the latter after passing its own.
    if (places == Places::RealKernel) {
        if (qEnvironmentVariableIsEmpty("REALCAM_CAMERA_LINK"))
            QSKIP("runs in the real-kernel lane's guest (./dev realcam)");
    } else if (!virtualcam::loaded()) {
        QSKIP("needs the virtual camera preloaded");
    }
    CameraInterface *loaded = host.factory();
    QVERIFY2(loaded, qPrintable(host.errorString()));
    factory = loaded;
}

void CameraTest::init()
{
    virtualcam::reset();
    if (!serial.isEmpty())
        QVERIFY(createCamera(PluginHost::descriptorFor(serial, kNode)));
}

void CameraTest::cleanup()
{
    // Null when the test made no camera or end() already destroyed it.
    if (camera)
        camera->CameraClose();
    recorder.reset();
    delete camera;
    // Without a serial, init() leaves this pointer alone, so a stale one would be closed and
    // deleted again after a test that makes no camera.
    camera = nullptr;
    virtualcam::reset();
}

void CameraTest::stopAndSettle()
{
    camera->CameraStop();
    // qWait keeps the event loop running, so queued events are still delivered meanwhile.
    QTest::qWait(400);
}

CameraInterface *CameraTest::createCamera(const _cameraInfo &info)
{
    camera = factory->CreateNewCamera(info);
    // A null camera gets no recorder; init() turns the null result into a failure.
    if (camera)
        recorder = std::make_unique<FrameRecorder>(camera);
    return camera;
}

void CameraTest::addEndingRows()
{
    QTest::addColumn<Ending>("ending");
    QTest::newRow("close") << Ending{LifecycleCall::Close};
    QTest::newRow("lost") << Ending{LifecycleCall::Lost};
    QTest::newRow("stop, then close") << Ending{LifecycleCall::Stop, LifecycleCall::Close};
    QTest::newRow("open again") << Ending{LifecycleCall::Open};
    QTest::newRow("delete") << Ending{LifecycleCall::Delete};
}

void CameraTest::end(const Ending &ending)
{
    for (const LifecycleCall call : ending) {
        // The recorder was built on this camera, so it goes while the object still exists.
        if (call == LifecycleCall::Delete)
            recorder.reset();
        QVERIFY(makeLifecycleCall(camera, call));
        if (call == LifecycleCall::Delete)
            camera = nullptr;
    }
}
