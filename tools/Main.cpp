// serialscf: a host of the SerialSCF transport plug-in on the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <optional>

#include "Commands.h"
#include "Os.h"
#include "SerialSCFVersion.h"

namespace {

constexpr unsigned long kLongestLingerMs = 600000;
constexpr unsigned long kLongestReconnectS = 31536000;  // a year

const std::map<std::string, std::string> kUsage = {
    {"", "serialscf demo|open|send|list [options]  (serialscf COMMAND --help for each)"},
    {"demo", "serialscf demo [--port PATH] [--plugin PATH]"},
    {"open",
     "serialscf open --port PATH [--baud N] [--bytesize N] [--parity none|odd|even|mark|space] "
     "[--stopbits 1|1.5|2] [--hex|--timestamp] [--linger MS] [--log FILE] [--echo] [--imap LIST] "
     "[--omap LIST] [--reconnect [--reconnect-timeout SECONDS]] [--plugin PATH]"},
    {"send",
     "serialscf send --port PATH [--file F] [--baud N] [--bytesize N] [--parity WORD] [--stopbits 1|1.5|2] "
     "[--plugin PATH]"},
    {"list", "serialscf list"},
};

// What open takes as text and checks itself, as the line options are.
struct OpenArguments {
    std::string m_Linger = "300";
    std::string m_InputMap;
    std::string m_OutputMap;
    std::string m_ReconnectTimeout;
    const CLI::Option* m_ReconnectTimeoutGiven = nullptr;  // "" given is no number, not none given
};

struct Options {
    LineOptions m_Line;
    DemoOptions m_Demo;
    OpenOptions m_Open;
    OpenArguments m_OpenArguments;
    SendOptions m_Send;
    os::ClosedStreams m_Closed;
};

// A name given as "" would be taken for one not given at all.
const CLI::Validator kNotEmpty(
    [](const std::string& value) { return value.empty() ? std::string("is empty") : std::string(); }, "", "");

void AddPluginOption(CLI::App& command, std::string& plugin) {
    command
        .add_option("--plugin", plugin,
                    "The transport plug-in to load (else SERIALSCF_PLUGIN, else beside this program)")
        ->type_name("PATH")
        ->check(kNotEmpty);
}

void AddLineOptions(CLI::App& command, LineOptions& line) {
    command.add_option("--port", line.m_Port, "The serial port: /dev/ttyUSB0, COM3, ...")
        ->type_name("PATH")
        ->required()
        ->check(kNotEmpty);
    command.add_option("--baud", line.m_Baud, "Line speed in bits per second")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("--bytesize", line.m_ByteSize, "Data bits, 5 to 8")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("--parity", line.m_Parity, "none, odd, even, mark or space")
        ->type_name("WORD")
        ->capture_default_str();
    command.add_option("--stopbits", line.m_StopBits, "1, 1.5 or 2")->type_name("N")->capture_default_str();
}

void AddOpenOptions(CLI::App& open, OpenOptions& options, OpenArguments& arguments) {
    CLI::Option* hex = open.add_flag("--hex", options.m_Hex, "Show what arrives as a hex dump");
    open.add_flag("--timestamp", options.m_Timestamp,
                  "Lead each line that arrives with the local time of its first byte, HH:MM:SS.mmm")
        ->excludes(hex);
    open.add_option("--linger", arguments.m_Linger, "After end of input, end once this many ms pass quietly")
        ->type_name("MS")
        ->capture_default_str();
    open.add_option("--log", options.m_LogPath, "Append every byte that arrives to FILE, as it came")
        ->type_name("FILE")
        ->check(kNotEmpty);
    open.add_flag("--echo", options.m_Echo, "Show what is sent too, as it is sent");
    open.add_option("--imap", arguments.m_InputMap,
                    "Map what arrives: crlf, crcrlf, lfcrlf, igncr, ignlf, separated by commas")
        ->type_name("LIST");
    open.add_option("--omap", arguments.m_OutputMap, "Map what is sent, as --imap")->type_name("LIST");
    CLI::Option* reconnect = open.add_flag("--reconnect", options.m_Reconnect,
                                           "When the device is lost, wait for it to come back and go on");
    arguments.m_ReconnectTimeoutGiven =
        open.add_option("--reconnect-timeout", arguments.m_ReconnectTimeout,
                        "With --reconnect: end when the device is not back within this many seconds")
            ->type_name("SECONDS")
            ->needs(reconnect);
}

void AddCommands(CLI::App& app, Options& options) {
    CLI::App* demo = app.add_subcommand("demo", "Walk the transport's typical road on a virtual null-modem");
    demo->add_option("--port", options.m_Demo.m_Port, "Use this port instead; its far end must echo")
        ->type_name("PATH")
        ->check(kNotEmpty);
    AddPluginOption(*demo, options.m_Demo.m_Plugin);

    CLI::App* open = app.add_subcommand("open", "A terminal session: input goes out, what arrives is shown");
    AddLineOptions(*open, options.m_Line);
    AddOpenOptions(*open, options.m_Open, options.m_OpenArguments);
    AddPluginOption(*open, options.m_Open.m_Plugin);

    CLI::App* send = app.add_subcommand("send", "Send a file (standard input without --file)");
    AddLineOptions(*send, options.m_Line);
    send->add_option("--file", options.m_Send.m_File, "The file to send")
        ->type_name("FILE")
        ->check(kNotEmpty);
    AddPluginOption(*send, options.m_Send.m_Plugin);

    app.add_subcommand("list", "List the serial ports of this machine");
}

int UsageError(const std::string& command, const std::string& problem) {
    std::fprintf(stderr, "serialscf: %s\nusage: %s\n", problem.c_str(), kUsage.at(command).c_str());
    return kExitUsage;
}

std::string ChosenCommand(const CLI::App& app) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? std::string() : chosen.front()->get_name();
}

// Empty with `problem` set when a value of open's own options is bad.
std::optional<OpenOptions> CheckOpen(OpenOptions open, const OpenArguments& arguments, std::string& problem) {
    std::string lingerProblem, imapProblem, omapProblem, timeoutProblem;
    const std::optional<unsigned long> linger =
        ParseCount(arguments.m_Linger, kLongestLingerMs, lingerProblem);
    const std::optional<ByteMap> imap = ByteMap::Parse(arguments.m_InputMap, imapProblem);
    const std::optional<ByteMap> omap = ByteMap::Parse(arguments.m_OutputMap, omapProblem);
    const bool timed = arguments.m_ReconnectTimeoutGiven->count() > 0;
    const std::optional<unsigned long> timeout =
        timed ? ParseCount(arguments.m_ReconnectTimeout, kLongestReconnectS, timeoutProblem) : std::nullopt;
    if (!linger) {
        problem = "--linger " + lingerProblem;
    } else if (!imap) {
        problem = "--imap " + imapProblem;
    } else if (!omap) {
        problem = "--omap " + omapProblem;
    } else if (timed && !timeout) {
        problem = "--reconnect-timeout " + timeoutProblem;
    } else {
        open.m_LingerMs = *linger;
        open.m_InputMap = *imap;
        open.m_OutputMap = *omap;
        open.m_ReconnectTimeoutS = timeout;
        return open;
    }
    return std::nullopt;
}

int RunLineCommand(const std::string& command, const Options& options) {
    std::string problem;
    std::optional<LineSettings> line = CheckLine(options.m_Line, problem);
    if (!line) return UsageError(command, problem);
    line->m_Port = os::DevicePath(line->m_Port);
    if (command == "send") return RunSend(*line, options.m_Send);
    // What arrives would go nowhere, and the session would seem to work.
    if (options.m_Closed.m_Output) return UsageError(command, "standard output is closed");
    const std::optional<OpenOptions> open = CheckOpen(options.m_Open, options.m_OpenArguments, problem);
    if (!open) return UsageError(command, problem);
    return RunOpen(*line, *open);
}

int Run(const std::string& command, const Options& options) {
    if (command == "demo") return RunDemo(options.m_Demo);
    if (command == "list") return RunList();
    const int status = RunLineCommand(command, options);
    // Everything is closed and the terminal is as it was: the signal may end
    // the program now.
    return os::Interrupted() ? os::EndInterrupted() : status;
}

}  // namespace

// What could escape is an allocation failure or a mistake in the options'
// set-up; terminate's report names either.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    const os::ClosedStreams closed = os::GuardStandardStreams();
    os::UseBinaryStreams();
    CLI::App app("Drives the SerialSCF transport plug-in the way a host does.", "serialscf");
    app.set_version_flag("--version", "serialscf " SERIALSCF_VERSION);
    app.require_subcommand(1);
    Options options;
    options.m_Closed = closed;
    AddCommands(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return UsageError(ChosenCommand(app), error.what());
    }
    return Run(ChosenCommand(app), options);
}
