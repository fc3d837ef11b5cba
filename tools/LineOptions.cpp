// What may live here: checking the command line's line settings, and what a
// checked setting means (its description, a byte's time on the line).
#include "LineOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

namespace {

constexpr const char* kParityWords[] = {"none", "odd", "even", "mark", "space"};
constexpr const char kParityLetters[] = "NOEMS";
constexpr const char* kStopBitWords[] = {"1", "1.5", "2"};
constexpr unsigned long kOneAndAHalf = 1;           // the code of "1.5"
constexpr unsigned long kLargestBaud = UINT32_MAX;  // the device's rate field is 32 bits
constexpr double kStopBitLengths[] = {1, 1.5, 2};
// Waits are kept in whole milliseconds: a shorter one would round to none.
constexpr double kShortestSeconds = 0.0005;

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsDecimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain decimal number: no sign, no spaces, no trailing text.
std::optional<unsigned long> ParseNumber(const std::string& text) {
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    if (!IsDecimal(text) || error != std::errc() || last != end) return std::nullopt;
    return value;
}

template <std::size_t N>
std::optional<unsigned long> FindWord(const char* const (&words)[N], const std::string& word) {
    for (std::size_t code = 0; code < N; ++code) {
        if (LowerCase(word) == words[code]) return code;
    }
    return std::nullopt;
}

}  // namespace

std::optional<unsigned long> ParseCount(const std::string& text, unsigned long largest,
                                        std::string& problem) {
    const std::optional<unsigned long> value = ParseNumber(text);
    if (!IsDecimal(text)) {
        problem = "'" + text + "' is not a number";
    } else if (!value || *value > largest) {
        problem = "'" + text + "' is above " + std::to_string(largest);
    } else {
        return value;
    }
    return std::nullopt;
}

std::optional<double> ParseSeconds(const std::string& text, double largest, std::string& problem) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    // "5", "1.5", "0.25" and ".5"; not "5.", "1e3", "-1" or " 5".
    if ((!whole.empty() && !IsDecimal(whole)) || !IsDecimal(fraction) || (whole.empty() && point != 0)) {
        problem = "'" + text + "' is not a number of seconds (5, 1.5 or .5)";
        return std::nullopt;
    }
    const double value = std::stod("0" + whole + "." + fraction);
    if (value <= 0) {
        problem = "'" + text + "' is not above 0";
    } else if (value < kShortestSeconds) {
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
    return name.rfind("rfc2217://", 0) == 0 || name.rfind("rfc2217+tls://", 0) == 0;
}

std::optional<LineSettings> CheckLine(const LineOptions& options, std::string& problem) {
    LineSettings settings;
    settings.m_Port = options.m_Port;
    std::string why;
    const std::optional<unsigned long> baud = ParseCount(options.m_Baud, kLargestBaud, why);
    const std::optional<unsigned long> byteSize = ParseCount(options.m_ByteSize, 8, why);
    const std::optional<unsigned long> parity = FindWord(kParityWords, options.m_Parity);
    const std::optional<unsigned long> stopBits = FindWord(kStopBitWords, options.m_StopBits);
    if (options.m_Port.empty()) {
        problem = "no port given";
    } else if (!IsDecimal(options.m_Baud)) {
        problem = "speed '" + options.m_Baud + "' is not a number";
    } else if (!baud || *baud == 0) {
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
    } else {
        settings.m_BaudRate = *baud;
        settings.m_ByteSize = *byteSize;
        settings.m_Parity = *parity;
        settings.m_StopBits = *stopBits;
        return settings;
    }
    return std::nullopt;
}

std::string DescribeLine(const LineSettings& settings) {
    return std::to_string(settings.m_BaudRate) + " " + std::to_string(settings.m_ByteSize) +
           kParityLetters[settings.m_Parity] + kStopBitWords[settings.m_StopBits];
}

double LineMilliseconds(const LineSettings& settings, unsigned long long bytes) {
    const double bitsPerByte = 1.0 + static_cast<double>(settings.m_ByteSize) +
                               (settings.m_Parity != 0 ? 1 : 0) + kStopBitLengths[settings.m_StopBits];
    return static_cast<double>(bytes) * bitsPerByte * 1000.0 / static_cast<double>(settings.m_BaudRate);
}
