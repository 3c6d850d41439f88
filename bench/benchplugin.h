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

inline void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace bench

#endif  // BENCHPLUGIN_H
