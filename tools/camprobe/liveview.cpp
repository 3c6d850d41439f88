// SPDX-License-Identifier: Apache-2.0
#include "liveview.h"

#include "frameview.h"
#include "probeoutput.h"
#include "v4l2device.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Several polls per frame at the driver's rate, so no frame waits long.
constexpr int kPollIntervalMs = 10;
// CheckFPS counts frames between calls, so one call a second gives a rate.
constexpr int kRateIntervalMs = 1000;
// A camera this long without a frame has stopped sending.
constexpr qint64 kStalledAfterMs = 2000;
// Larger than any camera frame; guards the buffer against a nonsense answer.
constexpr qint64 kMaxFrameBytes = qint64(1) << 30;
}  // namespace

LiveView::LiveView(CameraInterface *camera, const QString &label, const QString &node,
                   QWidget *parent)
    : QWidget(parent), camera(camera), label(label), node(node), scroller(new QScrollArea(this)),
      picture(new FrameView), status(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setAlignment(Qt::AlignCenter);
    scroller->setBackgroundRole(QPalette::Dark);
    scroller->setWidget(picture);
    scroller->setWidgetResizable(true);
    layout->addWidget(scroller, 1);
    // The status line keeps its height and never widens the window, so it
    // shows at any window size.
    status->setContentsMargins(4, 2, 4, 2);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(status);

    pollTimer.setInterval(kPollIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, &LiveView::poll);
    secondTimer.setInterval(kRateIntervalMs);
    connect(&secondTimer, &QTimer::timeout, this, &LiveView::everySecond);
    connect(camera, &CameraInterface::sigCameraLost, this, &LiveView::cameraLost);
    connect(camera, &CameraInterface::sigCameraRestart, this, &LiveView::cameraBack);
}

bool LiveView::sizeBuffer()
{
    camera->GetImageResolution(frameWidth, frameHeight);
    // GetImage copies the size fixed at open, which follows the colour mode.
    bytesPerPixel = camera->GetColor() ? 4 : 1;
    const qint64 bytes = qint64(frameWidth) * frameHeight * bytesPerPixel;
    if (frameWidth <= 0 || frameHeight <= 0 || bytes > kMaxFrameBytes)
        return false;
    buffer.assign(size_t(bytes), 0);
    deviceRate = configuredRate(node);
    return true;
}

bool LiveView::start()
{
    if (!sizeBuffer())
        return false;
    int ignored = 0;
    camera->CheckFPS(ignored);  // counts from the object's making; start afresh
    camera->CameraStart();
    sinceFrame.start();
    pollTimer.start();
    secondTimer.start();
    showState();
    return true;
}

void LiveView::stop()
{
    pollTimer.stop();
    secondTimer.stop();
    camera->CameraStop();
}

void LiveView::poll()
{
    if (state == State::Lost || buffer.empty() || !camera->GetImage(buffer.data()))
        return;
    ++frameCount;
    sinceFrame.restart();
    // BGRA bytes are Qt's 32-bit xRGB on a little-endian machine.
    const QImage frame(buffer.data(), frameWidth, frameHeight, frameWidth * bytesPerPixel,
                       bytesPerPixel == 4 ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    lastFrame = frame.copy();
    picture->setFrame(lastFrame);
    if (state != State::Live)
        setState(State::Live);
}

void LiveView::everySecond()
{
    camera->CheckFPS(fps);
    if (state == State::Live && sinceFrame.elapsed() >= kStalledAfterMs)
        setState(State::Stalled);
    else
        showState();
}

void LiveView::cameraLost()
{
    showLastFrame();
    setState(State::Lost);
    camera->CameraLost();
}

void LiveView::cameraBack()
{
    // Reopened and started; the size may differ from before the loss.
    camera->CameraRestart();
    sizeBuffer();
    sinceFrame.restart();
    setState(State::Waiting);
}

void LiveView::setState(State next)
{
    state = next;
    showState();
    const QString text = status->text();
    printStatus(QStringLiteral("view: %1").arg(text));
}

void LiveView::showState()
{
    const QString mode = bytesPerPixel == 4 ? QStringLiteral("colour") : QStringLiteral("grey");
    QString text;
    switch (state) {
    case State::Waiting:
        text = QStringLiteral("waiting for frames");
        break;
    case State::Live:
        text =
            QStringLiteral("live %1x%2 %3, %4 fps%5, %6 frames%7")
                .arg(frameWidth)
                .arg(frameHeight)
                .arg(mode)
                .arg(fps)
                .arg(deviceRate > 0 ? QStringLiteral(" (device %1 fps)").arg(deviceRate, 0, 'f', 2)
                                    : QString())
                .arg(frameCount)
                .arg(picture->actualSize() ? QStringLiteral(", 1:1 (key 1: fit)")
                                           : QStringLiteral(", key 1: 1:1"));
        break;
    case State::Stalled:
        text = QStringLiteral("no frames for %1 s (%2x%3 %4)")
                   .arg(sinceFrame.elapsed() / 1000)
                   .arg(frameWidth)
                   .arg(frameHeight)
                   .arg(mode);
        break;
    case State::Lost:
        text = QStringLiteral("camera lost (unplugged), waiting for it to return");
        break;
    }
    status->setText(text);
    // The title leaves out the frame count, which changes with every frame.
    setWindowTitle(QStringLiteral("camprobe view: %1: %2")
                       .arg(label, state == State::Live ? QStringLiteral("live %1x%2 %3, %4 fps")
                                                              .arg(frameWidth)
                                                              .arg(frameHeight)
                                                              .arg(mode)
                                                              .arg(fps)
                                                        : text));
}

// The last frame, dimmed and marked, so that a lost camera is plain to see.
void LiveView::showLastFrame()
{
    QImage dimmed = lastFrame.isNull() ? QImage(frameWidth, frameHeight, QImage::Format_RGB32)
                                       : lastFrame.convertToFormat(QImage::Format_RGB32);
    if (lastFrame.isNull())
        dimmed.fill(Qt::black);
    QPainter painter(&dimmed);
    painter.fillRect(dimmed.rect(), QColor(0, 0, 0, 160));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(20);
    painter.setFont(font);
    painter.drawText(dimmed.rect(), Qt::AlignCenter, QStringLiteral("CAMERA LOST"));
    painter.end();
    picture->setFrame(dimmed);
}

void LiveView::setActualSize(bool on)
{
    picture->setActualSize(on);
    scroller->setWidgetResizable(!on);
    showState();
}

void LiveView::fitToScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int statusHeight = status->sizeHint().height();
    QSize frame(frameWidth, frameHeight);
    if (screen) {
        // Room for the window manager's frame is taken once it is known.
        const QSize room = screen->availableGeometry().size() - QSize(0, statusHeight);
        if (frame.width() > room.width() || frame.height() > room.height())
            frame.scale(room, Qt::KeepAspectRatio);
    }
    resize(frame.width(), frame.height() + statusHeight);
    // Once shown, the decorations are known: shrink by what they take.
    QTimer::singleShot(0, this, [this, statusHeight] {
        const QScreen *shown = this->screen();
        if (!shown)
            return;
        const QRect room = shown->availableGeometry();
        const QSize decorations = frameGeometry().size() - size();
        if (frameGeometry().width() <= room.width() && frameGeometry().height() <= room.height())
            return;
        QSize picture(frameWidth, frameHeight);
        picture.scale(room.size() - decorations - QSize(0, statusHeight), Qt::KeepAspectRatio);
        resize(picture.width(), picture.height() + statusHeight);
        move(room.topLeft());
    });
}

void LiveView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_1) {
        setActualSize(!picture->actualSize());
        return;
    }
    QWidget::keyPressEvent(event);
}
