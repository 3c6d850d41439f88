/*
 * Turns the command line into a ProbeOptions and answers whether to run the command or leave with
 * an exit code. One table of OptionSpec entries serves both to register the options with Qt's
 * parser and to refuse an option the chosen command does not take. The checks run in a fixed
 * order: syntax, help and version, the command, the options that apply to it, then their values.
 * The first failure prints an error line and ends with the usage code, leaving the options half
 * filled. The parameters of set are collected last, in the order they were typed.
 */
#include "probeoptions.h"

#include "exitcodes.h"
#include "pluginsession.h"
#include "probeoutput.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {
// Used when grab gets neither --frames nor --duration, and quoted in the help for --frames.
constexpr int kDefaultGrabFrames = 20;
// Long enough for any test or demo, short enough to stay within int milliseconds.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

const char kDescription[] =
    "Probes the camera plug-in the way the host application uses it: loads it\n"
    "with QPluginLoader and talks to it only through CameraInterface.\n"
    "\n"
    "Commands:\n"
    "  list    List the cameras the plug-in finds (--json for JSON).\n"
    "  grab    Open a camera, take --frames N or run for --duration S, print a\n"
    "          summary line; --snapshot FILE.png keeps the last frame.\n"
    "  watch   Report every camera being unplugged and plugged back, until\n"
    "          interrupted (Ctrl+C, SIGTERM) or --duration S has passed.\n"
    "  set     Open a camera, apply image parameters, take one frame.";

// Printed after Qt's help text, so it lands below the option list, while kDescription stands above
// it. The numbers are plain text, not tied to ExitCode: a changed code must be changed here too.
const char kExitCodes[] =
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  usage: bad command line, invalid number, unreadable or bad settings JSON\n"
    "  2  plug-in not found, not loadable or not a camera driver\n"
    "  3  no camera found, or no camera with the given index or serial\n"
    "  4  the camera's device node could not be opened\n"
    "  5  the snapshot file cannot be written\n"
    "  6  the camera opened but delivered no frame in time\n"
    "\n"
    "Examples:\n"
    "  camprobe list --json\n"
    "  camprobe grab --camera 0 --duration 5 --snapshot /tmp/frame.png\n"
    "  camprobe set --gain 10 --exposure 50 --snapshot /tmp/after.png\n"
    "  camprobe watch\n";

// The options, and which commands take each.
struct OptionSpec {
    QCommandLineOption option;
    QVector<Command> commands;  // empty: every command
};

// Prints the message with a pointer to the help and hands back the usage code, so that a caller
// can build its Exit result in one expression.
int usageError(const QString &message)
{
    printError(message + QStringLiteral(" (see camprobe --help)"));
    return ExitCode::Usage;
}

// The reverse of the name table in parseProbeOptions, for error messages; a new command needs an
// entry in both. The return after the switch is reached only by a value that is no enumerator.
QString commandName(Command command)
{
    switch (command) {
    case Command::List:
        return QStringLiteral("list");
    case Command::Grab:
        return QStringLiteral("grab");
    case Command::Watch:
        return QStringLiteral("watch");
    case Command::Set:
        return QStringLiteral("set");
    }
    return QString();
}

// Reads seconds, fractions allowed, into whole milliseconds: "2.5" gives 2500. Writes
// *milliseconds only on success, so the caller's default survives a failure.
bool parseSeconds(const QString &text, int *milliseconds)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxSeconds)
        return false;
    *milliseconds = std::max(1, int(std::lround(seconds * 1000.0)));
    return true;
}

// Reads the file as one JSON object. *settings is written only on success and *error only on
// failure; the caller prints the error.
bool loadSettings(const QString &path, QJsonObject *settings, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("settings %1: cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("settings %1: bad JSON at offset %2: %3")
                     .arg(path)
                     .arg(parseError.offset)
                     .arg(parseError.errorString());
        return false;
    }
    // Valid JSON may still be an array: "[1, 2]" passes the parse above and is refused here. An
    // empty object "{}" is accepted.
    if (!document.isObject()) {
        *error = QStringLiteral("settings %1: bad JSON: expected an object").arg(path);
        return false;
    }
    *settings = document.object();
    return true;
}
}  // namespace

// The order of the steps matters: help and version must work without a command, and the command
// must be known before its options can be checked.
ParseResult parseProbeOptions(const QStringList &arguments, ProbeOptions *options)
{
    // Command groups shared by several options below. The list command is in neither, so it
    // refuses --camera as well as the capture options.
    const QVector<Command> capture = {Command::Grab, Command::Set};
    const QVector<Command> selecting = {Command::Grab, Command::Set, Command::Watch};
    const QString n = QStringLiteral("N");

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    // Makes -gain 10 mean the same as --gain 10; Qt's default would read it as the single-letter
    // options g, a, i and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("list, grab, watch or set."));

    const QString pluginHelp =
        QStringLiteral("The camera plug-in to load (default: %1).").arg(defaultPluginPath());
    const OptionSpec plugin{{QStringLiteral("plugin"), pluginHelp, QStringLiteral("PATH")}, {}};
    const OptionSpec json{{QStringLiteral("json"), QStringLiteral("list: print JSON.")},
                          {Command::List}};
    const OptionSpec camera{
        {QStringLiteral("camera"),
         QStringLiteral("The camera by index or serial (default: the first found; watch: all)."),
         QStringLiteral("INDEX|SERIAL")},
        selecting};
    const OptionSpec colour{{{QStringLiteral("color"), QStringLiteral("colour")},
                             QStringLiteral("Colour frames, 4 bytes BGRA (default).")},
                            capture};
    const OptionSpec grey{{{QStringLiteral("grey"), QStringLiteral("gray")},
                           QStringLiteral("Grey frames, 1 byte per pixel.")},
                          capture};
    const OptionSpec frames{
        {QStringLiteral("frames"),
         QStringLiteral("grab: stop after N frames (default %1 without --duration).")
             .arg(kDefaultGrabFrames),
         n},
        {Command::Grab}};
    const OptionSpec duration{{QStringLiteral("duration"),
                               QStringLiteral("grab, watch: stop after S seconds."),
                               QStringLiteral("S")},
                              {Command::Grab, Command::Watch}};
    const OptionSpec timeout{
        {QStringLiteral("timeout"),
         QStringLiteral("Give up when no frame came for S seconds (default 10)."),
         QStringLiteral("S")},
        capture};
    const OptionSpec snapshot{{QStringLiteral("snapshot"),
                               QStringLiteral("Write the last frame to FILE.png."),
                               QStringLiteral("FILE.png")},
                              capture};
    const OptionSpec progress{
        {QStringLiteral("progress"),
         QStringLiteral("grab: live progress each second even when not on a terminal.")},
        {Command::Grab}};
    const OptionSpec noProgress{
        {QStringLiteral("no-progress"), QStringLiteral("grab: no live progress.")},
        {Command::Grab}};

    // Ties an option to the kind of request it produces, so a new whole-number parameter needs
    // just one more entry here besides its kind. The order of the entries sets the order in the
    // help, not the order of sending.
    struct ParameterSpec {
        OptionSpec definition;
        ParameterRequest::Kind kind;
    };
    const std::vector<ParameterSpec> parameterSpecs = {
        {{{QStringLiteral("exposure"), QStringLiteral("set: exposure."), n}, {Command::Set}},
         ParameterRequest::Exposure},
        {{{QStringLiteral("gain"), QStringLiteral("set: gain."), n}, {Command::Set}},
         ParameterRequest::Gain},
        {{{QStringLiteral("contrast"), QStringLiteral("set: contrast."), n}, {Command::Set}},
         ParameterRequest::Contrast},
        {{{QStringLiteral("sharpness"), QStringLiteral("set: sharpness."), n}, {Command::Set}},
         ParameterRequest::Sharpness},
        {{{QStringLiteral("gamma"), QStringLiteral("set: gamma."), n}, {Command::Set}},
         ParameterRequest::Gamma},
        {{{QStringLiteral("brightness"), QStringLiteral("set: brightness."), n}, {Command::Set}},
         ParameterRequest::Brightness},
        {{{QStringLiteral("settings"),
           QStringLiteral("set: a settings object for InitSetting, from a JSON file."),
           QStringLiteral("FILE.json")},
          {Command::Set}},
         ParameterRequest::Settings},
    };

    // Holds pointers to the local specs above and to the elements of parameterSpecs, which
    // therefore must not be resized after this. An option left out of this list would be neither
    // registered nor checked against the command.
    std::vector<const OptionSpec *> definitions = {&plugin,   &json,     &camera,    &colour,
                                             &grey,     &frames,   &duration,  &timeout,
                                             &snapshot, &progress, &noProgress};
    for (const ParameterSpec &parameter : parameterSpecs)
        definitions.push_back(&parameter.definition);
    for (const OptionSpec *definition : definitions)
        parser.addOption(definition->option);

    // parse() only reports a failure, where process() would print and end the program itself; this
    // way main gets the exit code back. A syntax error wins over --help on the same line.
    if (!parser.parse(arguments))
        return {ParseResult::Exit, usageError(parser.errorText())};
    // Comes before the check for a command, so that a bare "camprobe --help" succeeds.
    if (parser.isSet(helpOption)) {
        // Qt names the program as it was invoked; the help names it as installed.
        QString help = parser.helpText();
        // Replaces the text up to the first line break, which is Qt's usage line, and leaves the
        // rest as Qt wrote it.
        help.replace(0, help.indexOf(QLatin1Char('\n')),
                     QStringLiteral("Usage: camprobe [options] command"));
        std::fputs(qPrintable(help), stdout);
        std::fputs(kExitCodes, stdout);
        return {ParseResult::Exit, ExitCode::Ok};
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return {ParseResult::Exit, ExitCode::Ok};
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return {ParseResult::Exit, usageError(QStringLiteral("no command given"))};
    // Exactly one positional argument is allowed; the message names the first surplus one, so
    // "grab 0" complains of '0'.
    if (positional.size() > 1)
        return {ParseResult::Exit,
                usageError(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)))};
    static const QMap<QString, Command> commands = {{QStringLiteral("list"), Command::List},
                                                    {QStringLiteral("grab"), Command::Grab},
                                                    {QStringLiteral("watch"), Command::Watch},
                                                    {QStringLiteral("set"), Command::Set}};
    // Must be tested before value() is used: for an unknown name value() returns a default
    // Command, which is List, and a typing mistake would run list.
    if (!commands.contains(positional.first()))
        return {ParseResult::Exit,
                usageError(QStringLiteral("unknown command '%1'").arg(positional.first()))};
    options->command = commands.value(positional.first());

    // Refuses a misplaced option instead of ignoring it: "list --gain 5" fails with "--gain does
    // not apply to 'list'". The message uses the option's first name, so --gray is reported as
    // --grey. This check also lets the code below read options without asking again which command
    // they belong to.
    for (const OptionSpec *definition : definitions) {
        if (!definition->commands.isEmpty() && !definition->commands.contains(options->command) &&
            parser.isSet(definition->option)) {
            return {ParseResult::Exit, usageError(QStringLiteral("--%1 does not apply to '%2'")
                                                      .arg(definition->option.names().first(),
                                                           commandName(options->command)))};
        }
    }

    options->pluginPath =
        parser.isSet(plugin.option) ? parser.value(plugin.option) : defaultPluginPath();
    // Catches an empty path given with --plugin as well as an empty default.
    if (options->pluginPath.isEmpty())
        return {ParseResult::Exit, usageError(QStringLiteral("--plugin needs a path"))};
    options->json = parser.isSet(json.option);
    if (parser.isSet(camera.option)) {
        options->camera = parser.value(camera.option);
        // An empty camera means "the first found" in ProbeOptions, so an explicitly empty value
        // must be refused here or it would silently pick a camera.
        if (options->camera.isEmpty())
            return {ParseResult::Exit,
                    usageError(QStringLiteral("--camera needs an index or serial"))};
    }
    if (parser.isSet(colour.option) && parser.isSet(grey.option))
        return {ParseResult::Exit,
                usageError(QStringLiteral("--color and --grey exclude each other"))};
    // Colour is the default, so only --grey changes anything; --color just states the default.
    options->colour = !parser.isSet(grey.option);

    if (parser.isSet(frames.option)) {
        bool ok = false;
        options->frames = parser.value(frames.option).toInt(&ok);
        // Refuses 0 because it stands for "no frame limit" in ProbeOptions. Text such as "2.5" or
        // a number too large for int fails in toInt.
        if (!ok || options->frames < 1)
            return {ParseResult::Exit,
                    usageError(QStringLiteral("--frames: '%1' is not a whole number of at least 1")
                                   .arg(parser.value(frames.option)))};
    }
    if (parser.isSet(duration.option) &&
        !parseSeconds(parser.value(duration.option), &options->duration_ms)) {
        return {ParseResult::Exit,
                usageError(QStringLiteral("--duration: '%1' is not a positive number of seconds")
                               .arg(parser.value(duration.option)))};
    }
    // Without --timeout the 10000 ms set in ProbeOptions stays.
    if (parser.isSet(timeout.option) &&
        !parseSeconds(parser.value(timeout.option), &options->timeout_ms)) {
        return {ParseResult::Exit,
                usageError(QStringLiteral("--timeout: '%1' is not a positive number of seconds")
                               .arg(parser.value(timeout.option)))};
    }
    // Keeps a grab without limits from running on. With --duration alone, frames stays 0 and time
    // is the only limit; with both options, both values are passed on.
    if (options->command == Command::Grab && options->frames == 0 && options->duration_ms == 0)
        options->frames = kDefaultGrabFrames;
    // --frames was already refused for set above, so this overrides nothing the user gave.
    if (options->command == Command::Set)
        options->frames = 1;

    // value() is empty when the option is absent, so an empty snapshot means none was asked for;
    // an empty name that was given is an error.
    options->snapshot = parser.value(snapshot.option);
    if (parser.isSet(snapshot.option) && options->snapshot.isEmpty())
        return {ParseResult::Exit, usageError(QStringLiteral("--snapshot needs a file name"))};
    options->progress = parser.isSet(progress.option);
    options->noProgress = parser.isSet(noProgress.option);
    if (options->progress && options->noProgress)
        return {ParseResult::Exit,
                usageError(QStringLiteral("--progress and --no-progress exclude each other"))};

    // Parameters go to the camera in the order they were given; optionNames()
    // keeps that order and lists a repeated option once per use.
    QMap<QString, int> uses;
    const QStringList given = parser.optionNames();
    // Walks the options as typed; names that are not parameters, such as camera, match no entry
    // and are passed over.
    for (const QString &name : given) {
        for (const ParameterSpec &parameter : parameterSpecs) {
            if (!parameter.definition.option.names().contains(name))
                continue;
            // uses counts how often a name has come up, which picks the matching value. For
            // "--gain 5 --exposure 50 --gain 9" the names are gain, exposure, gain and the values
            // of gain are 5 and 9, so the requests become gain 5, exposure 50, gain 9.
            const QString text = parser.values(parameter.definition.option).value(uses[name]++);
            ParameterRequest request;
            request.kind = parameter.kind;
            if (parameter.kind == ParameterRequest::Settings) {
                QString error;
                request.file = text;
                // The file is read now, so a bad one ends the run before the plug-in is loaded or
                // a camera is touched.
                if (!loadSettings(text, &request.settings, &error)) {
                    printError(error);
                    return {ParseResult::Exit, ExitCode::Usage};
                }
            } else {
                bool ok = false;
                // Takes decimal whole numbers, negative ones too; "1.5" and "0x10" fail. No range
                // is checked here.
                request.value = text.toInt(&ok);
                if (!ok)
                    return {
                        ParseResult::Exit,
                        usageError(
                            QStringLiteral("--%1: '%2' is not a whole number").arg(name, text))};
            }
            options->parameters.append(request);
        }
    }
    // The parameter options are refused for other commands, so only set can reach this point with
    // requests, and it needs at least one.
    if (options->command == Command::Set && options->parameters.isEmpty())
        return {ParseResult::Exit,
                usageError(QStringLiteral("set needs at least one of --exposure, --gain, "
                                          "--contrast, --sharpness, --gamma, --brightness, "
                                          "--settings"))};
    return {ParseResult::Run, ExitCode::Ok};
}
