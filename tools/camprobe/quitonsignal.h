// SPDX-License-Identifier: Apache-2.0
// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread. A signal
// handler may only do async-signal-safe work, so it writes the signal number
// into a socket pair and a QSocketNotifier picks it up in the event loop.
#ifndef CAMPROBE_QUITONSIGNAL_H
#define CAMPROBE_QUITONSIGNAL_H

#include <QObject>

class QSocketNotifier;

class QuitOnSignal : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    ~QuitOnSignal() override;

    // False when the socket pair or the handlers could not be set up.
    bool isActive() const { return notifier != nullptr; }

Q_SIGNALS:
    void interrupted(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *notifier = nullptr;
};

#endif  // CAMPROBE_QUITONSIGNAL_H
