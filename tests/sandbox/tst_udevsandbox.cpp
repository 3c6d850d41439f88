// SPDX-License-Identifier: Apache-2.0
// udevsandbox gives a command private, writable udev and by-id directories
// and a writable /dev, keeps the rest of /dev working, and leaves the
// machine as it was. Exits 77 where namespaces are not allowed.
#include <QtTest>

namespace {

// What one sandboxed script left behind. A code of -1 means the run did not end normally, so no
// expected exit status matches it.
struct Run {
    int code = -1;
    QString out;
};

// Hands the whole script to /bin/sh -c as one argument, so its quoting is read by the shell inside
// the sandbox alone.
Run sandboxed(const QString &script,
              const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // udevsandbox reports setup trouble on stderr; merging the channels puts it into out, which
    // the failing checks print.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(UDEVSANDBOX, {"--", "/bin/sh", "-c", script});
    Run r;
    // A program that fails to start, crashes or runs past 60 seconds leaves the default result:
    // code -1 and empty output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

}  // namespace

class tst_UdevSandbox : public QObject
{
    Q_OBJECT

private slots:
    void privateUdevAndById()
    {
        const bool udevBefore = QFileInfo::exists("/run/udev/data");
        const bool v4lBefore = QFileInfo::exists("/dev/v4l");
        const Run r = sandboxed(
            "set -e\n"
            "test -d /run/udev/data && test -z \"$(ls -A /run/udev/data)\"\n"
            "test -d /dev/v4l/by-id && test -z \"$(ls -A /dev/v4l/by-id)\"\n"
            "test -d /dev/v4l/by-path && test -z \"$(ls -A /dev/v4l/by-path)\"\n"
            "printf 'E:ID_MODEL=Test_Camera\\n' > /run/udev/data/c189:7\n"
            "touch /dev/video0\n"
            "ln -s ../../video0 /dev/v4l/by-id/usb-Test_Camera-video-index0\n"
            "grep -q Test_Camera /run/udev/data/c189:7\n"
            "test \"$(readlink -f /dev/v4l/by-id/usb-Test_Camera-video-index0)\" = /dev/video0\n"
            "echo done\n");
        QVERIFY2(r.code == 0 && r.out.contains("done"), qPrintable(r.out));

        QVERIFY(!QFileInfo::exists("/run/udev/data/c189:7"));
        QVERIFY(!QFileInfo::exists("/dev/video0"));
        QCOMPARE(QFileInfo::exists("/run/udev/data"), udevBefore);
        QCOMPARE(QFileInfo::exists("/dev/v4l"), v4lBefore);
    }

    // Qt Test runs restOfSystemWorks once for each row; the column names must match the QFETCH
    // names there.
    void restOfSystemWorks_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("expected");
        QTest::newRow("null") << "echo x > /dev/null" << 0;
        QTest::newRow("zero") << "test \"$(head -c 5 /dev/zero | wc -c)\" = 5" << 0;
        // /dev/full refuses writes with ENOSPC, so echo fails and the leading ! turns that into 0.
        // A plain file in its place would take the write and give 1.
        QTest::newRow("full") << "! echo x 2>/dev/null > /dev/full" << 0;
        QTest::newRow("random")
            << "test \"$(head -c 8 /dev/random | wc -c)\" = 8 && head -c 8 /dev/urandom >/dev/null"
            << 0;
        QTest::newRow("tty and ptmx nodes")
            << "test -c /dev/tty && test -c /dev/ptmx && test -d /dev/pts" << 0;
        QTest::newRow("fd links") << "test -e /dev/fd/1 && echo x > /dev/stdout && echo y > "
                                     "/dev/stderr && test -e /dev/stdin"
                                  << 0;
        QTest::newRow("shm") << "f=/dev/shm/udevsandbox-test-$$ && touch $f && rm $f" << 0;
        QTest::newRow("rest of /run kept") << "test ! -e /run/lock -o -d /run/lock" << 0;
        QTest::newRow("exit status passed on") << "exit 3" << 3;
    }
    void restOfSystemWorks()
    {
        QFETCH(QString, script);
        QFETCH(int, expected);
        const Run r = sandboxed(script);
        QVERIFY2(r.code == expected, qPrintable(QString("exit %1: %2").arg(r.code).arg(r.out)));
    }

    void usageErrors()
    {
        QProcess p;
        // With no command the argument check returns 2 before any namespace is made. The second
        // start goes through the whole setup and gets its 127 from the failed execvp.
        p.start(UDEVSANDBOX, QStringList());
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        p.start(UDEVSANDBOX, {"--", "/nonexistent/command"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 127);
    }

    // The virtual camera serves /dev/video0 inside the sandbox, where the
    // path is a placeholder file with a by-id link, as a real system has.
    void virtualCameraInside()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VCAM_LIB", VCAM_LIBRARY);
        env.insert("VCAM_PROBE", VCAM_PROBE);
        env.insert("VCAM_DEVICES", "/dev/video0");
        env.insert("VCAM_SIZES", "640x480,1280x720");
        // The first probe opens the same file by a path that is not spelled /dev/video0 and has to
        // fail; if it succeeds, the script ends with 9. Standing left of &&, its failure does not
        // trigger set -e. The second probe replaces the shell, so its status becomes the result.
        const Run r = sandboxed("set -e\n"
                                "touch /dev/video0\n"
                                "ln -s ../../video0 /dev/v4l/by-id/usb-Test_Camera-video-index0\n"
                                "LD_PRELOAD=\"$VCAM_LIB\" \"$VCAM_PROBE\" -q -n 5 "
                                "/dev/v4l/by-id/../../video0 && exit 9\n"
                                "LD_PRELOAD=\"$VCAM_LIB\" exec \"$VCAM_PROBE\" -n 5 /dev/video0\n",
                                env);
        // Only the configured path is a camera, however else it is reached.
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QVERIFY2(r.out.contains("size 1280x720"), qPrintable(r.out));
        QVERIFY2(r.out.contains("5 frames") && r.out.contains("sequence ok"), qPrintable(r.out));
        QVERIFY(!QFileInfo::exists("/dev/video0"));
    }
};

int main(int argc, char **argv)
{
    // Skip as a whole where the sandbox itself cannot run.
    if (QProcess::execute(UDEVSANDBOX, {"--", "/bin/true"}) == 77) {
        fprintf(stderr, "udevsandbox: namespaces not available; skipping\n");
        return 77;
    }
    QCoreApplication app(argc, argv);
    tst_UdevSandbox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_udevsandbox.moc"
