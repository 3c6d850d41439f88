// SPDX-License-Identifier: Apache-2.0
#include "probeoptions.h"

#include "controlsettings.h"
#include "exitcodes.h"
#include "formatscontrolscommands.h"
#include "grabrecordcommands.h"
#include "imageparameters.h"
#include "listcommand.h"
#include "pluginsession.h"
#include "probeoutput.h"
#include "setcommand.h"
#include "settingsfile.h"
#include "viewcommand.h"
#include "watchcommand.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {
// Turns the command line into a filled ProbeOptions, or into printed text or an error with the
// exit code to end on. One table of OptionSpec entries decides what the parser accepts, which
// command may take which option, and what the help lists. The stages run in a fixed order: syntax,
// version and help, the command, whether its options apply, single values, and last the parameter
// requests in the order given. The first error ends the work, so *options may be partly filled
// when the result is Exit.
constexpr int kDefaultGrabFrames = 20;
// Long enough for any test or demo, short enough to stay within int milliseconds.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

const char kDescription[] =
    "Probes the camera plug-in the way the host application uses it: loads it\n"
    "with QPluginLoader and talks to it only through CameraInterface.";

// The commands, in the order the help lists them.
const CommandEntry *const kCommands[] = {&kListCommand,  &kFormatsCommand, &kControlsCommand,
                                         &kGrabCommand,  &kRecordCommand,  &kViewCommand,
                                         &kWatchCommand, &kSetCommand};

// Appended to the general help after the parser's own option list; the leading newline makes the
// blank line between them. The numbers are plain text, so a change to the ExitCode values has to
// be repeated here by hand.
const char kExitCodes[] =
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  usage: bad command line, invalid number, unreadable or bad settings JSON\n"
    "  2  plug-in not found, not loadable or not a camera driver\n"
    "  3  no camera found, or no camera with the given index, serial or node\n"
    "  4  the camera's device node could not be opened\n"
    "  5  the snapshot, recording or controls file cannot be written, or the\n"
    "     recording could not be written whole (a full file system)\n"
    "  6  the camera opened but delivered no frame in time, or its frames stopped\n"
    "  7  the camera was lost (unplugged) during grab, set or record\n"
    "  8  view: no display to open the window on\n"
    "  9  set --control or --restore: a value the camera refused or did not take\n"
    "  130  grab, set or record interrupted by Ctrl+C (SIGINT); 143 by SIGTERM,\n"
    "       129 by SIGHUP (the clip of record is closed and plays each time)\n"
    "       (watch and view end with 0 on each: that is how they end)\n"
    "\n"
    "Examples:\n"
    "  camprobe list --json\n"
    "  camprobe formats --camera 0\n"
    "  camprobe controls --json\n"
    "  camprobe grab --camera 0 --duration 5 --snapshot /tmp/frame.png\n"
    "  camprobe grab --camera /dev/video0 --frames 100\n"
    "  camprobe set --gain 10 --exposure 50 --snapshot /tmp/after.png\n"
    "  camprobe set --control auto_exposure=manual --exposure 50\n"
    "  camprobe controls --save /tmp/controls.json\n"
    "  camprobe set --restore /tmp/controls.json\n"
    "  camprobe record --duration 10 /tmp/clip.avi\n"
    "  camprobe view --camera /dev/video0\n"
    "  camprobe watch\n"
    "\n"
    "'camprobe help COMMAND' or 'camprobe COMMAND --help' shows a command's options.\n";

// Empty on purpose: appliesTo() reads an empty list as no restriction, and the help functions use
// the same test to tell shared options from a command's own.
const QVector<Command> kEveryCommand;

// An option and the commands that take it; no commands: every command.
struct OptionSpec {
    QCommandLineOption option;
    QVector<Command> commands;

    bool appliesTo(Command command) const
    {
        return commands.isEmpty() || commands.contains(command);
    }
};

// The reverse of findCommand(), for messages. A command without an entry in kCommands gives an
// empty string.
QString nameOf(Command command)
{
    for (const CommandEntry *entry : kCommands) {
        if (entry->command == command)
            return QString::fromLatin1(entry->name);
    }
    return QString();
}

// The match is exact and case-sensitive: neither "Grab" nor "gra" finds grab. Null tells the
// caller that the name is unknown.
const CommandEntry *findCommand(const QString &name)
{
    for (const CommandEntry *entry : kCommands) {
        if (name == QLatin1String(entry->name))
            return entry;
    }
    return nullptr;
}

// Prints and answers the code in one step, so a caller can put it straight into a ParseResult.
// Errors in the content of a settings or restore file bypass it and are printed without the hint
// to --help.
int usageError(const QString &message)
{
    printError(message + QStringLiteral(" (see camprobe --help)"));
    return ExitCode::Usage;
}

// Qt names the program as it was invoked; the help names it as installed.
QString withUsage(QString help, const QString &usage)
{
    // helpText() begins with Qt's own usage line. Everything before the first newline is replaced
    // and the newline itself stays, so the description still starts on its own line.
    help.replace(0, help.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: ") + usage);
    return help;
}

// QCommandLineParser has no list of commands to print, so the list is built as part of the
// application description. Names are padded to 16 characters: "list" gets 12 spaces, and with the
// indent of two all summaries start in the same column, as long as a name is shorter than 16.
QString generalHelp(const std::vector<const OptionSpec *> &definitions)
{
    QString description = QString::fromLatin1(kDescription) + QStringLiteral("\n\nCommands:\n");
    for (const CommandEntry *entry : kCommands)
        description += QStringLiteral("  %1%2\n")
                           .arg(QString::fromLatin1(entry->name).leftJustified(16),
                                QString::fromLatin1(entry->summary));
    description +=
        QStringLiteral("  %1%2").arg(QStringLiteral("help [COMMAND]").leftJustified(16),
                                     QStringLiteral("Show this help, or a command's options."));
    // This parser never sees the arguments; it is filled just to have Qt lay out the option list.
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    for (const OptionSpec *definition : definitions) {
        // Options tied to particular commands are left to commandHelp().
        if (definition->commands.isEmpty())
            parser.addOption(definition->option);
    }
    return withUsage(parser.helpText(),
                     QStringLiteral("camprobe [options] command [command options]"))
         + QString::fromLatin1(kExitCodes);
}

QString commandHelp(const CommandEntry &command, const std::vector<const OptionSpec *> &definitions)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(command.details));
    // The command's own options first, then those of every command.
    for (const OptionSpec *definition : definitions) {
        // appliesTo() is also true for options open to every command. The first test leaves those
        // to the second loop; otherwise they would be added twice, which Qt refuses with a
        // warning.
        if (!definition->commands.isEmpty() && definition->appliesTo(command.command))
            parser.addOption(definition->option);
    }
    for (const OptionSpec *definition : definitions) {
        if (definition->commands.isEmpty())
            parser.addOption(definition->option);
    }
    return withUsage(parser.helpText(), QStringLiteral("camprobe %1 [options]%2")
                                            .arg(QString::fromLatin1(command.name),
                                                 QString::fromLatin1(command.arguments)));
}

// Writes *milliseconds on success alone, so a refused text leaves the caller's value as it was.
// "2.5" gives 2500. "0.0002" rounds to 0 and is raised to 1, because a duration of 0 means that
// none was given.
bool parseSeconds(const QString &text, int *milliseconds)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxSeconds)
        return false;
    *milliseconds = std::max(1, int(std::lround(seconds * 1000.0)));
    return true;
}

// Text that was asked for goes to standard output and ends with success, unlike usageError().
ParseResult printed(const QString &text)
{
    std::fputs(qPrintable(text), stdout);
    return {ParseResult::Exit, ExitCode::Ok};
}
}  // namespace

// Run means that *options is complete and the command can start. Exit means that whatever had to
// be said is already printed, and the caller has just to return the exit code.
ParseResult parseProbeOptions(const QStringList &arguments, ProbeOptions *options)
{
    const QVector<Command> capture = {Command::Grab, Command::Set, Command::Record};
    const QVector<Command> showing = {Command::Grab, Command::Set, Command::Record, Command::View};
    // list is in none of these groups, so "camprobe list --camera 0" is refused by the check of
    // which options apply. view is missing from capture and therefore takes no --timeout.
    const QVector<Command> selecting = {Command::Formats, Command::Controls, Command::Grab,
                                        Command::Set,     Command::Record,   Command::View,
                                        Command::Watch};

    // Help and version are ordinary entries here rather than the parser's built-in ones, so the
    // code below decides what they print and which of them goes first.
    const OptionSpec help{{{QStringLiteral("h"), QStringLiteral("help")},
                           QStringLiteral("Show the help (of the command, when one is given).")},
                          kEveryCommand};
    const OptionSpec helpAll{
        {QStringLiteral("help-all"), QStringLiteral("Show the help of every command.")},
        kEveryCommand};
    const OptionSpec version{
        {{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version.")},
        kEveryCommand};
    // The default named in the help is looked up on disk while this table is built, so it is the
    // path a run without --plugin would use.
    const OptionSpec plugin{
        {QStringLiteral("plugin"),
         QStringLiteral("The camera plug-in to load (default: %1).").arg(defaultPluginPath()),
         QStringLiteral("PATH")},
        kEveryCommand};
    const OptionSpec quiet{
        {{QStringLiteral("q"), QStringLiteral("quiet")},
         QStringLiteral("No log lines from the driver or OpenCV; only camprobe's own.")},
        kEveryCommand};
    const OptionSpec json{
        {QStringLiteral("json"),
         QStringLiteral("Print JSON (watch: one object per line as it happens).")},
        {Command::List, Command::Formats, Command::Controls, Command::Grab, Command::Set,
         Command::Record, Command::Watch}};
    const OptionSpec camera{
        {QStringLiteral("camera"),
         QStringLiteral("The camera by index, serial or device node such as /dev/video0 "
                        "(default: the first found; formats, controls, watch: all)."),
         QStringLiteral("INDEX|SERIAL|NODE")},
        selecting};
    const OptionSpec colour{{{QStringLiteral("color"), QStringLiteral("colour")},
                             QStringLiteral("Colour frames, 4 bytes BGRA (default).")},
                            showing};
    const OptionSpec grey{{{QStringLiteral("grey"), QStringLiteral("gray")},
                           QStringLiteral("Grey frames, 1 byte per pixel.")},
                          showing};
    const OptionSpec frames{{QStringLiteral("frames"),
                             QStringLiteral("Stop after N frames (default %1 without --duration).")
                                 .arg(kDefaultGrabFrames),
                             QStringLiteral("N")},
                            {Command::Grab}};
    const OptionSpec duration{
        {QStringLiteral("duration"), QStringLiteral("Stop after S seconds."), QStringLiteral("S")},
        {Command::Grab, Command::Record, Command::View, Command::Watch}};
    const OptionSpec timeout{
        {QStringLiteral("timeout"),
         QStringLiteral("Give up when no frame came for S seconds (default 10)."),
         QStringLiteral("S")},
        capture};
    const OptionSpec snapshot{
        {QStringLiteral("snapshot"),
         QStringLiteral("Write the last frame to FILE, PNG or JPEG as its name ends "
                        "(.png, .jpg, .jpeg)."),
         QStringLiteral("FILE.png|FILE.jpg")},
        {Command::Grab, Command::Set}};
    const OptionSpec progress{
        {QStringLiteral("progress"),
         QStringLiteral("Live progress each second even when not on a terminal.")},
        {Command::Grab, Command::Record}};
    const OptionSpec noProgress{
        {QStringLiteral("no-progress"), QStringLiteral("No live progress.")},
        {Command::Grab, Command::Record}};
    const OptionSpec settingsFile{
        {QStringLiteral("settings"),
         QStringLiteral("A settings object for InitSetting, from a JSON file."),
         QStringLiteral("FILE.json")},
        {Command::Set}};

    const OptionSpec control{
        {QStringLiteral("control"),
         QStringLiteral("Set any control of the camera's node by name as 'controls' prints it "
                        "(a menu entry by number or name), read it back; repeatable. Bypasses "
                        "the driver: written on the node itself, as no host can."),
         QStringLiteral("NAME=VALUE")},
        {Command::Set}};
    const OptionSpec restore{
        {QStringLiteral("restore"),
         QStringLiteral("Put back the controls of a 'controls --save' file, automatic modes "
                        "before the values they lock, read each back and name those that did "
                        "not take (exit 9). Bypasses the driver, as --control does."),
         QStringLiteral("FILE.json")},
        {Command::Set}};
    const OptionSpec save{{QStringLiteral("save"),
                           QStringLiteral("Write the value of every writable control of the "
                                          "camera (--camera, else the first) to FILE as JSON, "
                                          "for set --restore."),
                           QStringLiteral("FILE.json")},
                          {Command::Controls}};

    const OptionSpec actualSize{
        {QStringLiteral("actual-size"),
         QStringLiteral("Start pixel for pixel (the key 1 switches between that and fitted).")},
        {Command::View}};
    const OptionSpec strict{
        {QStringLiteral("strict"),
         QStringLiteral("Refuse a settings file with a key the driver does not read or a value "
                        "it would turn into 0 or false (exit 1); without it they are warnings.")},
        {Command::Set}};

    // Row i here belongs to row i of imageParameters(); the request loop at the end depends on
    // that to find the option for a parameter. The vector must be complete before pointers to its
    // elements are taken below, because growing it would move them.
    std::vector<OptionSpec> parameterOptions;
    for (const ImageParameter &parameter : imageParameters())
        parameterOptions.push_back({{QString::fromLatin1(parameter.name),
                                     QString::fromLatin1(parameter.help), QStringLiteral("N")},
                                    {Command::Set}});

    // The order here is the order within each help section. The pointers refer to locals of this
    // function, so the list must not outlive it.
    std::vector<const OptionSpec *> definitions = {
        &help, &helpAll, &version,  &plugin,  &quiet,    &json,     &camera,    &colour,
        &grey, &frames,  &duration, &timeout, &snapshot, &progress, &noProgress};
    for (const OptionSpec &parameter : parameterOptions)
        definitions.push_back(&parameter);
    definitions.push_back(&settingsFile);
    definitions.push_back(&strict);
    definitions.push_back(&control);
    definitions.push_back(&restore);
    definitions.push_back(&save);
    definitions.push_back(&actualSize);

    QCommandLineParser parser;
    // Makes "-frames 5" mean the same as "--frames 5" instead of a row of one-letter options. In
    // return, short options cannot be joined: "-qh" is looked up as one option named qh.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser learns the options of all commands at once, since the command is not known before
    // parsing. An option may therefore stand before the command, and a misplaced one gets a
    // message naming the command instead of being called unknown.
    for (const OptionSpec *definition : definitions)
        parser.addOption(definition->option);

    // parse() reports failure to the caller; process() would print its own message and end the
    // program.
    if (!parser.parse(arguments))
        return {ParseResult::Exit, usageError(parser.errorText())};
    // Comes before any look at the command, so --version works without one and wins over --help.
    if (parser.isSet(version.option)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return {ParseResult::Exit, ExitCode::Ok};
    }
    // Answered before the command is looked at: the general help followed by one section per
    // command.
    if (parser.isSet(helpAll.option)) {
        QString text = generalHelp(definitions);
        for (const CommandEntry *entry : kCommands)
            text += QLatin1Char('\n') + commandHelp(*entry, definitions);
        return printed(text);
    }

    // `camprobe help grab` is `camprobe grab --help`.
    QStringList positional = parser.positionalArguments();
    const bool helpCommand = !positional.isEmpty() && positional.first() == QLatin1String("help");
    // With the word gone, the rest reads as if --help had been given: "help grab" leaves "grab",
    // and "help" alone leaves nothing and gets the general help.
    if (helpCommand)
        positional.removeFirst();
    const bool wantsHelp = helpCommand || parser.isSet(help.option);
    if (wantsHelp && positional.isEmpty())
        return printed(generalHelp(definitions));
    // Tested after help, so "camprobe --help" is not taken for a missing command; it also guards
    // the first() below.
    if (positional.isEmpty())
        return {ParseResult::Exit, usageError(QStringLiteral("no command given"))};
    // Null for an unknown name. The argument count is checked first, so "camprobe nosuch extra" is
    // told about 'extra' and not about the command.
    const CommandEntry *command = findCommand(positional.first());
    // record takes its file; nothing else takes an argument.
    const int allowed = command && command->command == Command::Record && !wantsHelp ? 2 : 1;
    // The count includes the command itself: 2 for record with its file, 1 for the rest and for
    // "help record". Counting from zero, the word at position allowed is the first one too many,
    // so "grab a b" names 'a'.
    if (positional.size() > allowed)
        return {ParseResult::Exit,
                usageError(QStringLiteral("unexpected argument '%1'").arg(positional.at(allowed)))};
    if (!command)
        return {ParseResult::Exit,
                usageError(QStringLiteral("unknown command '%1'").arg(positional.first()))};
    // Answered before options are matched to the command, so help is shown even when another
    // option on the line does not belong to it.
    if (wantsHelp)
        return printed(commandHelp(*command, definitions));
    options->command = command->command;

    // Once this loop has passed, an option that is set is known to suit the command, and the
    // checks below need not ask again.
    for (const OptionSpec *definition : definitions) {
        if (!definition->appliesTo(options->command) && parser.isSet(definition->option)) {
            // names().last() picks the long form of pairs such as q and quiet.
            return {ParseResult::Exit, usageError(QStringLiteral("--%1 does not apply to '%2'")
                                                      .arg(definition->option.names().last(),
                                                           nameOf(options->command)))};
        }
    }

    options->pluginPath =
        parser.isSet(plugin.option) ? parser.value(plugin.option) : defaultPluginPath();
    // Catches --plugin "", for example from an unset shell variable.
    if (options->pluginPath.isEmpty())
        return {ParseResult::Exit, usageError(QStringLiteral("--plugin needs a path"))};
    options->quiet = parser.isSet(quiet.option);
    options->json = parser.isSet(json.option);
    // An empty selector later means that no camera was named. An explicit --camera "" is refused
    // here, since it would otherwise quietly take the default choice.
    if (parser.isSet(camera.option)) {
        options->camera = parser.value(camera.option);
        if (options->camera.isEmpty())
            return {ParseResult::Exit,
                    usageError(QStringLiteral("--camera needs an index, serial or device node"))};
    }
    if (parser.isSet(colour.option) && parser.isSet(grey.option))
        return {ParseResult::Exit,
                usageError(QStringLiteral("--color and --grey exclude each other"))};
    // Colour is the default, so --color changes nothing by itself; it matters just for the
    // conflict with --grey above.
    options->colour = !parser.isSet(grey.option);

    // Zero frames stands for no limit given, which is why 0 is not accepted from the user. Text
    // such as "ten" or "2.5" fails in toInt().
    if (parser.isSet(frames.option)) {
        bool ok = false;
        options->frames = parser.value(frames.option).toInt(&ok);
        if (!ok || options->frames < 1)
            return {ParseResult::Exit,
                    usageError(QStringLiteral("--frames: '%1' is not a whole number of at least 1")
                                   .arg(parser.value(frames.option)))};
    }
    // Without the option the && stops early and duration_ms keeps the value it came in with.
    // --timeout below works the same way.
    if (parser.isSet(duration.option)
        && !parseSeconds(parser.value(duration.option), &options->duration_ms)) {
        return {ParseResult::Exit,
                usageError(QStringLiteral("--duration: '%1' is not a positive number of seconds")
                               .arg(parser.value(duration.option)))};
    }
    if (parser.isSet(timeout.option)
        && !parseSeconds(parser.value(timeout.option), &options->timeout_ms)) {
        return {ParseResult::Exit,
                usageError(QStringLiteral("--timeout: '%1' is not a positive number of seconds")
                               .arg(parser.value(timeout.option)))};
    }
    // The file name is tested here because the count check above only limits how many words there
    // may be. A duration of 0 can only mean a missing option, since parseSeconds() gives at least
    // 1.
    if (options->command == Command::Record) {
        if (positional.size() < 2 || positional.at(1).isEmpty())
            return {ParseResult::Exit,
                    usageError(QStringLiteral("record needs a file name, FILE.avi"))};
        if (options->duration_ms == 0)
            return {ParseResult::Exit, usageError(QStringLiteral("record needs --duration S"))};
        options->recording = positional.at(1);
    }
    // The default count applies when neither limit was given. "grab --duration 5" keeps frames at
    // 0 and is bound by time alone; with both options, both values are kept.
    if (options->command == Command::Grab && options->frames == 0 && options->duration_ms == 0)
        options->frames = kDefaultGrabFrames;
    // set does not accept --frames, so this replaces nothing the user asked for.
    if (options->command == Command::Set)
        options->frames = 1;

    // value() gives an empty string for an option that was not used, so an empty field means no
    // snapshot. A name given as "" would look the same and is refused; --save below follows the
    // same rule.
    options->snapshot = parser.value(snapshot.option);
    if (parser.isSet(snapshot.option) && options->snapshot.isEmpty())
        return {ParseResult::Exit, usageError(QStringLiteral("--snapshot needs a file name"))};
    options->saveControls = parser.value(save.option);
    if (parser.isSet(save.option) && options->saveControls.isEmpty())
        return {ParseResult::Exit, usageError(QStringLiteral("--save needs a file name"))};
    options->progress = parser.isSet(progress.option);
    options->noProgress = parser.isSet(noProgress.option);
    options->actualSize = parser.isSet(actualSize.option);
    if (options->progress && options->noProgress)
        return {ParseResult::Exit,
                usageError(QStringLiteral("--progress and --no-progress exclude each other"))};

    // Parameters go to the camera in the order they were given; optionNames()
    // keeps that order and lists a repeated option once per use.
    QMap<QString, int> uses;
    // For "--gain 10 --exposure 50 --gain 20" the names are gain, exposure, gain. uses starts at 0
    // for a new name and picks that option's values in turn, so the requests carry 10, 50 and 20
    // in that order.
    const QStringList given = parser.optionNames();
    for (const QString &name : given) {
        // optionNames() gives the name as it was typed. Comparing with the first name is enough
        // because settings, control and restore have one name each; an alias would need its own
        // comparison and would have to share the count in uses.
        if (name == settingsFile.option.names().first()) {
            ParameterRequest request;
            request.kind = ParameterRequest::Settings;
            // values() lists this option's values in the order given, and the count selects the
            // one for this use. value() on that list answers an empty string for a position out of
            // range instead of failing.
            request.file = parser.values(settingsFile.option).value(uses[name]++);
            QString error;
            // Files are read while parsing, so an unreadable or malformed one ends the run before
            // any request is handed on.
            if (!readJsonObjectFile(QStringLiteral("settings"), request.file, &request.settings,
                                    &error)) {
                printError(error);
                return {ParseResult::Exit, ExitCode::Usage};
            }
            // Every problem is printed before --strict refuses the file, so one run shows them
            // all. Without --strict the same lines are warnings and the request is kept.
            const QStringList problems = settingsProblems(request.file, request.settings);
            for (const QString &problem : problems) {
                if (parser.isSet(strict.option))
                    printError(problem);
                else
                    printWarning(problem);
            }
            if (!problems.isEmpty() && parser.isSet(strict.option))
                return {ParseResult::Exit, ExitCode::Usage};
            options->parameters.append(request);
            continue;
        }
        if (name == control.option.names().first()) {
            ParameterRequest request;
            request.kind = ParameterRequest::Control;
            QString error;
            // Just the NAME=VALUE text can be judged here, as no camera is open yet; whether the
            // camera has such a control is found out when the requests are sent.
            if (!parseControlAssignment(parser.values(control.option).value(uses[name]++),
                                        &request.control, &error))
                return {ParseResult::Exit, usageError(error)};
            options->parameters.append(request);
            continue;
        }
        if (name == restore.option.names().first()) {
            ParameterRequest request;
            request.kind = ParameterRequest::Restore;
            request.file = parser.values(restore.option).value(uses[name]++);
            QString error;
            // The order of the two tests matters: the content is checked only once the file has
            // been read into request.settings. Either one leaves its reason in error.
            if (!readJsonObjectFile(QStringLiteral("restore"), request.file, &request.settings,
                                    &error)
                || !checkSavedControls(request.file, request.settings, &error)) {
                printError(error);
                return {ParseResult::Exit, ExitCode::Usage};
            }
            options->parameters.append(request);
            continue;
        }
        // Names that match no row, such as json or camera, were dealt with above and pass through
        // without adding a request.
        for (int row = 0; row < imageParameters().size(); ++row) {
            const ImageParameter &parameter = imageParameters().at(row);
            if (name != QLatin1String(parameter.name))
                continue;
            // The row found in imageParameters() is also the index into parameterOptions, as the
            // two were filled in step.
            const QString value =
                parser.values(parameterOptions.at(size_t(row)).option).value(uses[name]++);
            ParameterRequest request;
            // The request keeps a pointer into the table rather than a copy, so the table has to
            // outlive the requests.
            request.parameter = &parameter;
            bool ok = false;
            // Decimal whole numbers only: "1.5", "0x10" and an empty text are refused, while "-5"
            // passes. Ranges are not checked here, since they depend on the camera.
            request.value = value.toInt(&ok);
            if (!ok)
                return {ParseResult::Exit,
                        usageError(
                            QStringLiteral("--%1: '%2' is not a whole number").arg(name, value))};
            options->parameters.append(request);
        }
    }
    // Options such as --snapshot add no request, so "set --snapshot f.png" alone ends here. The
    // parameter names in the message come from the table and follow it when a row is added.
    if (options->command == Command::Set && options->parameters.isEmpty()) {
        QStringList names;
        for (const ImageParameter &parameter : imageParameters())
            names << QStringLiteral("--") + QLatin1String(parameter.name);
        names << QStringLiteral("--settings") << QStringLiteral("--control")
              << QStringLiteral("--restore");
        return {ParseResult::Exit, usageError(QStringLiteral("set needs at least one of %1")
                                                  .arg(names.join(QStringLiteral(", "))))};
    }
    return {ParseResult::Run, ExitCode::Ok};
}
