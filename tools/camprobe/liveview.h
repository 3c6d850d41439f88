// SPDX-License-Identifier: Apache-2.0
// The window of `camprobe view`: a camera's frames as they come, scaled to
// the window with their aspect ratio kept (or pixel for pixel: the key 1
// switches), with the frame size, colour mode, the rate delivered and the
// device's rate in the title and the status line. The window opens no
// larger than the screen's free area and may be resized at will. It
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

class FrameView;
class QLabel;
class QScrollArea;

class LiveView : public QWidget
{
    Q_OBJECT

public:
    // camera must be open; label names it in the title; node is its device
    // node, asked for the device's rate.
    LiveView(CameraInterface *camera, const QString &label, const QString &node,
             QWidget *parent = nullptr);

    // Starts the capture; false when the frame size the camera reports
    // cannot size a buffer.
    bool start();
    // Stops the capture; the camera stays open.
    void stop();

    // Pixel for pixel, with scroll bars where the window is smaller, or
    // scaled to the window.
    void setActualSize(bool on);
    // The first size: the frame and the status line, shrunk with the
    // frame's aspect ratio into the screen's free area when larger.
    void fitToScreen();

protected:
    void keyPressEvent(QKeyEvent *event) override;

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
    QString node;
    QScrollArea *scroller;
    FrameView *picture;
    QLabel *status;
    double deviceRate = 0;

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
