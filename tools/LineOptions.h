// The line settings of the command line, checked before anything is opened:
// the transport itself takes any value.
#pragma once

#include <optional>
#include <string>

struct LineOptions {
    std::string m_Port;
    std::string m_Baud = "9600";
    std::string m_ByteSize = "8";
    std::string m_Parity = "none";
    std::string m_StopBits = "1";
    std::string m_Flow = {};  // empty: not given, the port's flow control stays as it is
    std::string m_Dtr = {};   // empty: not given
    std::string m_Rts = {};
};

// The flow control asked for; Unset asks for none, leaving the port's own.
enum class Flow { Unset, None, RtsCts, DsrDtr, XonXoff };

// The transport's configuration values: parity and stop bits are its codes.
struct LineSettings {
    std::string m_Port;
    unsigned long m_BaudRate = 9600;
    unsigned long m_ByteSize = 8;
    unsigned long m_Parity = 0;
    unsigned long m_StopBits = 0;
    Flow m_Flow = Flow::Unset;
    std::optional<bool> m_Dtr = {};  // empty: the line as the port has it
    std::optional<bool> m_Rts = {};
};

// A count given on the command line: decimal digits only, no sign, no spaces.
// Empty when `text` is not that, with `problem` "'TEXT' is not a number", or
// when it is above `largest`, with "'TEXT' is above LARGEST".
std::optional<unsigned long> ParseCount(const std::string& text, unsigned long largest, std::string& problem);

// Seconds, on the command line and in a remote port's timeout= alike:
// decimal digits with at most one point and a fraction ("1.5", "0.25", ".5";
// no sign, exponent or space), at least a millisecond once rounded, and at
// most `largest`. Empty with `problem` set otherwise.
std::optional<double> ParseSeconds(const std::string& text, double largest, std::string& problem);

// A port at a device server (rfc2217:// or rfc2217+tls://), not a local line.
bool IsRemotePort(const std::string& port);

// Empty with `problem` set when an option is out of range or unknown.
std::optional<LineSettings> CheckLine(const LineOptions& options, std::string& problem);

// "9600 8N1", "115200 7E1.5".
std::string DescribeLine(const LineSettings& settings);

// What was asked of the line's control beyond DescribeLine, for the banner:
// "flow RTS/CTS, DTR off"; empty when nothing was.
std::string DescribeControl(const LineSettings& settings);

// "none", "RTS/CTS", "DSR/DTR", "XON/XOFF"; "as the port has it" for Unset.
const char* FlowName(Flow flow);

// How long `bytes` take on the line: start, data, parity and stop bits each.
double LineMilliseconds(const LineSettings& settings, unsigned long long bytes);
