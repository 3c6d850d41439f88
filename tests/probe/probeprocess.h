// SPDX-License-Identifier: Apache-2.0
// A camprobe that keeps running while the test acts on it: collects its
// output as it comes and can be interrupted like a user would.
#ifndef PROBEPROCESS_H
#define PROBEPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>

class ProbeProcess
{
public:
    explicit ProbeProcess(const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
    }
    ~ProbeProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(CAMPROBE_PATH), arguments);
        return process.waitForStarted();
    }
    void sendSignal(int number) { ::kill(pid_t(process.processId()), number); }
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    // True when it ended on its own (no crash) within timeout_ms.
    bool waitForExit(int timeout_ms)
    {
        const bool ended = process.waitForFinished(timeout_ms);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return ended && process.exitStatus() == QProcess::NormalExit;
    }
    int exitCode() const { return process.exitCode(); }
    qint64 processId() const { return process.processId(); }

    QString output() const { return QString::fromUtf8(out); }
    QString errors() const { return QString::fromUtf8(err); }

private:
    QProcess process;
    QByteArray out;
    QByteArray err;
};

#endif  // PROBEPROCESS_H
