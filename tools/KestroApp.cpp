/*
 * Turns a command line into one subcommand's run and an exit code. Run declares the shared
 * options, builds a command from each row of kSubcommands and lets it add its own options, then
 * parses. Only after parsing does it note which options were given and start the chosen command,
 * with ToolConsole set up just before and restored just after. A parse error and a finished
 * command both end in CheckStandardOutput, so lost output changes the exit code.
 */
#include "tools/KestroApp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <unistd.h>

#include "tools/InterruptSignals.h"
#include "tools/OptionChecks.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/commands/Commands.h"

namespace {

// One row of the command table. Run takes the name and description for the parser and calls make
// for a fresh command object, so a new subcommand needs a row here and its factory.
struct Subcommand {
    const char* name;
    const char* description;
    std::unique_ptr<Command> (*make)();
};

const Subcommand kSubcommands[] = {
    {"list", "List the devices with their streams and controls", &MakeListCommand},
    {"get", "Print a property of a device or of its stream", &MakeGetCommand},
    {"set", "Set a property of a device or of its stream", &MakeSetCommand},
    {"play", "Play an audio file through Kestro Out", &MakePlayCommand},
    {"record", "Record Kestro In to a WAV file", &MakeRecordCommand},
    {"loopback", "Play through Kestro Out, loop back in the unit, record Kestro In and compare", &MakeLoopbackCommand},
    {"monitor", "Print property changes and device arrivals and departures as they happen", &MakeMonitorCommand},
    {"demo", "The whole tour: arrival, listing, a verified loopback, a summary, departure", &MakeDemoCommand},
    {"bridge", "Run Kestro Out and Kestro In as a JACK client, with adaptive resampling", &MakeBridgeCommand},
    {"unit", "Run the unit service, one unit shared by every process, and work its controls", &MakeUnitCommand},
};

// Whatever the tool printed must have reached standard output: a full disk
// or a closed pipe behind it is a failure, not a success with lost output.
// Returns the exit code to use (2 on failure, inCode otherwise).
int CheckStandardOutput(const std::string& inPrefix, int inCode)
{
    // Output can go through ToolConsole's stream or through std::cout, and each has its own
    // buffer, so both are flushed and tested, the second even when the first has failed.
    bool failed = !ToolConsole::FlushOut();
    std::cout.flush();
    failed = failed || std::cout.fail();
    if (!failed) {
        return inCode;
    }
    // A failed std::cout leaves no error number here, so EIO stands in when ToolConsole has none
    // to report.
    int error = ToolConsole::OutError();
    std::fprintf(ToolConsole::Err(), "%s: couldn't write standard output: %s\n", inPrefix.c_str(),
                 std::strerror(error != 0 ? error : EIO));
    // Only 0 and 1 become 2. A higher code already reports a failure and is kept.
    return inCode == 0 || inCode == 1 ? 2 : inCode;
}

// The first word that isn't an option or an option's value, when it names
// no subcommand: "frobnicate" in "kestro --realtime frobnicate".
std::string UnknownCommand(const CLI::App& inApp, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") {
            break;  // what follows is no command
        }
        if (!word.empty() && word[0] == '-') {
            // The options of the tool that take a value, given as two words.
            if (word.find('=') == std::string::npos && word.rfind("--", 0) == 0) {
                // With "--sample-rate 48000 frobnicate" the option expects a value, so 48000 is
                // skipped and "frobnicate" is the word tested. Written as "--sample-rate=48000"
                // the value is in the same word and nothing may be skipped.
                const CLI::Option* option = inApp.get_option_no_throw(word);
                if (option != nullptr && option->get_expected_min() > 0) {
                    ++i;
                }
            }
            continue;
        }
        for (const Subcommand& entry : kSubcommands) {
            if (word == entry.name) {
                return "";
            }
        }
        // The first bare word decides; the words after it are never looked at, as they may be a
        // command's own arguments.
        return word;
    }
    return "";
}

}  // namespace

KestroApp::KestroApp() = default;
KestroApp::~KestroApp() = default;

int KestroApp::Run(int argc, char** argv)
{
    // Into a file or a pipe, the output is written in one piece at the end
    // (or when a command flushes it), so that a failed write is seen there
    // with its reason.
    if (isatty(1) == 0) {
        // Static because stdout goes on using the buffer after Run returns, until the process
        // exits. setvbuf has to come before any output on the stream.
        static char sBuffer[1 << 20];
        std::setvbuf(stdout, sBuffer, _IOFBF, sizeof(sBuffer));
    }
    CLI::App app{"kestro: the Kestro audio devices from the command line.\n"
                 "Each run loads the Kestro plug-in with a simulated unit attached, as any client process would.",
                 "kestro"};
    app.require_subcommand(1);
    // Lets the shared options stand after the subcommand too, as in "kestro list --quiet".
    // Subcommands inherit this setting when they are added, so it must be set before the loop
    // below.
    app.fallthrough();
    app.set_version_flag("--version", std::string("kestro ") + KESTRO_VERSION, "Print the version and exit");
    app.footer("Run 'kestro COMMAND --help' for a command's options and examples.\n"
               "Exit status: 0 success, 1 usage error, 2 the system refused (or standard output couldn't be\n"
               "written), 130 / 143 ended by SIGINT / SIGTERM.");
    // Usage errors as one line.
    app.failure_message([](const CLI::App* inApp, const CLI::Error& inError) {
        // The top-level app is itself named "kestro", so its name is left out rather than printed
        // twice.
        std::string name = inApp->get_name();
        return "kestro" + (name == "kestro" ? std::string() : " " + name) + ": " + inError.what() + " (see --help)\n";
    });

    // The shared options.
    app.add_flag("--realtime", mOptions.realtime, "Pace the unit by the host clock (default: as fast as it goes)");
    // The options that set up a unit of this process's own. Those actually given are passed on by
    // name, and KestroSession refuses them when a unit service is in use, as that unit is already
    // set up.
    std::vector<CLI::Option*> unitSetup;
    unitSetup.push_back(app.add_option("--frame-rate", mOptions.frameRate, "Video frame rate of the unit")
                            ->check(CLI::IsMember({"29.97", "25"}))
                            ->capture_default_str());
    // The unit takes these; the plug-in publishes its devices at 48 kHz and
    // 24-bit only, and KestroSession says so when another setting leaves
    // none.
    unitSetup.push_back(app.add_option("--sample-rate", mOptions.sampleRate,
                                       "The unit's sample rate: 44100, 48000 or 96000 (its devices run at 48000 only)")
                            ->check(OptionChecks::Choice({44100, 48000, 96000}))
                            ->capture_default_str());
    unitSetup.push_back(app.add_option("--word-size", mOptions.wordSize,
                                       "The unit's word size in bits: 16 or 24 (its devices run at 24 only)")
                            ->check(OptionChecks::Choice({16, 24}))
                            ->capture_default_str());
    unitSetup.push_back(
        app.add_option("--connectors", mOptions.connectors, "Input connectors present, comma-separated, or none")
            ->check(OptionChecks::ConnectorList())
            ->capture_default_str());
    // Kept in a variable as well as in unitSetup, because driftGiven is worked out from its count
    // after parsing.
    CLI::Option* drift = app.add_option("--drift-ppm", mOptions.driftPPM, "The unit's clock drift in parts per million")
                             ->check(OptionChecks::Number(-999.0, 999.0));
    unitSetup.push_back(drift);
    unitSetup.push_back(app.add_option("--jitter-us", mOptions.jitterMicroseconds, "Time-stamp jitter in microseconds")
                            ->check(OptionChecks::WholeNumber(0, 10000)));
    app.add_flag(
        "-v,--verbose", mOptions.verbose,
        "Show the plug-in's and the unit's diagnostics; turns on the unit's debug words (twice: packet details)");
    app.add_flag("-q,--quiet", mOptions.quiet, "No progress display, no warnings, no informational lines");
    CLI::Option* unit = app.add_option("--unit", mOptions.unitName,
                                       "The unit service to use (default: 'default' when it runs, else a unit of "
                                       "this process's own)");
    app.add_option("--bundle", mOptions.bundlePath, "The plug-in bundle to load (default: the one built with kestro)");

    std::vector<CLI::App*> subcommands;
    for (const Subcommand& entry : kSubcommands) {
        CLI::App* sub = app.add_subcommand(entry.name, entry.description);
        // mCommands and subcommands grow in step, so index i means the same command in both when
        // the parsed one is looked up below.
        mCommands.push_back(entry.make());
        mCommands.back()->Configure(*sub);
        subcommands.push_back(sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version requests arrive here as well, since CLI11 throws them as parse errors
        // with exit code 0.
        std::string unknown = UnknownCommand(app, argc, argv);
        int code = 0;
        if (error.get_name() == "CallForVersion") {
            std::fprintf(ToolConsole::Out(), "%s\n", error.what());
        } else if (!unknown.empty() && error.get_exit_code() != 0) {
            // Reported in place of the parser's own message. The test for a non-zero exit code
            // keeps "kestro --help frobnicate" printing the help.
            std::fprintf(stderr, "kestro: unknown command '%s' (see --help)\n", unknown.c_str());
            code = 1;
        } else {
            // exit prints the help or the error message. The parser's various non-zero codes all
            // become 1, the tool's code for a usage error.
            code = app.exit(error) == 0 ? 0 : 1;
        }
        return CheckStandardOutput("kestro", code);
    }
    // The option values alone can't tell a default from the same value typed by the user, so the
    // counts are recorded for the session. They mean something only after parse.
    mOptions.driftGiven = drift->count() > 0;
    for (const CLI::Option* option : unitSetup) {
        if (option->count() > 0) {
            mOptions.unitSetupGiven.push_back(option->get_name());
        }
    }
    mOptions.unitGiven = unit->count() > 0;

    for (size_t i = 0; i < subcommands.size(); ++i) {
        if (!subcommands[i]->parsed()) {
            continue;
        }
        std::string name = subcommands[i]->get_name();
        ToolConsole::SeparateOut();
        if (mOptions.verbose == 0) {
            ToolConsole::Quieten();
        }
        ToolConsole::SetCommandName(subcommands[i]->get_name().c_str());
        ToolConsole::SetQuiet(mOptions.quiet);
        InterruptSignals::Install();
        int code = 0;
        try {
            code = mCommands[i]->Run(mOptions);
        } catch (const ToolError& error) {
            // Flushed first, so that what the command printed comes out ahead of the error line. A
            // ToolError brings its own exit code; other standard exceptions count as 2.
            std::fflush(ToolConsole::Out());
            std::fprintf(ToolConsole::Err(), "kestro %s: %s\n", name.c_str(), error.GetMessage().c_str());
            code = error.GetExitCode();
        } catch (const std::exception& error) {
            std::fflush(ToolConsole::Out());
            std::fprintf(ToolConsole::Err(), "kestro %s: %s\n", name.c_str(), error.what());
            code = 2;
        }
        // Must come before Restore, because it flushes and reports through the streams ToolConsole
        // set up for this command.
        code = CheckStandardOutput("kestro " + name, code);
        ToolConsole::Restore();
        // A take ended by SIGINT or SIGTERM has finalised its file; the exit
        // status still tells the shell it was interrupted.
        if (InterruptSignals::Received() != 0) {
            // The signal's code replaces whatever the command or the output check returned, even a
            // 2.
            return InterruptSignals::ExitCode();
        }
        return code;
    }
    // require_subcommand(1) makes a missing subcommand a parse error, so a successful parse
    // returns from inside the loop.
    return 1;
}
