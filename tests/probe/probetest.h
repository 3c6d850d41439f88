// SPDX-License-Identifier: Apache-2.0
// Runs camprobe as a child process and collects what it says, for the
// end-to-end tests of the probe.
#ifndef PROBETEST_H
#define PROBETEST_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProbeRun {
    bool finished = false;  // within the time limit, not crashed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsed_ms = 0;

    QStringList outLines() const { return lines(out); }
    QStringList errLines() const { return lines(err); }
    static QStringList lines(const QByteArray &text)
    {
        return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// The probe's environment for a test: the driver's scan lines (debug, once a
// second in watch) not mixed into the lines a test counts; every other
// message still shows.
inline QProcessEnvironment probeEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("analogcamera.discovery.debug=false"));
    return env;
}

inline ProbeRun runProbe(const QStringList &arguments,
                         const QProcessEnvironment &env = probeEnvironment(),
                         int timeout_ms = 60000)
{
    ProbeRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(CAMPROBE_PATH), arguments);
    if (!process.waitForStarted())
        return run;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    run.elapsed_ms = clock.elapsed();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

#endif  // PROBETEST_H
