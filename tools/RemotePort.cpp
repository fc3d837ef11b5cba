// What may live here: the checks of RemotePort.h, one part of the port
// string at a time, in the order a reader meets them.
#include "RemotePort.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// Finds the first mistake in a remote port string and puts it in words; an empty result means none
// was found. ExplainRemotePort cuts the string up and hands on the options after '?' first, then
// the host, then the port number. Each check returns its complaint or an empty string, and the
// first complaint ends the run, so a later step may rely on the earlier ones.
constexpr char kScheme[] = "rfc2217://";
constexpr double kLongestTimeoutSeconds = 86400.0;  // the transport's bound: a day

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string ExplainTimeout(const std::string& value) {
    char* end = nullptr;
    // strtod would also take leading spaces, a sign, inf or nan, so a value without a leading
    // digit never reaches it and end stays null.
    const double seconds = value.empty() || !std::isdigit(static_cast<unsigned char>(value.front()))
                               ? 0.0
                               : std::strtod(value.c_str(), &end);
    // The null test has to come before *end. '5s' stops at the s, and '0' is read whole but is not
    // above zero.
    if (end == nullptr || *end != '\0' || !(seconds > 0.0))
        return "timeout '" + value + "' is not a positive number of seconds";
    if (seconds > kLongestTimeoutSeconds) return "timeout '" + value + "' is above a day (86400)";
    return {};
}

std::string ExplainOptions(const std::string& options) {
    bool sawTimeout = false;
    std::size_t start = 0;
    // With <= the empty option after a trailing '&' is checked too: in 'timeout=5&' start becomes
    // 10, the size, and the empty name is refused.
    while (start <= options.size()) {
        const std::size_t end = std::min(options.find('&', start), options.size());
        const std::string option = options.substr(start, end - start);
        const std::size_t equals = option.find('=');
        const std::string name = option.substr(0, equals);
        if (name != "timeout") return "unknown option '" + name + "' (the one option is timeout=SECONDS)";
        if (sawTimeout) return "timeout is given twice";
        if (equals == std::string::npos) return "timeout has no value (timeout=SECONDS)";
        const std::string problem = ExplainTimeout(option.substr(equals + 1));
        if (!problem.empty()) return problem;
        sawTimeout = true;
        start = end + 1;
    }
    return {};
}

std::string ExplainHost(const std::string& host) {
    // front() needs a host that is not empty; the caller has already refused a colon at position
    // 0.
    const bool named = host.size() <= 253 && host.front() != '-' && host.front() != '.' &&
                       std::all_of(host.begin(), host.end(), [](unsigned char c) {
                           return std::isalnum(c) != 0 || c == '-' || c == '.';
                       });
    return named ? std::string()
                 : "host '" + host + "' is not a name or an address (IPv6 in brackets: [::1])";
}

std::string ExplainPort(const std::string& port) {
    if (port.empty()) return "no port number after the host (HOST:PORT)";
    if (!AllDigits(port)) return "port '" + port + "' is not a number";
    if (port.size() > 5) {
        // Zeros before the last five digits leave the number small, the string too long.
        const bool zerosLead = port.find_first_not_of('0') >= port.size() - 5;
        // '000080' has its first other digit at 4, not below 6 - 5 = 1, so its length is named;
        // '100000' has it at 0 and is too large.
        return zerosLead ? "port '" + port + "' has more than five digits"
                         : "port " + port + " is above 65535";
    }
    // At most five digits get here, so the value fits a long; base 10 reads '00080' as 80, not as
    // octal.
    const long value = std::strtol(port.c_str(), nullptr, 10);
    if (value > 65535) return "port " + port + " is above 65535";
    if (value == 0) return "port " + port + " is not from 1 to 65535";
    return {};
}

}  // namespace

std::string ExplainRemotePort(const std::string& port) {
    if (port.compare(0, sizeof kScheme - 1, kScheme) != 0) return {};
    std::string rest = port.substr(sizeof kScheme - 1);
    const std::size_t query = rest.find('?');
    if (query != std::string::npos) {
        const std::string problem = ExplainOptions(rest.substr(query + 1));
        if (!problem.empty()) return problem;
        rest.resize(query);
    }
    if (rest.empty()) return "no host (rfc2217://HOST:PORT)";
    std::size_t colon = std::string::npos;
    if (rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return "the IPv6 address has no closing ']'";
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return "no port after the IPv6 address ([ADDRESS]:PORT)";
        // Subtler mistakes in the groups are left to the transport's own word.
        const std::string address = rest.substr(1, close - 1);
        if (address.empty() || address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return "'" + address + "' is not an IPv6 address";
        colon = close + 1;
    } else {
        // The last colon counts: '::1:80' without brackets gives the host '::1', which ExplainHost
        // refuses with the hint about brackets.
        colon = rest.rfind(':');
        if (colon == std::string::npos) return "no port (rfc2217://HOST:PORT)";
        if (colon == 0) return "no host before the port (HOST:PORT)";
        const std::string problem = ExplainHost(rest.substr(0, colon));
        if (!problem.empty()) return problem;
    }
    return ExplainPort(rest.substr(colon + 1));
}
