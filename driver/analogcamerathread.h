// The capture thread of one open camera object.
#ifndef ANALOGCAMERATHREAD_H
#define ANALOGCAMERATHREAD_H

#include <QMutex>
#include <QThread>

#include <atomic>

class AnalogCamera;

class AnalogCameraThread : public QThread
{
public:
    explicit AnalogCameraThread(AnalogCamera *camera);
    ~AnalogCameraThread() override;

    // Sets the loop flag; starts the thread when it is not running, or when it
    // has already seen the flag cleared and is on its way out.
    void startGrabbing();
    // Clears the loop flag; the pass in progress completes.
    void stopGrabbing();
    // Waits for run() to return, as QThread::wait() does, running meanwhile
    // the calls queued to the waiting thread that a pass waits for. Also
    // tells ThreadSanitizer that the thread's work is ordered before what
    // follows, which it cannot see inside uninstrumented Qt.
    void waitForEnd();

protected:
    void run() override;

private:
    // Reads the loop flag before a pass; a false answer is final for this run.
    bool continueLoop();

    // The loop flag: set by the host thread, read by the loop before each pass.
    std::atomic<bool> running{false};
    AnalogCamera *const camera;
    // Makes the loop's decision to leave and a concurrent start exclusive, so
    // that a start either keeps the loop going or finds it leaving.
    QMutex leaveMutex;
    bool leaving = false;  // guarded by leaveMutex
};

#endif  // ANALOGCAMERATHREAD_H
