// The capture thread of one open camera object.
#ifndef ANALOGCAMERATHREAD_H
#define ANALOGCAMERATHREAD_H

#include <QThread>

#include <atomic>

class AnalogCamera;

class AnalogCameraThread : public QThread
{
public:
    explicit AnalogCameraThread(AnalogCamera *camera);
    ~AnalogCameraThread() override;

    std::atomic<bool> running{false};

protected:
    void run() override;

private:
    AnalogCamera *const camera;
};

#endif  // ANALOGCAMERATHREAD_H
