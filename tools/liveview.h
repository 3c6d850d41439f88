// The window of `camprobe view`: a camera's frames as they come, with the
// frame size, colour mode and rate in the title and the status line. It
// polls GetImage from the GUI thread, as a host's display does, and answers
// the watchdog's signals as a host would: CameraLost when the camera goes,
// CameraRestart when it is back.
#ifndef CAMPROBE_LIVEVIEW_H
#define CAMPROBE_LIVEVIEW_H

#include "camerainterface.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;

class LiveView : public QWidget
{
    Q_OBJECT

public:
    // camera must be open; label names it in the title.
    LiveView(CameraInterface *camera, const QString &label, QWidget *parent = nullptr);

    // Starts the capture; false when the frame size the camera reports
    // cannot size a buffer.
    bool start();
    // Stops the capture; the camera stays open.
    void stop();

private:
    enum class State { Waiting, Live, Stalled, Lost };

    bool sizeBuffer();
    void poll();
    void everySecond();
    void cameraLost();
    void cameraBack();
    void setState(State next);
    void showState();
    void showLastFrame();

    CameraInterface *camera;
    QString label;
    QLabel *picture;
    QLabel *status;

    std::vector<unsigned char> buffer;
    int frameWidth = 0;
    int frameHeight = 0;
    int bytesPerPixel = 1;
    QImage lastFrame;

    QTimer pollTimer;
    QTimer secondTimer;
    QElapsedTimer sinceFrame;
    int frameCount = 0;
    int fps = 0;
    State state = State::Waiting;
};

#endif  // CAMPROBE_LIVEVIEW_H
