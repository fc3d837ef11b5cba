// What the Windows host's scenarios share: the driver's protocol (a line
// "peer REQUEST" on standard output, answered on standard input with
// "done [VALUE]" or "error WHY"), checks that print what passed, and the
// plug-in loaded by name as hosts load it.
#pragma once

// A host includes <windows.h> itself, as hosts do: the plug-in's headers are
// not asked for it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "SCF.h"

namespace scfhost {

using Clock = std::chrono::steady_clock;
using GetSCFFunction = SCF* (*)();
using ReleseSCFFunction = void (*)(SCF*);

struct Plugin {
    GetSCFFunction m_Create = nullptr;
    ReleseSCFFunction m_Release = nullptr;
};

[[noreturn]] inline void Fail(const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(1);
}

inline void Check(bool holds, const std::string& what) {
    if (!holds) Fail(what);
    std::printf("ok: %s\n", what.c_str());
    std::fflush(stdout);
}

inline void Expect(int result, int wanted, const std::string& what) {
    if (result != wanted) {
        Fail(what + ": " + std::to_string(result) + " (" + GetResultName(result) + "), wanted " +
             std::to_string(wanted) + " (" + GetResultName(wanted) + ")");
    }
    Check(true, what + " gives " + GetResultName(result) + " (" + std::to_string(result) + ")");
}

// The driver's answer to `request`: what follows its "done".
inline std::string Peer(const std::string& request) {
    std::printf("peer %s\n", request.c_str());
    std::fflush(stdout);
    char answer[512] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) Fail("the driver went away at: " + request);
    if (std::strncmp(answer, "done", 4) != 0) Fail("peer " + request + ": " + answer);
    std::string value(answer + 4);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value.empty() ? value : value.substr(1);
}

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Bytes a terminal would act on (NUL, LF, CR, DEL, 0xFF) must cross as data.
inline std::string Pattern(std::size_t length, unsigned seed) {
    static const char kAwkward[] = {'\0', '\n', '\r', '\x7f', '\xff'};
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes += i % 4 == 0 ? kAwkward[(i / 4 + seed) % sizeof kAwkward]
                            : static_cast<char>('A' + (i * 7 + seed) % 26);
    }
    return bytes;
}

template <typename Function>
inline Function Entry(HMODULE module, const char* name) {
    // FARPROC's type is a placeholder: the address passes through the generic
    // function pointer type, which -Wcast-function-type accepts.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

inline Plugin Load() {
    HMODULE module = ::LoadLibraryA("SerialSCF.dll");
    if (module == nullptr) Fail("LoadLibraryA(SerialSCF.dll): error " + std::to_string(::GetLastError()));
    Plugin plugin;
    plugin.m_Create = Entry<GetSCFFunction>(module, "GetSCF");
    plugin.m_Release = Entry<ReleseSCFFunction>(module, "ReleseSCF");
    Check(plugin.m_Create != nullptr && plugin.m_Release != nullptr,
          "SerialSCF.dll exports GetSCF and ReleseSCF");
    return plugin;
}

inline ResDataObject ComConfig(const char* port, int baud = 9600) {
    ResDataObject config;
    config.Add("type", "COM")
        .Add("port", port)
        .Add("baudrate", baud)
        .Add("bytesize", 8)
        .Add("parity", 0)
        .Add("stopbits", 0);
    return config;
}

inline int Connect(SCF* serial, const char* port, int baud = 9600) {
    ResDataObject config = ComConfig(port, baud);
    return serial->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The protected ReadData of a transport the plug-in made, reached as the
// framework base reaches it: through the virtual table.
class ReadDataCaller : public SCF {
public:
    static int Call(SCF* transport, char* buffer, unsigned long length, unsigned long timeout) {
        int (SCF::*read)(char*, unsigned long, unsigned long) = &ReadDataCaller::ReadData;
        return (transport->*read)(buffer, length, timeout);
    }
};

constexpr std::size_t kTrickleBytes = 4000;

constexpr auto kTrickleLimit = std::chrono::seconds(30);
constexpr auto kQuietAfterTrickle = std::chrono::seconds(2);

// What came of `sent`: how many bytes arrived, and how many were lost when
// the rest came once each and in order.
inline std::string TrickleReport(const std::string& sent, const std::string& received) {
    std::size_t matched = 0;
    for (char byte : sent) {
        if (matched < received.size() && received[matched] == byte) ++matched;
    }
    const std::string arrived =
        std::to_string(received.size()) + " of " + std::to_string(sent.size()) + " bytes received";
    if (matched != received.size()) return arrived + ", some doubled or out of order";
    return arrived + ", " + std::to_string(sent.size() - received.size()) + " lost";
}

// Has the peer trickle `sent` while `readSome` collects it; reading ends once
// every byte came, or a little after the peer's last byte, within 30 s.
inline std::string Trickled(const std::string& sent,
                            const std::function<int(char*, unsigned long)>& readSome) {
    std::atomic<bool> peerDone{false};
    std::string received;
    std::thread reader([&] {
        const Clock::time_point limit = Clock::now() + kTrickleLimit;
        Clock::time_point end = limit;
        char buffer[64];
        while (received.size() < sent.size() && Clock::now() < end) {
            if (peerDone && end == limit) end = std::min(limit, Clock::now() + kQuietAfterTrickle);
            const int got = readSome(buffer, sizeof buffer);
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
            if (got <= 0 && got != SCF_ERR_NODATA) break;
        }
    });
    Peer("trickle " + Hex(sent));
    peerDone = true;
    reader.join();
    return received;
}

}  // namespace scfhost
