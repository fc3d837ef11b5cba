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
    std::string linger = "300";
    std::string imap;
    std::string omap;
    std::string reconnectTimeout;
    const CLI::Option* reconnectTimeoutGiven = nullptr;  // "" given is no number, not none given
};

struct Options {
    LineOptions line;
    DemoOptions demo;
    OpenOptions open;
    OpenArguments openArguments;
    SendOptions send;
    os::ClosedStreams closed;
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
    command.add_option("--port", line.port, "The serial port: /dev/ttyUSB0, COM3, ...")
        ->type_name("PATH")
        ->required()
        ->check(kNotEmpty);
    command.add_option("--baud", line.baud, "Line speed in bits per second")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("--bytesize", line.byteSize, "Data bits, 5 to 8")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("--parity", line.parity, "none, odd, even, mark or space")
        ->type_name("WORD")
        ->capture_default_str();
    command.add_option("--stopbits", line.stopBits, "1, 1.5 or 2")->type_name("N")->capture_default_str();
}

void AddOpenOptions(CLI::App& open, OpenOptions& options, OpenArguments& arguments) {
    CLI::Option* hex = open.add_flag("--hex", options.hex, "Show what arrives as a hex dump");
    open.add_flag("--timestamp", options.timestamp,
                  "Lead each line that arrives with the local time of its first byte, HH:MM:SS.mmm")
        ->excludes(hex);
    open.add_option("--linger", arguments.linger, "After end of input, end once this many ms pass quietly")
        ->type_name("MS")
        ->capture_default_str();
    open.add_option("--log", options.logPath, "Append every byte that arrives to FILE, as it came")
        ->type_name("FILE")
        ->check(kNotEmpty);
    open.add_flag("--echo", options.echo, "Show what is sent too, as it is sent");
    open.add_option("--imap", arguments.imap,
                    "Map what arrives: crlf, crcrlf, lfcrlf, igncr, ignlf, separated by commas")
        ->type_name("LIST");
    open.add_option("--omap", arguments.omap, "Map what is sent, as --imap")->type_name("LIST");
    CLI::Option* reconnect = open.add_flag("--reconnect", options.reconnect,
                                           "When the device is lost, wait for it to come back and go on");
    arguments.reconnectTimeoutGiven =
        open.add_option("--reconnect-timeout", arguments.reconnectTimeout,
                        "With --reconnect: end when the device is not back within this many seconds")
            ->type_name("SECONDS")
            ->needs(reconnect);
}

void AddCommands(CLI::App& app, Options& options) {
    CLI::App* demo = app.add_subcommand("demo", "Walk the transport's typical road on a virtual null-modem");
    demo->add_option("--port", options.demo.port, "Use this port instead; its far end must echo")
        ->type_name("PATH")
        ->check(kNotEmpty);
    AddPluginOption(*demo, options.demo.plugin);

    CLI::App* open = app.add_subcommand("open", "A terminal session: input goes out, what arrives is shown");
    AddLineOptions(*open, options.line);
    AddOpenOptions(*open, options.open, options.openArguments);
    AddPluginOption(*open, options.open.plugin);

    CLI::App* send = app.add_subcommand("send", "Send a file (standard input without --file)");
    AddLineOptions(*send, options.line);
    send->add_option("--file", options.send.file, "The file to send")->type_name("FILE")->check(kNotEmpty);
    AddPluginOption(*send, options.send.plugin);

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
    const std::optional<unsigned long> linger = ParseCount(arguments.linger, kLongestLingerMs, lingerProblem);
    const std::optional<ByteMap> imap = ByteMap::Parse(arguments.imap, imapProblem);
    const std::optional<ByteMap> omap = ByteMap::Parse(arguments.omap, omapProblem);
    const bool timed = arguments.reconnectTimeoutGiven->count() > 0;
    const std::optional<unsigned long> timeout =
        timed ? ParseCount(arguments.reconnectTimeout, kLongestReconnectS, timeoutProblem) : std::nullopt;
    if (!linger) {
        problem = "--linger " + lingerProblem;
    } else if (!imap) {
        problem = "--imap " + imapProblem;
    } else if (!omap) {
        problem = "--omap " + omapProblem;
    } else if (timed && !timeout) {
        problem = "--reconnect-timeout " + timeoutProblem;
    } else {
        open.lingerMs = *linger;
        open.inputMap = *imap;
        open.outputMap = *omap;
        open.reconnectTimeoutS = timeout;
        return open;
    }
    return std::nullopt;
}

int RunLineCommand(const std::string& command, const Options& options) {
    std::string problem;
    std::optional<LineSettings> line = CheckLine(options.line, problem);
    if (!line) return UsageError(command, problem);
    line->port = os::DevicePath(line->port);
    if (command == "send") return RunSend(*line, options.send);
    // What arrives would go nowhere, and the session would seem to work.
    if (options.closed.output) return UsageError(command, "standard output is closed");
    const std::optional<OpenOptions> open = CheckOpen(options.open, options.openArguments, problem);
    if (!open) return UsageError(command, problem);
    return RunOpen(*line, *open);
}

int Run(const std::string& command, const Options& options) {
    if (command == "demo") return RunDemo(options.demo);
    if (command == "list") return RunList();
    const int status = RunLineCommand(command, options);
    // Everything is closed and the terminal is as it was: the signal may end
    // the program now.
    return os::Interrupted() ? os::EndInterrupted() : status;
}

}  // namespace

int main(int argc, char** argv) {
    const os::ClosedStreams closed = os::GuardStandardStreams();
    os::UseBinaryStreams();
    CLI::App app("Drives the SerialSCF transport plug-in the way a host does.", "serialscf");
    app.set_version_flag("--version", "serialscf " SERIALSCF_VERSION);
    app.require_subcommand(1);
    Options options;
    options.closed = closed;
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
