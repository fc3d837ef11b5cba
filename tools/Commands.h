// The commands of serialscf. Each returns the program's exit status.
#pragma once

#include <string>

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
    unsigned long lingerMs = 300;  // of quiet after end of input before the end
};

struct SendOptions {
    std::string plugin;
    std::string file;  // empty: standard input
};

int RunDemo(const DemoOptions& options);
int RunOpen(const LineSettings& line, const OpenOptions& options);
int RunSend(const LineSettings& line, const SendOptions& options);
int RunList();
