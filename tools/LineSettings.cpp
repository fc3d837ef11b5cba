/*
 * Turns the text of the line options into numeric settings, and works out from such settings a
 * short description and a transmission time. CheckLine is the gate: it parses the numbers, looks
 * the words up in tables and returns settings only when every check passes. The codes it stores
 * are table positions, which DescribeLine and LineMilliseconds use as indexes without checking, so
 * they depend on settings in that range. ComDevicePath stands apart and rewrites only the names of
 * high-numbered COM ports. Nothing here keeps state between calls.
 */
#include "LineSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace {

// The position is the parity code and must match kParityLetters: "mark" is 3, and so is 'M'.
constexpr const char* kParityWords[] = {"none", "odd", "even", "mark", "space"};
constexpr const char kParityLetters[] = "NOEMS";
constexpr const char* kStopBitWords[] = {"1", "1.5", "2"};
constexpr unsigned long kLargestBaud = UINT32_MAX;  // the device's rate field is 32 bits
constexpr double kStopBitLengths[] = {1, 1.5, 2};

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A plain decimal number: no sign, no spaces, no trailing text.
std::optional<unsigned long> ParseNumber(const std::string& text) {
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    // For an unsigned type from_chars takes no sign, so "-1" and "+1" fail. "8x" parses as 8 but
    // stops before the end, which the last test catches.
    if (text.empty() || error != std::errc() || last != end) return std::nullopt;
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

std::optional<LineSettings> CheckLine(const LineOptions& options, std::string& problem) {
    LineSettings settings;
    settings.port = options.port;
    // The numbers are parsed without limits here; an overflow leaves the optional empty, and the
    // chain below checks the ranges.
    const std::optional<unsigned long> baud = ParseNumber(options.baud);
    const std::optional<unsigned long> byteSize = ParseNumber(options.byteSize);
    const std::optional<unsigned long> parity = FindWord(kParityWords, options.parity);
    const std::optional<unsigned long> stopBits = FindWord(kStopBitWords, options.stopBits);
    if (options.port.empty()) {
        problem = "no port given";
    } else if (!baud || *baud == 0 || *baud > kLargestBaud) {
        problem =
            "speed '" + options.baud + "' is not a whole number from 1 to " + std::to_string(kLargestBaud);
    } else if (!byteSize || *byteSize < 5 || *byteSize > 8) {
        problem = "data bits '" + options.byteSize + "' is not 5, 6, 7 or 8";
    } else if (!parity) {
        problem = "parity '" + options.parity + "' is not none, odd, even, mark or space";
    } else if (!stopBits) {
        problem = "stop bits '" + options.stopBits + "' is not 1, 1.5 or 2";
    } else {
        settings.baudRate = *baud;
        settings.byteSize = *byteSize;
        settings.parity = *parity;
        settings.stopBits = *stopBits;
        return settings;
    }
    return std::nullopt;
}

std::string DescribeLine(const LineSettings& settings) {
    return std::to_string(settings.baudRate) + " " + std::to_string(settings.byteSize) +
           kParityLetters[settings.parity] + kStopBitWords[settings.stopBits];
}

// Parity adds one bit whatever its kind. With 7 data bits, even parity and 2 stop bits a byte
// takes 1 + 7 + 1 + 2 = 11 bits, or 100 ms at 110 baud.
double LineMilliseconds(const LineSettings& settings, unsigned long long bytes) {
    const double bitsPerByte = 1.0 + static_cast<double>(settings.byteSize) + (settings.parity != 0 ? 1 : 0) +
                               kStopBitLengths[settings.stopBits];
    return static_cast<double>(bytes) * bitsPerByte * 1000.0 / static_cast<double>(settings.baudRate);
}

std::string ComDevicePath(const std::string& port) {
    const std::string name = LowerCase(port);
    // Two digits need at least five characters, so "COM9" leaves here. The length test also
    // ensures that port[3] exists below.
    if (name.size() < 5 || name.compare(0, 3, "com") != 0) return port;
    const std::optional<unsigned long> number = ParseNumber(port.substr(3));
    // A leading zero is refused separately: "COM010" has the value 10 but is not the name COM10.
    // "COM10x" fails in ParseNumber.
    if (!number || *number < 10 || port[3] == '0') return port;
    return "\\\\.\\" + port;
}
