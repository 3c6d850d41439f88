// SPDX-License-Identifier: Apache-2.0
// The picture of `camprobe view`: the latest frame scaled smoothly to the
// widget with its aspect ratio kept, or pixel for pixel on request.
#ifndef CAMPROBE_FRAMEVIEW_H
#define CAMPROBE_FRAMEVIEW_H

#include <QImage>
#include <QWidget>

class FrameView : public QWidget
{
public:
    explicit FrameView(QWidget *parent = nullptr);

    void setFrame(const QImage &frame);
    // Pixel for pixel: the widget takes the frame's size (a scroll area
    // around it shows the rest); else it fits whatever size it is given.
    void setActualSize(bool on);
    bool actualSize() const { return oneToOne; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage frame;
    bool oneToOne = false;
};

#endif  // CAMPROBE_FRAMEVIEW_H
