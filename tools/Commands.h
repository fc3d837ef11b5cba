// The commands of serialscf. Each returns the program's exit status.
#pragma once

#include <optional>
#include <string>

#include "ByteMap.h"
#include "LineSettings.h"

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct DemoOptions {
    std::string plugin;
    std::string port;  // empty: a virtual null-modem with an echo peer
};

struct OpenOptions {
    std::string plugin;
    bool hex = false;
    unsigned long lingerMs = 300;                    // of quiet after end of input before the end
    bool timestamp = false;                          // each line shown led by the time it began
    std::string logPath;                             // empty: what arrives is logged nowhere
    bool echo = false;                               // what is sent is shown too
    ByteMap inputMap;                                // applied to what arrives before it is shown
    ByteMap outputMap;                               // applied to what is sent
    bool reconnect = false;                          // a lost device is waited for, not the end
    std::optional<unsigned long> reconnectTimeoutS;  // empty: waited for ever
};

struct SendOptions {
    std::string plugin;
    std::string file;  // empty: standard input
};

int RunDemo(const DemoOptions& options);
int RunOpen(const LineSettings& line, const OpenOptions& options);
int RunSend(const LineSettings& line, const SendOptions& options);
int RunList();
