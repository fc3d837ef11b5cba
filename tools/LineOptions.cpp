// What may live here: checking the command line's line settings, and what a
// checked setting means (its description, a byte's time on the line).
#include "LineOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

namespace {

// A word's position is the code kept in LineSettings, so "none" is 0 and "space" is 4.
// kParityLetters is read with the same code, and CheckLine and DescribeLine depend on both keeping
// this order.
constexpr const char* kParityWords[] = {"none", "odd", "even", "mark", "space"};
constexpr const char kParityLetters[] = "NOEMS";
// The position is again the code, shared with kStopBitLengths: code 2 means two stop bits, and
// code 0 means one.
constexpr const char* kStopBitWords[] = {"1", "1.5", "2"};
constexpr unsigned long kOneAndAHalf = 1;           // the code of "1.5"
constexpr unsigned long kLargestBaud = UINT32_MAX;  // the device's rate field is 32 bits
constexpr double kStopBitLengths[] = {1, 1.5, 2};
// Waits are kept in whole milliseconds: a shorter one would round to none.
constexpr double kShortestSeconds = 0.0005;

struct FlowWord {
    const char* m_Word;
    Flow m_Flow;
};
// The words, then the letters a serial terminal takes for three of them.
constexpr FlowWord kFlowWords[] = {{"none", Flow::None},   {"rts", Flow::RtsCts}, {"dsr", Flow::DsrDtr},
                                   {"xon", Flow::XonXoff}, {"n", Flow::None},     {"h", Flow::RtsCts},
                                   {"x", Flow::XonXoff}};

std::string LowerCase(std::string text) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be; hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsDecimal(const std::string& text) {
    // The test for empty text is needed because std::all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain decimal number: no sign, no spaces, no trailing text.
std::optional<unsigned long> ParseNumber(const std::string& text) {
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    // A number too large for unsigned long sets `error` and gives the same empty result as text
    // that is no number. ParseCount tells the two apart with IsDecimal.
    if (!IsDecimal(text) || error != std::errc() || last != end) return std::nullopt;
    return value;
}

template <std::size_t N>
std::optional<unsigned long> FindWord(const char* const (&words)[N], const std::string& word) {
    for (std::size_t code = 0; code < N; ++code) {
        // Only the given word is lowered, so the tables must hold lower-case words.
        if (LowerCase(word) == words[code]) return code;
    }
    return std::nullopt;
}

std::optional<Flow> FindFlow(const std::string& word) {
    // A word not given is a valid answer, Flow::Unset; the empty optional is kept for a word that
    // is not in the table.
    if (word.empty()) return Flow::Unset;
    for (const FlowWord& flow : kFlowWords) {
        if (LowerCase(word) == flow.m_Word) return flow.m_Flow;
    }
    return std::nullopt;
}

// "on" or "off" in any case; empty for a word not given, and `known` false
// for one that is neither.
std::optional<bool> FindOnOff(const std::string& word, bool& known) {
    known = word.empty() || LowerCase(word) == "on" || LowerCase(word) == "off";
    if (word.empty() || !known) return std::nullopt;
    return LowerCase(word) == "on";
}

// Empty when the control options fit together; else what is wrong.
std::string CheckControl(const LineOptions& options, LineSettings& settings) {
    bool dtrKnown = false, rtsKnown = false;
    const std::optional<Flow> flow = FindFlow(options.m_Flow);
    // The settings are written before the checks, so they may be half filled when a problem is
    // returned. CheckLine then drops them.
    settings.m_Dtr = FindOnOff(options.m_Dtr, dtrKnown);
    settings.m_Rts = FindOnOff(options.m_Rts, rtsKnown);
    if (!flow) return "flow control '" + options.m_Flow + "' is not none, rts, dsr or xon (or n, h, x)";
    settings.m_Flow = *flow;
    if (!dtrKnown) return "--dtr '" + options.m_Dtr + "' is not on or off";
    if (!rtsKnown) return "--rts '" + options.m_Rts + "' is not on or off";
    // The flow control raises and drops its own line.
    if (settings.m_Dtr && *flow == Flow::DsrDtr)
        return "--dtr is taken by the flow control: --flow dsr drives DTR";
    // What counts is that the option was given, not its value: --rts off is refused with --flow
    // rts just as --rts on is. With --flow dsr, --rts stays free to use.
    if (settings.m_Rts && *flow == Flow::RtsCts)
        return "--rts is taken by the flow control: --flow rts drives RTS";
    return {};
}

}  // namespace

std::optional<unsigned long> ParseCount(const std::string& text, unsigned long largest,
                                        std::string& problem) {
    const std::optional<unsigned long> value = ParseNumber(text);
    if (!IsDecimal(text)) {
        problem = "'" + text + "' is not a number";
    } else if (!value || *value > largest) {
        // Digits that overflow unsigned long end up here too, since they are certainly above the
        // limit.
        problem = "'" + text + "' is above " + std::to_string(largest);
    } else {
        return value;
    }
    return std::nullopt;
}

std::optional<double> ParseSeconds(const std::string& text, double largest, std::string& problem) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    // Without a point the fraction is "0". For "5." it is empty and for "1.2.3" it is "2.3", and
    // the check below refuses both. Empty text is refused because its whole part is empty and no
    // point stands at 0.
    const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    // "5", "1.5", "0.25" and ".5"; not "5.", "1e3", "-1" or " 5".
    if ((!whole.empty() && !IsDecimal(whole)) || !IsDecimal(fraction) || (whole.empty() && point != 0)) {
        problem = "'" + text + "' is not a number of seconds (5, 1.5 or .5)";
        return std::nullopt;
    }
    // The leading zero gives an empty whole part a digit: ".5" is read as "0.5", and "5" as
    // "05.0".
    const double value = std::stod("0" + whole + "." + fraction);
    if (value <= 0) {
        problem = "'" + text + "' is not above 0";
    } else if (value < kShortestSeconds) {
        // The bound is half a millisecond, the least that still rounds to one: 0.0005 is accepted,
        // 0.0004 is not.
        problem = "'" + text + "' is below a millisecond";
    } else if (value > largest) {
        problem = "'" + text + "' is above " + std::to_string(static_cast<unsigned long long>(largest));
    } else {
        return value;
    }
    return std::nullopt;
}

bool IsRemotePort(const std::string& port) {
    const std::string name = LowerCase(port);
    // Only the scheme is looked at, in any case. What follows it may still be malformed, which
    // comes out when connecting.
    return name.rfind("rfc2217://", 0) == 0 || name.rfind("rfc2217+tls://", 0) == 0;
}

std::optional<LineSettings> CheckLine(const LineOptions& options, std::string& problem) {
    LineSettings settings;
    settings.m_Port = options.m_Port;
    std::string why;
    // Every option is parsed first, and the chain below reports just the first problem in its own
    // order. The text in `why` is not used, because the chain words each problem with the option's
    // name.
    const std::optional<unsigned long> baud = ParseCount(options.m_Baud, kLargestBaud, why);
    const std::optional<unsigned long> byteSize = ParseCount(options.m_ByteSize, 8, why);
    const std::optional<unsigned long> parity = FindWord(kParityWords, options.m_Parity);
    const std::optional<unsigned long> stopBits = FindWord(kStopBitWords, options.m_StopBits);
    const std::string control = CheckControl(options, settings);
    if (options.m_Port.empty()) {
        problem = "no port given";
    } else if (!IsDecimal(options.m_Baud)) {
        problem = "speed '" + options.m_Baud + "' is not a number";
    } else if (!baud || *baud == 0) {
        // Zero is refused here, and LineMilliseconds relies on that when it divides by the rate.
        problem = "speed '" + options.m_Baud + "' is not from 1 to " + std::to_string(kLargestBaud);
    } else if (!IsDecimal(options.m_ByteSize)) {
        problem = "data bits '" + options.m_ByteSize + "' is not a number";
    } else if (!byteSize || *byteSize < 5) {
        problem = "data bits '" + options.m_ByteSize + "' is not 5, 6, 7 or 8";
    } else if (!parity) {
        problem = "parity '" + options.m_Parity + "' is not none, odd, even, mark or space";
    } else if (!stopBits) {
        problem = "stop bits '" + options.m_StopBits + "' is not 1, 1.5 or 2";
    } else if (*stopBits == kOneAndAHalf && *byteSize != 5) {
        // A UART sends one and a half stop bits only after 5 data bits; with
        // more, the same setting gives two.
        problem = "stop bits '1.5' need --bytesize 5, the only size a UART sends them with";
    } else if (!control.empty()) {
        problem = control;
    } else {
        // Every optional has been found to hold a value by now, so reading them is valid. The flow
        // control, DTR and RTS were already stored by CheckControl.
        settings.m_BaudRate = *baud;
        settings.m_ByteSize = *byteSize;
        settings.m_Parity = *parity;
        settings.m_StopBits = *stopBits;
        return settings;
    }
    return std::nullopt;
}

std::string DescribeLine(const LineSettings& settings) {
    // Both codes index their tables unchecked, so parity must be at most 4 and stop bits at most
    // 2. Settings from CheckLine keep to that; others have to be tested first. Rate 9600, size 8
    // and both codes 0 give "9600 8N1".
    return std::to_string(settings.m_BaudRate) + " " + std::to_string(settings.m_ByteSize) +
           kParityLetters[settings.m_Parity] + kStopBitWords[settings.m_StopBits];
}

const char* FlowName(Flow flow) {
    switch (flow) {
        case Flow::Unset: return "as the port has it";
        case Flow::None: return "none";
        case Flow::RtsCts: return "RTS/CTS";
        case Flow::DsrDtr: return "DSR/DTR";
        case Flow::XonXoff: return "XON/XOFF";
    }
    return "";
}

std::string DescribeControl(const LineSettings& settings) {
    std::string text;
    // Puts the comma only between parts, so the text stays empty when no control was asked for,
    // which DescribeReported tests.
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (settings.m_Flow != Flow::Unset) add(std::string("flow ") + FlowName(settings.m_Flow));
    if (settings.m_Dtr) add(std::string("DTR ") + (*settings.m_Dtr ? "on" : "off"));
    if (settings.m_Rts) add(std::string("RTS ") + (*settings.m_Rts ? "on" : "off"));
    return text;
}

double LineMilliseconds(const LineSettings& settings, unsigned long long bytes) {
    // One start bit, the data bits, a parity bit unless the code is 0 (none), and the stop bits.
    // 8N1 takes 1 + 8 + 0 + 1 = 10 bits, so 960 bytes at 9600 baud last 1000 ms. The sum is a
    // double because 1.5 stop bits make it fractional: 5 data bits without parity take 7.5.
    const double bitsPerByte = 1.0 + static_cast<double>(settings.m_ByteSize) +
                               (settings.m_Parity != 0 ? 1 : 0) + kStopBitLengths[settings.m_StopBits];
    return static_cast<double>(bytes) * bitsPerByte * 1000.0 / static_cast<double>(settings.m_BaudRate);
}
