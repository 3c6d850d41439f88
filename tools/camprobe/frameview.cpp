// SPDX-License-Identifier: Apache-2.0
#include "frameview.h"

#include <QPainter>

// Keeps the latest image and paints it on black. setFrame and setActualSize change the state and
// ask for a repaint; paintEvent only reads it. With one-to-one on, the widget is fixed to the
// frame's size; otherwise the image is scaled to fit and centred.
FrameView::FrameView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Any size will do: the picture scales to it.
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void FrameView::setFrame(const QImage &next)
{
    const bool resized = next.size() != frame.size();
    frame = next;
    if (resized) {
        if (oneToOne)
            setFixedSize(frame.size());
        updateGeometry();
    }
    update();
}

void FrameView::setActualSize(bool on)
{
    oneToOne = on;
    if (on && !frame.isNull()) {
        setFixedSize(frame.size());
    } else {
        // Undoes an earlier setFixedSize, which had set both limits to the frame's size.
        setMinimumSize(1, 1);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
    update();
}

QSize FrameView::sizeHint() const
{
    return frame.isNull() ? QSize(640, 480) : frame.size();
}

void FrameView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame.isNull())
        return;
    if (oneToOne || frame.size() == size()) {
        painter.drawImage(0, 0, frame);
        return;
    }
    QSize fitted = frame.size();
    // A 640x480 frame in a 1000x600 widget becomes 800x600, drawn at x 100, y 0.
    fitted.scale(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                       fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}
