// SPDX-License-Identifier: Apache-2.0
// What the benchmarks that load the plug-in share: its factory object, loaded
// once per process as a host does, and a way to let its timers and deferred
// deletions run.
#ifndef BENCHPLUGIN_H
#define BENCHPLUGIN_H

#include "pluginhost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace bench {

inline CameraInterface *pluginFactory()
{
    static PluginHost host;
    static CameraInterface *factory = host.factory();
    if (!factory)
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(host.errorString()));
    return factory;
}

// Closes and deletes a camera object as a host does; its ended thread object
// and its timer go through deferred deletion, run here.
inline void disposeCamera(CameraInterface *&camera)
{
    if (!camera)
        return;
    camera->CameraClose();
    delete camera;
    camera = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace bench

#endif  // BENCHPLUGIN_H
