// serialscf: a host of the SerialSCF transport plug-in on the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <optional>

#include "CommandKeys.h"
#include "Commands.h"
#include "Os.h"
#include "RemotePort.h"
#include "SerialSCFVersion.h"

namespace {

// Turns the command line into checked settings and hands them to the function that runs the chosen
// subcommand. The parse only fills an Options object, leaving speeds, counts, byte maps and times
// as text. demo and list then run straight away, while open and send pass through RunLineCommand,
// which settles the port, the line settings and the command's own values before the connection is
// attempted. A value refused on the way ends in UsageError, which pairs the problem with the usage
// line of that command.
constexpr unsigned long kLongestLingerMs = 600000;
constexpr double kLongestReconnectS = 31536000;  // a year
// The largest value an unsigned long holds, since -1 wraps round: 4294967295 where the type has 32
// bits, as on Windows, and 18446744073709551615 where it has 64.
constexpr unsigned long kLargestSkip = static_cast<unsigned long>(-1);
constexpr const char* kDefaultEchoMap = "crcrlf,delbs";  // Enter shows a new line, Backspace erases
// Must name the same commands as AddCommands registers: main tests the first word against this
// list before the parse, so a command missing here would be refused as unknown.
const char* const kCommands[] = {"demo", "open", "send", "list"};

constexpr const char* kPortForms =
    "A PORT is a device path (/dev/ttyUSB0), COMn on Windows (COM3; COM10 and above are opened as "
    "\\\\.\\COM10), "
    "rfc2217://HOST:PORT[?timeout=SECONDS] at a device server speaking RFC 2217, or "
    "rfc2217+tls://HOST:PORT[?...] "
    "for one behind TLS, where the plug-in has it.";
constexpr const char* kSettingsAsked =
    "Line settings are asked for; a session also shows what the line reports where the plug-in's "
    "line-control "
    "extension can read it, and a setting the device refuses leaves the line as it was.";

// UsageError reads this with at(), which throws for a missing key, so each subcommand needs an
// entry. The "" entry serves errors met before a subcommand was recognised.
const std::map<std::string, std::string> kUsage = {
    {"", "serialscf demo|open|send|list [options]  (serialscf COMMAND --help for each)"},
    {"demo", "serialscf demo [--port PATH] [--plugin PATH]"},
    {"open",
     "serialscf open [-b N] [-d N] [-p none|odd|even|mark|space] [-s 1|1.5|2] [-f none|rts|dsr|xon] "
     "[--dtr on|off] [--rts on|off] [-x|-t] [--linger MS] "
     "[--log FILE] [-e [--emap LIST]] [--imap LIST] [--omap LIST] [--reconnect [--reconnect-timeout "
     "SECONDS]] "
     "[--plugin PATH] PORT  (or --port PORT)"},
    {"send",
     "serialscf send [-b N] [-d N] [-p WORD] [-s 1|1.5|2] [--flow WORD] [--dtr on|off] [--rts on|off] [-f "
     "FILE] [--skip N] [--plugin PATH] PORT  "
     "(or --port PORT)"},
    {"list", "serialscf list"},
};

// What open takes as text and checks itself, as the line options are.
struct OpenArguments {
    std::string m_Linger = "300";
    std::string m_InputMap;
    std::string m_OutputMap;
    std::string m_EchoMap = kDefaultEchoMap;
    std::string m_ReconnectTimeout;
    // Points to an option owned by the CLI::App and is null until AddOpenOptions sets it.
    // CheckOpen follows it, so the app must still be alive then.
    const CLI::Option* m_ReconnectTimeoutGiven = nullptr;  // "" given is no number, not none given
};

// Text for the same reason as OpenArguments: RunLineCommand parses it into SendOptions::m_Skip,
// and the default "0" goes through the same check as a given value.
struct SendArguments {
    std::string m_Skip = "0";
};

// The options registered by AddCommands hold references to these members, so the object must stay
// in place until the parse is done. open and send share m_Line and m_PortWord, which works because
// one run takes exactly one subcommand.
struct Options {
    LineOptions m_Line;
    DemoOptions m_Demo;
    OpenOptions m_Open;
    OpenArguments m_OpenArguments;
    SendOptions m_Send;
    SendArguments m_SendArguments;
    std::string m_PortWord;  // the port as the last word; m_Line.m_Port is --port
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

// The port as the last word, or with --port, as serial terminals take it:
// described once, as the last word.
void AddLineOptions(CLI::App& command, LineOptions& line, std::string& portWord) {
    // Neither form of the port is marked as required, since either may supply it. RunLineCommand
    // refuses the case of both and the case of none.
    command
        .add_option("PORT", portWord,
                    "The serial port (or --port PORT): /dev/ttyUSB0, COM3, rfc2217://HOST:PORT, "
                    "rfc2217+tls://HOST:PORT; the forms below")
        ->type_name("")
        ->check(kNotEmpty);
    command.add_option("--port", line.m_Port, "PORT as an option")->type_name("PORT")->check(kNotEmpty);
    // Bound to a string, so the parser accepts any word here and CheckLine later judges it and
    // words the problem. capture_default_str only shows the preset 9600 in the help.
    command.add_option("-b,--baud", line.m_Baud, "Line speed in bits per second")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("-d,--bytesize", line.m_ByteSize, "Data bits, 5 to 8")
        ->type_name("N")
        ->capture_default_str();
    command.add_option("-p,--parity", line.m_Parity, "none, odd, even, mark or space")
        ->type_name("WORD")
        ->capture_default_str();
    command.add_option("-s,--stopbits", line.m_StopBits, "1, 1.5 or 2")
        ->type_name("N")
        ->capture_default_str();
    command.footer(std::string(kPortForms) + "\n" + kSettingsAsked);
}

// Flow control and the output lines. `flowNames` is "-f,--flow" where -f is
// free (send's -f is its file).
void AddLineControlOptions(CLI::App& command, LineOptions& line, const char* flowNames) {
    // No default is captured for these three: an empty string stands for "not given", and the port
    // then keeps what it has.
    command
        .add_option(flowNames, line.m_Flow,
                    "Flow control: none, rts (RTS/CTS), dsr (DSR/DTR) or xon (XON/XOFF); n, h, x for "
                    "none, rts, xon. Not given: as the port has it")
        ->type_name("WORD");
    command.add_option("--dtr", line.m_Dtr, "DTR on or off once connected (not with --flow dsr)")
        ->type_name("on|off");
    command.add_option("--rts", line.m_Rts, "RTS on or off once connected (not with --flow rts)")
        ->type_name("on|off");
}

void AddOpenOptions(CLI::App& open, OpenOptions& options, OpenArguments& arguments) {
    // Kept so that -t and -e can exclude it. An exclusion works in both directions, so -x with
    // either is refused by the parse, while -t and -e go together.
    CLI::Option* hex = open.add_flag("-x,--hex", options.m_Hex, "Show what arrives as a hex dump");
    open.add_flag("-t,--timestamp", options.m_Timestamp,
                  "Lead each line that arrives with the local time of its first byte, HH:MM:SS.mmm")
        ->excludes(hex);
    open.add_option("--linger", arguments.m_Linger, "After end of input, end once this many ms pass quietly")
        ->type_name("MS")
        ->capture_default_str();
    open.add_option("--log", options.m_LogPath, "Append every byte that arrives to FILE, as it came")
        ->type_name("FILE")
        ->check(kNotEmpty);
    // Typed keys have no place in a hex dump.
    open.add_flag("-e,--echo", options.m_Echo, "Show the keys typed too, through --emap")->excludes(hex);
    open.add_option("--imap", arguments.m_InputMap,
                    "Map what arrives: crlf, crcrlf, lfcr, lfcrlf, igncr, ignlf, delbs, bsdel, separated by "
                    "commas")
        ->type_name("LIST");
    open.add_option("--omap", arguments.m_OutputMap, "Map what is sent, as --imap")->type_name("LIST");
    // Has no kNotEmpty check, unlike --log: an empty list is how the default crcrlf,delbs is
    // switched off.
    open.add_option("--emap", arguments.m_EchoMap, "Map the echo of --echo, as --imap; \"\" maps nothing")
        ->type_name("LIST")
        ->capture_default_str();
    CLI::Option* reconnect = open.add_flag("--reconnect", options.m_Reconnect,
                                           "When the device is lost, wait for it to come back and go on");
    // needs() makes the parse refuse a timeout without --reconnect, so CheckOpen does not have to
    // test for that pair.
    arguments.m_ReconnectTimeoutGiven =
        open.add_option("--reconnect-timeout", arguments.m_ReconnectTimeout,
                        "With --reconnect: end when the device is not back within this many seconds (a "
                        "fraction too: 1.5)")
            ->type_name("SECONDS")
            ->needs(reconnect);
}

void AddCommands(CLI::App& app, Options& options) {
    CLI::App* demo = app.add_subcommand("demo", "Walk the transport's typical road on a virtual null-modem");
    demo->add_option("--port", options.m_Demo.m_Port, "Use this port instead; its far end must echo")
        ->type_name("PATH")
        ->check(kNotEmpty);
    AddPluginOption(*demo, options.m_Demo.m_Plugin);

    CLI::App* open = app.add_subcommand(
        "open",
        "A terminal session: input goes out, what arrives is shown. At a keyboard Ctrl-] or Ctrl-C ends, "
        "and Ctrl-T leads a command key (Ctrl-T ? lists them)");
    AddLineOptions(*open, options.m_Line, options.m_PortWord);
    AddLineControlOptions(*open, options.m_Line, "-f,--flow");
    AddOpenOptions(*open, options.m_Open, options.m_OpenArguments);
    // Replaces the footer that AddLineOptions has just set, so it must come after that call. The
    // port forms and settings text are repeated here because of that.
    open->footer(std::string(kPortForms) + "\n" + kSettingsAsked +
                 "\n\nAt a keyboard (Ctrl-T ? lists them too):\n" + CommandKeys::KeyLines());
    AddPluginOption(*open, options.m_Open.m_Plugin);

    CLI::App* send = app.add_subcommand("send", "Send a file (standard input without --file)");
    AddLineOptions(*send, options.m_Line, options.m_PortWord);
    AddLineControlOptions(*send, options.m_Line, "--flow");
    send->add_option("-f,--file", options.m_Send.m_File, "The file to send")
        ->type_name("FILE")
        ->check(kNotEmpty);
    send->add_option("--skip", options.m_SendArguments.m_Skip,
                     "Start at byte N of the input: a failed send's report says which N resumes it")
        ->type_name("N")
        ->capture_default_str();
    AddPluginOption(*send, options.m_Send.m_Plugin);

    app.add_subcommand("list", "List the serial ports of this machine");
}

// Returns the exit code so that callers can return the call itself. UsageError("send", "--skip
// '12k' is not a number") prints that problem on one line and the usage of send on the next, both
// to standard error.
int UsageError(const std::string& command, const std::string& problem) {
    std::fprintf(stderr, "serialscf: %s\nusage: %s\n", problem.c_str(), kUsage.at(command).c_str());
    return kExitUsage;
}

// A word led by '-' passes untested, so that --help, --version and mistyped options are left to
// the parser. An empty word is neither a command nor an option and gives false.
bool IsCommandOrOption(const std::string& word) {
    if (!word.empty() && word[0] == '-') return true;
    for (const char* command : kCommands) {
        if (word == command) return true;
    }
    return false;
}

// Also called after a failed parse: it names the subcommand if the parser had reached one, and is
// empty otherwise, which selects the general usage line.
std::string ChosenCommand(const CLI::App& app) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? std::string() : chosen.front()->get_name();
}

// Empty with `problem` set when a value of open's own options is bad.
std::optional<OpenOptions> CheckOpen(OpenOptions open, const OpenArguments& arguments, std::string& problem) {
    // One string for each value, because all five are parsed before any is judged and a shared
    // string could be overwritten by a later parser. The chain below reports the first bad one in
    // its order: with --linger 5x and an unknown --imap word, only the linger is named.
    std::string lingerProblem, imapProblem, omapProblem, timeoutProblem;
    const std::optional<unsigned long> linger =
        ParseCount(arguments.m_Linger, kLongestLingerMs, lingerProblem);
    const std::optional<ByteMap> imap = ByteMap::Parse(arguments.m_InputMap, imapProblem);
    const std::optional<ByteMap> omap = ByteMap::Parse(arguments.m_OutputMap, omapProblem);
    std::string emapProblem;
    // Parsed even without --echo, since Ctrl-T e can turn the echo on during the session.
    const std::optional<ByteMap> emap = ByteMap::Parse(arguments.m_EchoMap, emapProblem);
    // Tells apart the two ways `timeout` can be empty: not given, which means waiting for a lost
    // device without limit, and given but bad, which is an error.
    const bool timed = arguments.m_ReconnectTimeoutGiven->count() > 0;
    const std::optional<double> timeout =
        timed ? ParseSeconds(arguments.m_ReconnectTimeout, kLongestReconnectS, timeoutProblem) : std::nullopt;
    if (!linger) {
        problem = "--linger " + lingerProblem;
    } else if (!imap) {
        problem = "--imap " + imapProblem;
    } else if (!omap) {
        problem = "--omap " + omapProblem;
    } else if (!emap) {
        problem = "--emap " + emapProblem;
    } else if (timed && !timeout) {
        problem = "--reconnect-timeout " + timeoutProblem;
    } else {
        // Every optional dereferenced here was tested by the chain above. The timeout is passed on
        // as an optional, since an empty one is valid. `open` is a copy, so the caller's options
        // stay as parsed.
        open.m_LingerMs = *linger;
        open.m_InputMap = *imap;
        open.m_OutputMap = *omap;
        open.m_EchoMap = *emap;
        open.m_ReconnectTimeoutS = timeout;
        return open;
    }
    return std::nullopt;
}

// Takes the options by value because it fills in the port. Only "send" is tested by name; any
// other command that gets here runs as open.
int RunLineCommand(const std::string& command, Options options) {
    LineOptions& given = options.m_Line;
    // Two ports are refused even when they are the same word. Empty reliably means "not given"
    // here, as kNotEmpty turns away an empty one during the parse.
    if (!given.m_Port.empty() && !options.m_PortWord.empty())
        return UsageError(command,
                          "the port is given twice: --port " + given.m_Port + " and " + options.m_PortWord);
    if (given.m_Port.empty()) given.m_Port = options.m_PortWord;
    if (given.m_Port.empty())
        return UsageError(command, "no port given: PORT as the last word, or --port PORT");
    std::string problem;
    std::optional<LineSettings> line = CheckLine(given, problem);
    if (!line) return UsageError(command, problem);
    // A port string the tool finds fault with is bad usage, as a bad speed is.
    const std::string malformed = ExplainRemotePort(line->m_Port);
    if (!malformed.empty()) return UsageError(command, "malformed port " + line->m_Port + ": " + malformed);
    // Comes after the checks, so that their messages quote the port as it stood before this
    // conversion.
    line->m_Port = os::DevicePath(line->m_Port);
    if (command == "send") {
        // Keys read silently under a progress line are no way to send: open is.
        if (options.m_Send.m_File.empty() && os::IsTerminal(os::Stream::Input))
            return UsageError(command,
                              "standard input is a terminal: give --file FILE, pipe the input, or type "
                              "to the port with serialscf open");
        SendOptions send = options.m_Send;
        // A bad count gets the option's name in front: --skip 12k is reported as "--skip '12k' is
        // not a number".
        const std::optional<unsigned long> skip =
            ParseCount(options.m_SendArguments.m_Skip, kLargestSkip, problem);
        if (!skip) return UsageError(command, "--skip " + problem);
        send.m_Skip = *skip;
        return RunSend(*line, send);
    }
    // What arrives would go nowhere, and the session would seem to work.
    if (options.m_Closed.m_Output) return UsageError(command, "standard output is closed");
    const std::optional<OpenOptions> open = CheckOpen(options.m_Open, options.m_OpenArguments, problem);
    if (!open) return UsageError(command, problem);
    return RunOpen(*line, *open);
}

int Run(const std::string& command, const Options& options) {
    if (command == "demo") return RunDemo(options.m_Demo);
    if (command == "list") return RunList();
    // An interrupted open would come back with kExitOk, since IsFailure does not count
    // End::Interrupt, so the status alone would hide the signal. When a send is still under way
    // RunOpen ends the program itself and does not return here.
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
    // Comes before anything is opened: on POSIX systems a new file takes the lowest free
    // descriptor, so with standard output closed at the start another file could land in its
    // place. The result is kept for RunLineCommand, which refuses open when output was closed.
    const os::ClosedStreams closed = os::GuardStandardStreams();
    os::UseBinaryStreams();
    CLI::App app("Drives the SerialSCF transport plug-in the way a host does.", "serialscf");
    app.set_version_flag("--version", "serialscf " SERIALSCF_VERSION);
    // Exactly one subcommand. Without one the parse fails, and the error is shown with the general
    // usage line.
    app.require_subcommand(1);
    Options options;
    options.m_Closed = closed;
    AddCommands(app, options);
    // After the commands, which would take it as theirs: demo and list have no PORT.
    app.footer(std::string(kPortForms) + "\n" + kSettingsAsked);
    // Catches a mistyped command before the parser words it: "serialscf opne COM3" gives "unknown
    // command 'opne'". Only the first word is tested, and a bare "serialscf" goes on to the parse.
    if (argc > 1 && !IsCommandOrOption(argv[1])) {
        return UsageError("", std::string("unknown command '") + argv[1] +
                                  "'; the commands are demo, open, send "
                                  "and list");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& help) {
        // Help and version requests arrive as exceptions too. CLI::Success derives from
        // CLI::ParseError, so it must be caught first, or --help would be reported as a usage
        // error.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return UsageError(ChosenCommand(app), error.what());
    }
    return Run(ChosenCommand(app), options);
}
