// serialscf: a host of the SerialSCF transport plug-in on the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>

#include "Commands.h"
#include "Os.h"
#include "SerialSCFVersion.h"

namespace {

const std::map<std::string, std::string> kUsage = {
    {"", "serialscf demo|open|send|list [options]  (serialscf COMMAND --help for each)"},
    {"demo", "serialscf demo [--port PATH] [--plugin PATH]"},
    {"open",
     "serialscf open --port PATH [--baud N] [--bytesize N] [--parity none|odd|even|mark|space] "
     "[--stopbits 1|1.5|2] [--hex] [--linger MS] [--plugin PATH]"},
    {"send",
     "serialscf send --port PATH [--file F] [--baud N] [--bytesize N] [--parity WORD] [--stopbits 1|1.5|2] "
     "[--plugin PATH]"},
    {"list", "serialscf list"},
};

struct Options {
    LineOptions line;
    DemoOptions demo;
    OpenOptions open;
    SendOptions send;
};

void AddPluginOption(CLI::App& command, std::string& plugin) {
    command
        .add_option("--plugin", plugin,
                    "The transport plug-in to load (else SERIALSCF_PLUGIN, else beside this program)")
        ->type_name("PATH");
}

void AddLineOptions(CLI::App& command, LineOptions& line) {
    command.add_option("--port", line.port, "The serial port: /dev/ttyUSB0, COM3, ...")
        ->type_name("PATH")
        ->required();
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

void AddCommands(CLI::App& app, Options& options) {
    CLI::App* demo = app.add_subcommand("demo", "Walk the transport's typical road on a virtual null-modem");
    demo->add_option("--port", options.demo.port, "Use this port instead; its far end must echo")
        ->type_name("PATH");
    AddPluginOption(*demo, options.demo.plugin);

    CLI::App* open = app.add_subcommand("open", "A terminal session: input goes out, what arrives is shown");
    AddLineOptions(*open, options.line);
    open->add_flag("--hex", options.open.hex, "Show what arrives as a hex dump");
    open->add_option("--linger", options.open.lingerMs,
                     "After end of input, end once this many ms pass quietly")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(0ul, 600000ul));
    AddPluginOption(*open, options.open.plugin);

    CLI::App* send = app.add_subcommand("send", "Send a file (standard input without --file)");
    AddLineOptions(*send, options.line);
    send->add_option("--file", options.send.file, "The file to send")->type_name("FILE");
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

int RunLineCommand(const std::string& command, const Options& options) {
    std::string problem;
    std::optional<LineSettings> line = CheckLine(options.line, problem);
    if (!line) return UsageError(command, problem);
    line->port = os::DevicePath(line->port);
    return command == "open" ? RunOpen(*line, options.open) : RunSend(*line, options.send);
}

int Run(const std::string& command, const Options& options) {
    if (command == "demo") return RunDemo(options.demo);
    if (command == "list") return RunList();
    return RunLineCommand(command, options);
}

}  // namespace

int main(int argc, char** argv) {
    os::UseBinaryStreams();
    CLI::App app("Drives the SerialSCF transport plug-in the way a host does.", "serialscf");
    app.set_version_flag("--version", "serialscf " SERIALSCF_VERSION);
    app.require_subcommand(1);
    Options options;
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
