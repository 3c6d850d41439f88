#include "liveview.h"

#include "probeoutput.h"

#include <QLabel>
#include <QPainter>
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

LiveView::LiveView(CameraInterface *camera, const QString &label, QWidget *parent)
    : QWidget(parent), camera(camera), label(label), picture(new QLabel(this)),
      status(new QLabel(this))
{
    // The frame sits at the window's top left corner, pixel for pixel.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(picture);
    status->setContentsMargins(4, 2, 4, 2);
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
    picture->setFixedSize(frameWidth, frameHeight);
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
    picture->setPixmap(QPixmap::fromImage(lastFrame));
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
        text = QStringLiteral("live %1x%2 %3, %4 fps, %5 frames")
                   .arg(frameWidth)
                   .arg(frameHeight)
                   .arg(mode)
                   .arg(fps)
                   .arg(frameCount);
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
    picture->setPixmap(QPixmap::fromImage(dimmed));
}
