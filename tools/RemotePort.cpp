// What may live here: the checks of RemotePort.h, one part of the port
// string at a time, in the order a reader meets them.
#include "RemotePort.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "LineOptions.h"

namespace {

constexpr char kScheme[] = "rfc2217://";
constexpr char kTlsScheme[] = "rfc2217+tls://";
constexpr double kLongestTimeoutSeconds = 86400.0;  // the transport's bound: a day
constexpr char kEncodings[] = "& as %26, = as %3D, ? as %3F, # as %23, % as %25";

bool AllDigits(const std::string& text) {
    // all_of holds for an empty range, so emptiness is tested apart.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A scheme is matched in any case, as URLs' are.
bool StartsWith(const std::string& text, const char* prefix) {
    // `prefix` must be in lower case, since only `text` is folded. A text shorter than the prefix
    // yields a shorter substring and simply doesn't match.
    return LowerCase(text.substr(0, std::char_traits<char>::length(prefix))) == prefix;
}

bool IsPathOption(const std::string& name) { return name == "ca" || name == "cert" || name == "key"; }

// A path as the transport decodes it: %XX escapes, and no bare `=`, `?` or `#`.
std::string ExplainPath(const std::string& name, const std::string& value) {
    // Like the other Explain functions, this returns the words for the first problem found, or an
    // empty string when there is none.
    if (value.empty()) return name + " has no file (" + name + "=FILE)";
    for (std::size_t index = 0; index < value.size(); ++index) {
        const char c = value[index];
        if (c == '=' || c == '?' || c == '#')
            return name + " '" + value + "': a path writes " + std::string(1, c) + " encoded (" + kEncodings +
                   ")";
        if (c != '%') continue;
        // substr stops at the end of the value, so a cut-off escape such as a final %2 comes out
        // short and fails the size test below.
        const std::string escape = value.substr(index, 3);
        const bool hex = escape.size() == 3 && std::isxdigit(static_cast<unsigned char>(escape[1])) != 0 &&
                         std::isxdigit(static_cast<unsigned char>(escape[2])) != 0;
        // %00 is valid hex but is refused too: a NUL byte would end a path early.
        if (!hex || escape == "%00")
            return name + " '" + value + "': '" + escape + "' is not an escape (" + kEncodings + ")";
        // Steps over the two hex digits; the loop's own increment then leaves the escape.
        index += 2;
    }
    return {};
}

std::string ExplainOption(const std::string& name, const std::string& value, bool tls) {
    if (name == "timeout") {
        std::string problem;
        return ParseSeconds(value, kLongestTimeoutSeconds, problem) ? std::string() : "timeout " + problem;
    }
    if (IsPathOption(name))
        return tls ? ExplainPath(name, value) : name + " is an option of TLS ports (rfc2217+tls://)";
    return "unknown option '" + name + "' (" +
           (tls ? "the options are ca, cert, key and timeout" : "the one option is timeout=SECONDS") + ")";
}

std::string ExplainOptions(const std::string& options, bool tls) {
    // Names are kept between commas, as in ",timeout,ca,", so that a search finds whole names
    // only: "out" doesn't match inside "timeout".
    std::string seen = ",";
    std::string cert, key;
    std::size_t start = 0;
    // `<=` lets an empty last part through once: "timeout=5&" yields a part with an empty name,
    // which is refused as an unknown option. After the last part, start is size + 1 and the loop
    // ends.
    while (start <= options.size()) {
        const std::size_t end = std::min(options.find('&', start), options.size());
        const std::string option = options.substr(start, end - start);
        const std::size_t equals = option.find('=');
        const std::string name = option.substr(0, equals);
        if (seen.find("," + name + ",") != std::string::npos) return name + " is given twice";
        seen += name + ",";
        // Without TLS, a bare "ca" is not caught here but goes on to ExplainOption, which says
        // that it belongs to TLS ports.
        if (equals == std::string::npos && (name == "timeout" || (tls && IsPathOption(name))))
            return name + " has no value (" + name + (name == "timeout" ? "=SECONDS)" : "=FILE)");
        // Only the first `=` splits, so a further one stays in the value, where ExplainPath
        // refuses it for a path.
        const std::string value = equals == std::string::npos ? std::string() : option.substr(equals + 1);
        const std::string problem = ExplainOption(name, value, tls);
        if (!problem.empty()) return problem;
        if (name == "cert") cert = value;
        if (name == "key") key = value;
        start = end + 1;
    }
    // True when exactly one of the two is given. An empty value can't be mistaken for a missing
    // option, since ExplainPath has refused it by now.
    if (cert.empty() != key.empty())
        return cert.empty() ? "key without cert: a client certificate is cert=FILE&key=FILE"
                            : "cert without key: a client certificate is cert=FILE&key=FILE";
#ifdef _WIN32
    // Schannel takes the certificate and its key from one PKCS#12 file.
    if (cert != key) return "cert and key name two files: on Windows both name the one PKCS#12 file";
#endif
    return {};
}

std::string ExplainHost(const std::string& host) {
    // `host` must not be empty, for front() to be valid; ExplainRemotePort returns before the call
    // when the colon comes first. IPv4 addresses pass as digits and dots, while an IPv6 address
    // without brackets fails on its colons and gets the hint about them.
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
    // Settled by length, so strtol below sees at most five digits and can't overflow. "000080" has
    // its first other digit at index 4, not before 6 - 5 = 1, so the length is blamed; "100000"
    // has it at 0 and is too large.
    if (port.size() > 5) {
        // Zeros before the last five digits leave the number small, the string too long.
        const bool zerosLead = port.find_first_not_of('0') >= port.size() - 5;
        return zerosLead ? "port '" + port + "' has more than five digits"
                         : "port " + port + " is above 65535";
    }
    const long value = std::strtol(port.c_str(), nullptr, 10);
    if (value > 65535) return "port " + port + " is above 65535";
    if (value == 0) return "port " + port + " is not from 1 to 65535";
    return {};
}

}  // namespace

std::string ExplainRemotePort(const std::string& port) {
    const bool tls = StartsWith(port, kTlsScheme);
    // A port without either scheme isn't a remote one, and gets the same empty answer as a correct
    // one.
    if (!tls && !StartsWith(port, kScheme)) return {};
    // sizeof counts the terminating NUL of the array, hence the minus one.
    std::string rest = port.substr(tls ? sizeof kTlsScheme - 1 : sizeof kScheme - 1);
    const std::string form = tls ? "(rfc2217+tls://HOST:PORT)" : "(rfc2217://HOST:PORT)";
    // The options are checked first, so a string with both a wrong option and a wrong port is told
    // of the option. They are then cut off, or the search for the last colon below could find one
    // in a file's path.
    const std::size_t query = rest.find('?');
    if (query != std::string::npos) {
        const std::string problem = ExplainOptions(rest.substr(query + 1), tls);
        if (!problem.empty()) return problem;
        rest.resize(query);
    }
    if (rest.empty()) return "no host " + form;
    std::size_t colon = std::string::npos;
    if (rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return "the IPv6 address has no closing ']'";
        // The size test comes first, so that a string ending in ']' is not read past its end.
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return "no port after the IPv6 address ([ADDRESS]:PORT)";
        // Subtler mistakes in the groups are left to the transport's own word.
        const std::string address = rest.substr(1, close - 1);
        if (address.empty() || address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return "'" + address + "' is not an IPv6 address";
        colon = close + 1;
    } else {
        // The last colon splits host from port: "::1:80" gives the host "::1", which ExplainHost
        // refuses.
        colon = rest.rfind(':');
        if (colon == std::string::npos) return "no port " + form;
        if (colon == 0) return "no host before the port (HOST:PORT)";
        const std::string problem = ExplainHost(rest.substr(0, colon));
        if (!problem.empty()) return problem;
    }
    // Both branches leave `colon` on a real colon, so the substring is valid even when nothing
    // follows; ExplainPort then reports the missing number.
    return ExplainPort(rest.substr(colon + 1));
}
