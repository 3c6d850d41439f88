// SPDX-License-Identifier: Apache-2.0
// A valid Qt plug-in whose root object implements no camera interface: the
// probe must load it and then refuse it.
#include <QObject>
#include <QtPlugin>

class NotACamera : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.analogcamera.tests.NotACamera")
};

#include "notacamera.moc"
