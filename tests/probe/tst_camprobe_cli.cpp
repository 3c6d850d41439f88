// SPDX-License-Identifier: Apache-2.0
// camprobe's command line and its failures before any camera is involved:
// usage errors, plug-ins that cannot serve, snapshot paths that cannot be
// written. Needs no camera and no sandbox.
#include "probetest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Runs the camprobe program as a child process and checks its exit code and its output, mostly for
// runs that must fail before a camera is used. initTestCase fills one temporary directory with
// good, bad and odd files, and the later tests refer to them by name, so it has to succeed first.
// Rows built in the data slots carry arguments and expected texts to the test slots, which start
// the program through runProbe. Many failing runs also name a plug-in file that does not exist:
// the exit code then tells which check came first, 1 for usage, 5 for a snapshot path and 2 for
// the plug-in.
class tst_CamprobeCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Qt Test pairs a slot with its data slot by name alone: informational_data fills the table
    // and informational then runs once for each row. Rename both together, or the test loses its
    // rows.
    void informational_data();
    void informational();
    void manualAndCompletionCoverEveryOption_data();
    void manualAndCompletionCoverEveryOption();
    void viewWithoutDisplay();
    void usageErrors_data();
    void usageErrors();
    void pluginErrors_data();
    void pluginErrors();
    void snapshotPathErrors_data();
    void snapshotPathErrors();
    void snapshotCheckKeepsExistingFile();
    void defaultPluginIsTheBuiltOne();

private:
    // Kept out of the slots section, because Qt Test would run a private slot without parameters
    // as a test and this is only a helper.
    QString writeFile(const QString &name, const QByteArray &content);

    // Shared by all tests and deleted with its content when the test object goes. The names
    // absent.so and missing.json are used as paths in it but must never be created, since rows
    // depend on their absence.
    QTemporaryDir temp;
};

// Returns the full path, or an empty string when the file cannot be opened or takes fewer bytes
// than given, so callers test the result with isEmpty(). The file is closed when the function
// returns, before any probe is started that reads it.
QString tst_CamprobeCli::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = temp.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void tst_CamprobeCli::initTestCase()
{
    // A failed QVERIFY leaves the function at once, and Qt Test then skips the test functions, so
    // no row runs against a half-filled directory.
    QVERIFY(temp.isValid());
    // Valid JSON, but an array at the top: it passes the parser and reaches the check for an
    // object. The next file stops after a comma, so it fails in the parser itself.
    QVERIFY(!writeFile(QStringLiteral("array.json"), "[1, 2]").isEmpty());
    QVERIFY(!writeFile(QStringLiteral("broken.json"), "{\"gain\": 12,").isEmpty());
    // Exists and has a library's ending but plain text inside, which separates "cannot be loaded"
    // from "not found".
    QVERIFY(!writeFile(QStringLiteral("text.so"), "not a library\n").isEmpty());
    // Keys and values the driver would not take as written.
    QVERIFY(!writeFile(QStringLiteral("misspelt.json"), R"({"gain": 3, "gamma": 100})").isEmpty());
    // The number is in quotes, so gain is a JSON string. With --strict the probe must refuse it
    // rather than let the driver send 0.
    QVERIFY(!writeFile(QStringLiteral("quoted.json"), R"({"gain": "12"})").isEmpty());
    // The directory carries an accepted image ending on purpose. With another name the snapshot
    // row could be refused for the ending and would no longer test the directory check.
    QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("folder.png")));
    // A FIFO without a writer blocks a plain open; a sparse file one byte
    // over the limit costs no disk.
    QVERIFY(
        ::mkfifo(QFile::encodeName(temp.filePath(QStringLiteral("fifo.json"))).constData(), 0600)
        == 0);
    // 1024 * 1024 + 1 gives 1048577 bytes, the smallest size that must be refused when the limit
    // is 1048576.
    QFile large(temp.filePath(QStringLiteral("large.json")));
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(1024 * 1024 + 1));
}

void tst_CamprobeCli::informational_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    // Texts that must not occur anywhere in the output. They catch options of one command leaking
    // into the help of another, which the expected column alone would not notice.
    QTest::addColumn<QStringList>("absent");

    // The help is the documentation of the exit codes that scripts rely on.
    QTest::newRow("help")
        << QStringList{QStringLiteral("--help")}
        << QStringList{QStringLiteral("list"),
                       QStringLiteral("grab"),
                       QStringLiteral("watch"),
                       QStringLiteral("set"),
                       QStringLiteral("view"),
                       QStringLiteral("help [COMMAND]"),
                       QStringLiteral("--quiet"),
                       QStringLiteral("Exit codes:"),
                       QStringLiteral(
                           "5  the snapshot, recording or controls file cannot be written"),
                       QStringLiteral("7  the camera was lost (unplugged)")}
        << QStringList{QStringLiteral("--progress"), QStringLiteral("--brightness")};
    QTest::newRow("help command") << QStringList{QStringLiteral("help")}
                                  << QStringList{QStringLiteral(
                                                     "Usage: camprobe [options] command"),
                                                 QStringLiteral("Exit codes:")}
                                  << QStringList{QStringLiteral("--progress")};
    // A command's help shows its own options and those of every command,
    // none of another command's.
    QTest::newRow("grab --help") << QStringList{QStringLiteral("grab"), QStringLiteral("--help")}
                                 << QStringList{QStringLiteral("Usage: camprobe grab [options]"),
                                                QStringLiteral("--frames"),
                                                QStringLiteral("--duration"),
                                                QStringLiteral("--snapshot"),
                                                QStringLiteral("--plugin")}
                                 << QStringList{QStringLiteral("--settings"),
                                                QStringLiteral("--gain"),
                                                QStringLiteral("Exit codes:")};
    QTest::newRow("help set") << QStringList{QStringLiteral("help"), QStringLiteral("set")}
                              << QStringList{QStringLiteral("Usage: camprobe set [options]"),
                                             QStringLiteral("--exposure"),
                                             QStringLiteral("--gain"),
                                             QStringLiteral("--contrast"),
                                             QStringLiteral("--sharpness"),
                                             QStringLiteral("--gamma"),
                                             QStringLiteral("--brightness"),
                                             QStringLiteral("--settings"),
                                             QStringLiteral("requests")}
                              << QStringList{QStringLiteral("--frames"),
                                             QStringLiteral("--progress")};
    QTest::newRow("list -h") << QStringList{QStringLiteral("list"), QStringLiteral("-h")}
                             << QStringList{QStringLiteral("Usage: camprobe list [options]"),
                                            QStringLiteral("--json")}
                             << QStringList{QStringLiteral("--camera")};
    QTest::newRow("help view") << QStringList{QStringLiteral("help"), QStringLiteral("view")}
                               << QStringList{QStringLiteral("Usage: camprobe view [options]"),
                                              QStringLiteral("--camera"),
                                              QStringLiteral("--duration"),
                                              QStringLiteral("--grey")}
                               << QStringList{QStringLiteral("--frames"),
                                              QStringLiteral("--snapshot")};
    // The last list is empty because this output covers all commands, so no option is out of place
    // in it. The loop over absent texts then checks nothing.
    QTest::newRow("help-all") << QStringList{QStringLiteral("--help-all")}
                              << QStringList{QStringLiteral("Exit codes:"),
                                             QStringLiteral("Usage: camprobe list"),
                                             QStringLiteral("Usage: camprobe grab"),
                                             QStringLiteral("Usage: camprobe view"),
                                             QStringLiteral("Usage: camprobe watch"),
                                             QStringLiteral("Usage: camprobe set"),
                                             QStringLiteral("--settings")}
                              << QStringList{};
    // The two literals are joined by the compiler, so CAMPROBE_VERSION has to be defined as a
    // quoted string by the build.
    QTest::newRow("version") << QStringList{QStringLiteral("--version")}
                             << QStringList{QStringLiteral("camprobe " CAMPROBE_VERSION)}
                             << QStringList{};
}

// Help and version are successful runs: the text belongs on standard output, the exit code is 0
// and standard error stays empty. The texts are looked up as plain substrings, so their order and
// the layout around them are free.
void tst_CamprobeCli::informational()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    const ProbeRun run = runProbe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    const QString out = QString::fromUtf8(run.out);
    for (const QString &text : expected)
        QVERIFY2(out.contains(text), qPrintable(text));
    for (const QString &text : absent)
        QVERIFY2(!out.contains(text), qPrintable(text));
}

void tst_CamprobeCli::manualAndCompletionCoverEveryOption_data()
{
    QTest::addColumn<QString>("command");

    // The options are read from the program, but the commands are listed here by hand. A new
    // command is checked against the manual and the completion only once it is added to this list.
    for (const char *command :
         {"list", "formats", "controls", "grab", "record", "view", "watch", "set"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

// Takes the output of "camprobe help COMMAND" as the reference and looks up each option found
// there in the shell completion and in the manual page. An option added to the program but
// forgotten in either text therefore fails here without a change to the test. The check runs one
// way: an option that only the manual or the completion has is not noticed.
void tst_CamprobeCli::manualAndCompletionCoverEveryOption()
{
    QFETCH(QString, command);

    QFile manual(QStringLiteral(CAMPROBE_MANUAL));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll());
    QFile completionFile(QStringLiteral(CAMPROBE_COMPLETION));
    QVERIFY(completionFile.open(QIODevice::ReadOnly));
    const QString completion = QString::fromUtf8(completionFile.readAll());
    // What the completion offers after this command: its branch and the
    // options of every command.
    const QRegularExpression branch(QStringLiteral("\\b%1\\) options=\"([^\"]*)\"").arg(command));
    const QRegularExpression common(QStringLiteral("local common=\"([^\"]*)\""));
    // The space keeps the last option of the branch and the first common one from running together
    // into one word. A pattern that does not match yields an empty capture.
    const QString offered = branch.match(completion).captured(1) + QLatin1Char(' ')
                          + common.match(completion).captured(1);
    // Checked separately because the common options alone would still leave a filled list when the
    // command has no branch of its own.
    QVERIFY2(!branch.match(completion).captured(1).isEmpty(), qPrintable(command));
    // Split into whole words so that contains() on the list compares complete names: an offered
    // "--frames" does not satisfy a search for "--frame".
    const QStringList offeredWords =
        offered.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);

    const ProbeRun help = runProbe({QStringLiteral("help"), command});
    QCOMPARE(help.exitCode, 0);
    // Keeps what follows the first "Options:", so the usage line above it is not searched. If the
    // heading is missing the result is empty, nothing is counted and the check on seen fails.
    const QString optionsPart = QString::fromUtf8(help.out).section(QStringLiteral("Options:"), 1);
    // Matches one or two dashes and a lower-case name, but only at the start or after white space
    // or a comma. From "  -h, --help" it takes "-h" and then "--help", while the hyphen inside a
    // word such as "read-only" is passed over.
    static const QRegularExpression optionName(QStringLiteral("(?:^|[\\s,])(--?[a-z][a-z-]*)"));
    QRegularExpressionMatchIterator it = optionName.globalMatch(optionsPart);
    int seen = 0;
    while (it.hasNext()) {
        const QString option = it.next().captured(1);
        // Only option names at the start of a help line, not words in the text.
        if (!optionsPart.contains(QStringLiteral("  ") + option)
            && !optionsPart.contains(QStringLiteral(", ") + option))
            continue;
        // Counts only names that passed the filter, and counts a name again when it turns up
        // again.
        ++seen;
        QVERIFY2(offeredWords.contains(option), qPrintable(command + QLatin1Char(' ') + option));
        // The manual source writes a dash as a backslash and a dash, so "--frames" has to be
        // searched as "\-\-frames".
        QString roff = option;
        roff.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        QVERIFY2(page.contains(roff), qPrintable(option));
    }
    // Guards against a test that passes without checking anything. If the help layout changed so
    // that the pattern or the filter found no options, the loop would end without a failure.
    QVERIFY(seen >= 5);
    QVERIFY2(page.contains(QStringLiteral(".B ") + command), qPrintable(command));
    QVERIFY(completion.contains(QStringLiteral(" ") + command));
}

// Takes the display variables out of the child's environment, so the result is the same on a
// desktop and on a machine without one. QT_QPA_PLATFORM goes too, because it can select a Qt
// platform such as offscreen that needs no display. The whole list of error lines is compared, so
// one extra message fails the test as well.
void tst_CamprobeCli::viewWithoutDisplay()
{
    QProcessEnvironment env = probeEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    const ProbeRun run = runProbe({QStringLiteral("view")}, env);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 8);
    QCOMPARE(run.errLines(),
             QStringList{QStringLiteral(
                 "camprobe: view needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set")});
}

// Each row gives the arguments after --plugin and a fragment that the single error line must
// contain. "unknown option" and "missing value" ask only for the option's name and leave the rest
// of the wording open. Rows whose message contains a path build it from the same variable that
// goes into the arguments.
void tst_CamprobeCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString array = temp.filePath(QStringLiteral("array.json"));
    const QString broken = temp.filePath(QStringLiteral("broken.json"));
    const QString missing = temp.filePath(QStringLiteral("missing.json"));

    QTest::newRow("no command") << QStringList{} << QStringLiteral("no command given");
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("snap")} << QStringLiteral("unknown command 'snap'");
    QTest::newRow("two commands") << QStringList{QStringLiteral("list"), QStringLiteral("grab")}
                                  << QStringLiteral("unexpected argument 'grab'");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("list"), QStringLiteral("--fast")} << QStringLiteral("fast");
    QTest::newRow("missing value")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--frames")}
        << QStringLiteral("frames");
    QTest::newRow("option of another command")
        << QStringList{QStringLiteral("list"), QStringLiteral("--frames"), QStringLiteral("3")}
        << QStringLiteral("--frames does not apply to 'list'");
    QTest::newRow("json on view") << QStringList{QStringLiteral("view"), QStringLiteral("--json")}
                                  << QStringLiteral("--json does not apply to 'view'");
    QTest::newRow("save on set") << QStringList{QStringLiteral("set"), QStringLiteral("--save"),
                                                QStringLiteral("c.json")}
                                 << QStringLiteral("--save does not apply to 'set'");
    QTest::newRow("control without a value")
        << QStringList{QStringLiteral("set"), QStringLiteral("--control"), QStringLiteral("gain")}
        << QStringLiteral("--control: 'gain' is not NAME=VALUE");
    QTest::newRow("control without a name")
        << QStringList{QStringLiteral("set"), QStringLiteral("--control"), QStringLiteral("=3")}
        << QStringLiteral("--control: '=3' is not NAME=VALUE");
    QTest::newRow("frames on view")
        << QStringList{QStringLiteral("view"), QStringLiteral("--frames"), QStringLiteral("3")}
        << QStringLiteral("--frames does not apply to 'view'");
    QTest::newRow("help for an unknown command")
        << QStringList{QStringLiteral("help"), QStringLiteral("snap")}
        << QStringLiteral("unknown command 'snap'");
    QTest::newRow("help for two commands")
        << QStringList{QStringLiteral("help"), QStringLiteral("grab"), QStringLiteral("set")}
        << QStringLiteral("unexpected argument 'set'");
    QTest::newRow("frames zero") << QStringList{QStringLiteral("grab"), QStringLiteral("--frames"),
                                                QStringLiteral("0")}
                                 << QStringLiteral("--frames: '0'");
    QTest::newRow("frames text") << QStringList{QStringLiteral("grab"), QStringLiteral("--frames"),
                                                QStringLiteral("ten")}
                                 << QStringLiteral("--frames: 'ten'");
    // The value is well above 2147483647, the largest 32-bit signed integer. It must be reported
    // as typed and not wrapped into some other count.
    QTest::newRow("frames overflow")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--frames"),
                       QStringLiteral("99999999999")}
        << QStringLiteral("--frames: '99999999999'");
    QTest::newRow("duration negative")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--duration"), QStringLiteral("-1")}
        << QStringLiteral("--duration: '-1'");
    QTest::newRow("duration not a number")
        << QStringList{QStringLiteral("watch"), QStringLiteral("--duration"), QStringLiteral("nan")}
        << QStringLiteral("--duration: 'nan'");
    QTest::newRow("duration infinite")
        << QStringList{QStringLiteral("watch"), QStringLiteral("--duration"), QStringLiteral("inf")}
        << QStringLiteral("--duration: 'inf'");
    QTest::newRow("timeout zero") << QStringList{QStringLiteral("grab"),
                                                 QStringLiteral("--timeout"), QStringLiteral("0")}
                                  << QStringLiteral("--timeout: '0'");
    QTest::newRow("colour and grey")
        << QStringList{QStringLiteral("grab"), QStringLiteral("--color"), QStringLiteral("--grey")}
        << QStringLiteral("exclude each other");
    // An empty argument really is passed here, which differs from leaving the value out: the
    // option is complete but names no camera.
    QTest::newRow("empty camera") << QStringList{
        QStringLiteral("grab"), QStringLiteral("--camera"),
        QString()} << QStringLiteral("--camera needs an index, serial or device node");
    QTest::newRow("set without parameters")
        << QStringList{QStringLiteral("set")} << QStringLiteral("set needs at least one of");
    QTest::newRow("fractional gain")
        << QStringList{QStringLiteral("set"), QStringLiteral("--gain"), QStringLiteral("1.5")}
        << QStringLiteral("--gain: '1.5' is not a whole number");
    // The valid gain in front must not hide the bad gamma. As the run ends with a usage error
    // before the plug-in is loaded, the gain is not applied either.
    QTest::newRow("bad value after good ones")
        << QStringList{QStringLiteral("set"), QStringLiteral("--gain"), QStringLiteral("3"),
                       QStringLiteral("--gamma"), QStringLiteral("x")}
        << QStringLiteral("--gamma: 'x'");
    QTest::newRow("settings missing")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), missing}
        << QStringLiteral("settings %1: cannot be read").arg(missing);
    QTest::newRow("settings broken")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), broken}
        << QStringLiteral("settings %1: bad JSON at offset").arg(broken);
    const QString misspelt = temp.filePath(QStringLiteral("misspelt.json"));
    const QString quoted = temp.filePath(QStringLiteral("quoted.json"));
    // This row puts --strict after --settings and the next one puts it before, so both orders are
    // covered.
    QTest::newRow("strict, unknown key")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), misspelt,
                       QStringLiteral("--strict")}
        << QStringLiteral("settings %1: key \"gamma\" is not one the driver reads").arg(misspelt);
    QTest::newRow("strict, value of the wrong form")
        << QStringList{QStringLiteral("set"), QStringLiteral("--strict"),
                       QStringLiteral("--settings"), quoted}
        << QStringLiteral("settings %1: \"gain\" is not a whole number; the driver sends 0")
               .arg(quoted);
    QTest::newRow("record without a file")
        << QStringList{QStringLiteral("record"), QStringLiteral("--duration"), QStringLiteral("2")}
        << QStringLiteral("record needs a file name, FILE.avi");
    QTest::newRow("record without a duration")
        << QStringList{QStringLiteral("record"), temp.filePath(QStringLiteral("clip.avi"))}
        << QStringLiteral("record needs --duration S");
    // The duration is missing as well, yet the surplus argument is what must be reported. The row
    // thus fixes the order of these two checks, since only one error line is allowed.
    QTest::newRow("record with two files")
        << QStringList{QStringLiteral("record"), QStringLiteral("a.avi"), QStringLiteral("b.avi")}
        << QStringLiteral("unexpected argument 'b.avi'");
    // Read as the driver reads its face configuration: a regular file of at
    // most 1 MiB, refused before anything is opened.
    const QString fifo = temp.filePath(QStringLiteral("fifo.json"));
    // A probe that simply opened this file would hang until runProbe kills it after 60000 ms, and
    // the test would fail on run.finished.
    QTest::newRow("settings from a FIFO")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), fifo}
        << QStringLiteral("settings %1: is a FIFO, not a regular file").arg(fifo);
    // The device supplies zero bytes without end and reports a size of 0, so a size limit tested
    // beforehand would not stop it. The kind of file has to be checked.
    QTest::newRow("settings from /dev/zero")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"),
                       QStringLiteral("/dev/zero")}
        << QStringLiteral("settings /dev/zero: is a character device, not a regular file");
    QTest::newRow("settings from a directory")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), temp.path()}
        << QStringLiteral("settings %1: is a directory, not a regular file").arg(temp.path());
    const QString large = temp.filePath(QStringLiteral("large.json"));
    QTest::newRow("settings too large")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), large}
        << QStringLiteral("settings %1: is larger than 1048576 bytes (1 MiB)").arg(large);
    // The same file as misspelt: a correct JSON object without a "controls" key. It gets past the
    // parser, so the message must come from the check of the content.
    const QString notSaved = temp.filePath(QStringLiteral("misspelt.json"));
    QTest::newRow("restore of a file no save wrote")
        << QStringList{QStringLiteral("set"), QStringLiteral("--restore"), notSaved}
        << QStringLiteral("restore %1: no \"controls\" array").arg(notSaved);
    QTest::newRow("restore from a FIFO")
        << QStringList{QStringLiteral("set"), QStringLiteral("--restore"), fifo}
        << QStringLiteral("restore %1: is a FIFO, not a regular file").arg(fifo);
    QTest::newRow("settings not an object")
        << QStringList{QStringLiteral("set"), QStringLiteral("--settings"), array}
        << QStringLiteral("settings %1: bad JSON: expected an object").arg(array);
}

// Exit code 1 instead of 2 shows that the arguments were judged before the missing plug-in was
// looked at. Nothing may appear on standard output, so a script reading it gets no partial result.
void tst_CamprobeCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // A plug-in that does not exist: usage errors must come before loading.
    arguments.prepend(temp.filePath(QStringLiteral("absent.so")));
    // Prepended second, so it ends up in front: {"list", "grab"} becomes --plugin, the path, list,
    // grab. The pair goes first because in the row "missing value" the arguments end with
    // --frames, and anything appended there could be taken as its value.
    arguments.prepend(QStringLiteral("--plugin"));
    const ProbeRun run = runProbe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    const QStringList lines = run.errLines();
    // Exactly one line is allowed, so usage text printed after the error would fail. The
    // comparison also has to stand before lines.first(), which must not be called on an empty
    // list.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("camprobe: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(message), qPrintable(lines.first()));
}

void tst_CamprobeCli::pluginErrors_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("reason");

    const QString missing = temp.filePath(QStringLiteral("absent.so"));
    const QString text = temp.filePath(QStringLiteral("text.so"));
    const QString plain = QStringLiteral(PLAIN_LIBRARY_PATH);
    const QString other = QStringLiteral(OTHER_PLUGIN_PATH);

    QTest::newRow("missing, list") << "list" << missing << "not found";
    QTest::newRow("missing, grab") << "grab" << missing << "not found";
    QTest::newRow("missing, watch") << "watch" << missing << "not found";
    QTest::newRow("missing, set") << "set" << missing << "not found";
    // For this row and the next two the expected text stops at the colon, because the loader's own
    // explanation follows and its wording is left open.
    QTest::newRow("text file") << "list" << text << "cannot be loaded: ";
    QTest::newRow("directory") << "list" << temp.path() << "cannot be loaded: ";
    QTest::newRow("library without plug-in data") << "list" << plain << "cannot be loaded: ";
    QTest::newRow("plug-in of another interface") << "grab" << other << "is not a camera driver";
}

void tst_CamprobeCli::pluginErrors()
{
    QFETCH(QString, command);
    QFETCH(QString, plugin);
    QFETCH(QString, reason);

    QStringList arguments = {command, QStringLiteral("--plugin"), plugin};
    // Without a parameter, set would end with the usage error "set needs at least one of" and exit
    // code 1, and the plug-in would not be reached.
    if (command == QLatin1String("set"))
        arguments << QStringLiteral("--gain") << QStringLiteral("1");
    const ProbeRun run = runProbe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    const QStringList lines = run.errLines();
    QCOMPARE(lines.size(), 1);
    // The line names the path tried and why it failed.
    const QString expected = QStringLiteral("camprobe: plug-in %1: %2")
                                 .arg(QFileInfo(plugin).absoluteFilePath(), reason);
    QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    // A line ending in ": " would mean that the loader's explanation was empty. The prefix check
    // above would accept that. errLines() does not trim the lines, so the trailing space is still
    // there to be found.
    QVERIFY2(!lines.first().endsWith(QLatin1String(": ")), qPrintable(lines.first()));
}

void tst_CamprobeCli::snapshotPathErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing directory")
        << temp.filePath(QStringLiteral("no/such/dir/frame.png")) << "cannot be written: ";
    QTest::newRow("directory") << temp.filePath(QStringLiteral("folder.png")) << "is a directory";
    QTest::newRow("neither png nor jpeg")
        << temp.filePath(QStringLiteral("frame.gif")) << "the name must end in .png, .jpg or .jpeg";
    // Unwritable even for root.
    QTest::newRow("proc") << QStringLiteral("/proc/camprobe-frame.png") << "cannot be written: ";
}

void tst_CamprobeCli::snapshotPathErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);

    // The plug-in does not exist either: a bad path must fail first, before
    // anything is loaded or grabbed.
    const QString absent = temp.filePath(QStringLiteral("absent.so"));
    // Both commands take --snapshot and must check it in the same way. Exit code 5 instead of 2 is
    // the proof that the path was checked before the plug-in.
    for (const QString &command : {QStringLiteral("grab"), QStringLiteral("set")}) {
        QStringList arguments = {command, QStringLiteral("--snapshot"), path,
                                 QStringLiteral("--plugin"), absent};
        if (command == QLatin1String("set"))
            arguments << QStringLiteral("--gain") << QStringLiteral("1");
        const ProbeRun run = runProbe(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 5);
        const QStringList lines = run.errLines();
        QCOMPARE(lines.size(), 1);
        // Passing both values to one arg() call replaces the markers in a single step, so a
        // percent sign with a digit inside the path is not taken for another marker.
        const QString expected = QStringLiteral("camprobe: snapshot %1: %2").arg(path, reason);
        QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    }
    // isFile() and not exists(), because in the row "directory" the path does exist as a
    // directory. What is ruled out is a file left behind by the refused run.
    QVERIFY(!QFileInfo(path).isFile());
}

// Runs once with an existing snapshot and once with a new name. Exit code 2 shows that the path
// was accepted and the run failed afterwards on the plug-in. By then the old file must be
// unchanged and the new one must not be left in the directory.
void tst_CamprobeCli::snapshotCheckKeepsExistingFile()
{
    // The check opens the file to be sure it can be written; an old snapshot
    // must survive a run that fails later.
    const QString path = writeFile(QStringLiteral("old.png"), "old content");
    QVERIFY(!path.isEmpty());
    const QString fresh = temp.filePath(QStringLiteral("fresh.png"));
    const QString absent = temp.filePath(QStringLiteral("absent.so"));

    for (const QString &snapshot : {path, fresh}) {
        const ProbeRun run = runProbe({QStringLiteral("grab"), QStringLiteral("--snapshot"),
                                       snapshot, QStringLiteral("--plugin"), absent});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
    }
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old content"));
    QVERIFY(!QFileInfo::exists(fresh));
}

void tst_CamprobeCli::defaultPluginIsTheBuiltOne()
{
    // Without --plugin the probe loads the plug-in of its own build tree; the
    // help names it. Whether cameras exist here does not matter, only that
    // the plug-in loaded (exit 0 or 3, never 2).
    const ProbeRun help = runProbe({QStringLiteral("--help")});
    // All white space is removed before the search, since the help may break a long path across
    // indented lines.
    QVERIFY(QString::fromUtf8(help.out)
                .remove(QRegularExpression(QStringLiteral("\\s+")))
                .contains(QStringLiteral(ANALOGCAMERA_PLUGIN_PATH)));

    const ProbeRun run = runProbe({QStringLiteral("list")});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0 || run.exitCode == 3, run.err.constData());
}

// Creates a QCoreApplication instead of a GUI application, so the test itself runs without a
// display. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_CamprobeCli)
#include "tst_camprobe_cli.moc"
