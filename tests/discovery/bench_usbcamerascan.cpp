// The cost of one scan, which every camera object pays once a second on the
// host thread. Run by hand; not part of the test labels.
#include "udevfixture.h"
#include "usbcamerascan.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Times scanUsbCameras over a generated tree of device records and checks how many cameras it
// finds. scan_data() supplies one row per writable base directory and camera count, and scan()
// builds a new tree for each row. Only the scan is timed, not the building.
class BenchUsbCameraScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scan_data();
    void scan();
};

void BenchUsbCameraScan::scan_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("cameras");
    // /run/udev/data and /dev are tmpfs on a real machine.
    const QStringList bases = {QStringLiteral("/dev/shm"), QDir::tempPath()};
    for (const QString &base : bases) {
        if (!QFileInfo(base).isWritable())
            continue;
        // The record total stays at 50, so rows for one base differ only in how many records are
        // cameras.
        for (int cameras : {2, 10, 50})
            QTest::addRow("%s, 50 records, %d cameras", qPrintable(base), cameras) << base << 50 << cameras;
    }
}

void BenchUsbCameraScan::scan()
{
    QFETCH(QString, base);
    QFETCH(int, records);
    QFETCH(int, cameras);
    // Declared before the fixture, so the directory outlives it; its destructor removes the tree,
    // even when a QVERIFY returns early.
    QTemporaryDir root(base + QStringLiteral("/bench_usbcamerascan-XXXXXX"));
    QVERIFY(root.isValid());
    UdevFixture fixture(root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("by-id")),
                        root.filePath(QStringLiteral("dev")));
    for (int i = 0; i < records; ++i) {
        UdevCamera camera;
        camera.device.serial = QStringLiteral("Acme_%1").arg(i, 4, 10, QLatin1Char('0'));
        // Times repeat every seven records: 0 and 7 share one, while 8 is a second later.
        camera.device.mtimeMs = 1700000000000 + (i % 7) * 1000;
        camera.node = QStringLiteral("video%1").arg(2 * i);
        // With 10 cameras, records 0 to 9 are cameras and 10 to 49 are receivers; with 50 there
        // are no receivers.
        if (i < cameras) {
            camera.device.model = QStringLiteral("HD WebCam");
            QVERIFY(!fixture.addCamera(camera).isEmpty());
        } else {
            camera.device.model = QStringLiteral("USB Receiver");
            // Both interfaces are USB class 03 (HID), not video, so the final count must leave
            // these records out.
            camera.device.interfaces = QStringLiteral(":030101:030102:");
            QVERIFY(!fixture.addDevice(camera.device).isEmpty());
        }
    }
    int found = 0;
    // The body may run many times; found keeps the last result, compared outside the timed part.
    QBENCHMARK {
        found = scanUsbCameras(fixture.udevDataDir(), fixture.byIdDir()).size();
    }
    QCOMPARE(found, cameras);
}

QTEST_GUILESS_MAIN(BenchUsbCameraScan)
#include "bench_usbcamerascan.moc"
