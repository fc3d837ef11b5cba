// What may live here: the parser of RemoteUrl.h, checks on text alone.
#include "RemoteUrl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace platform::remote {

namespace {

constexpr char kScheme[] = "rfc2217://";
constexpr char kTlsScheme[] = "rfc2217+tls://";

// A scheme is matched in any case, as URLs' are (RFC 3986).
bool StartsWith(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A path with its %XX escapes decoded. `&`, `=`, `?` and `#` must come
// encoded; anything else, a drive letter's colon too, may stand as it is.
bool DecodePath(const std::string& text, std::string& path) {
    path.clear();
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c == '=' || c == '?' || c == '#') return false;
        if (c != '%') {
            path += c;
            continue;
        }
        const int high = index + 2 < text.size() ? HexDigit(text[index + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[index + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0)) return false;
        path += static_cast<char>(high * 16 + low);
        index += 2;
    }
    return !path.empty();
}
// A day: longer bounds are as good as none, and keep the clock arithmetic safe.
constexpr double kLongestTimeoutSeconds = 86400.0;

bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
    for (const char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    return true;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A dotted IPv4 address as the last 32 bits of an IPv6 one: four decimal
// parts of 0 to 255, without leading zeros.
bool IsDottedQuad(const std::string& text) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
        for (const char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
        if (std::strtol(part.c_str(), nullptr, 10) > 255) return false;
        ++parts;
        if (end == text.size()) break;
        start = end + 1;
    }
    return parts == 4;
}

// RFC 4291's text forms: eight groups of one to four hex digits, one "::"
// standing for one or more groups of zeros, the last two groups possibly
// written as a dotted IPv4 address. No zone: a link-local address needs its
// interface, which the port string has no place for.
bool IsIpv6Address(const std::string& text) {
    const std::size_t gap = text.find("::");
    if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos) return false;
    int groups = 0;
    // Counts the groups of text[from, to), separated by single colons.
    const auto groupsOf = [&](std::size_t from, std::size_t to, bool last) {
        if (from == to) return true;
        std::size_t at = from;
        for (;;) {
            const std::size_t end = std::min(text.find(':', at), to);
            const std::string group = text.substr(at, end - at);
            if (last && end == to && group.find('.') != std::string::npos) {
                if (!IsDottedQuad(group)) return false;
                groups += 2;
                return true;
            }
            if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), IsHexDigit))
                return false;
            ++groups;
            if (end == to) return true;
            at = end + 1;
        }
    };
    if (gap == std::string::npos) return groupsOf(0, text.size(), true) && groups == 8;
    if (!groupsOf(0, gap, false) || !groupsOf(gap + 2, text.size(), true)) return false;
    return groups < 8;
}

bool ParsePort(const std::string& text, std::string& port) {
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    port = text;
    return true;
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Seconds as the tool's options take them: "5", "1.5" or ".5"; no sign,
// exponent or space.
bool ParseTimeout(const std::string& text, std::chrono::milliseconds& timeout) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
    if ((!whole.empty() && !AllDigits(whole)) || !AllDigits(fraction) || (whole.empty() && point != 0))
        return false;
    const double seconds = std::strtod(("0" + whole + "." + fraction).c_str(), nullptr);
    if (!(seconds > 0.0) || seconds > kLongestTimeoutSeconds) return false;
    timeout = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    return timeout.count() > 0;
}

// One option; `seen` keeps each from coming twice.
bool ParseOption(const std::string& name, const std::string& value, RemoteUrl& url, std::string& seen) {
    if (seen.find("," + name + ",") != std::string::npos) return false;
    seen += name + ",";
    if (name == "timeout") return ParseTimeout(value, url.m_Timeout);
    if (!url.m_Tls) return false;
    if (name == "ca") return DecodePath(value, url.m_Ca);
    if (name == "cert") return DecodePath(value, url.m_Cert);
    if (name == "key") return DecodePath(value, url.m_Key);
    return false;
}

bool ParseOptions(const std::string& text, RemoteUrl& url) {
    std::string seen = ",";
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string option = text.substr(start, end - start);
        const std::size_t equals = option.find('=');
        if (equals == std::string::npos) return false;
        if (!ParseOption(option.substr(0, equals), option.substr(equals + 1), url, seen)) return false;
        start = end + 1;
    }
    // A client certificate is its two files together.
    return url.m_Cert.empty() == url.m_Key.empty();
}

}  // namespace

bool IsRemoteUrl(const char* path) {
    return path && (StartsWith(path, kScheme) || StartsWith(path, kTlsScheme));
}

bool ParseRemoteUrl(const std::string& text, RemoteUrl& url) {
    url = RemoteUrl{};
    url.m_Tls = StartsWith(text.c_str(), kTlsScheme);
    if (!url.m_Tls && !StartsWith(text.c_str(), kScheme)) return false;
    std::string rest = text.substr(url.m_Tls ? sizeof kTlsScheme - 1 : sizeof kScheme - 1);
    const std::size_t query = rest.find('?');
    if (query != std::string::npos) {
        if (!ParseOptions(rest.substr(query + 1), url)) return false;
        rest.resize(query);
    }
    std::size_t colon = 0;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        url.m_Host = rest.substr(1, close - 1);
        if (!IsIpv6Address(url.m_Host)) return false;
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        url.m_Host = rest.substr(0, colon);
        // An absolute name's one trailing dot goes: a certificate names the
        // host without it, and so does the server name sent for TLS.
        if (url.m_Host.size() > 1 && url.m_Host.back() == '.') url.m_Host.pop_back();
        // IPv4 addresses pass as names; resolving them needs no lookup.
        if (!IsHostName(url.m_Host) || url.m_Host.back() == '.') return false;
    }
    return ParsePort(rest.substr(colon + 1), url.m_Port);
}

}  // namespace platform::remote
