// The commands of serialscf. Each returns the program's exit status.
#pragma once

#include <optional>
#include <string>

#include "ByteMap.h"
#include "LineOptions.h"

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct DemoOptions {
    std::string m_Plugin;
    std::string m_Port;  // empty: a virtual null-modem with an echo peer
};

struct OpenOptions {
    std::string m_Plugin;
    bool m_Hex = false;
    unsigned long m_LingerMs = 300;             // of quiet after end of input before the end
    bool m_Timestamp = false;                   // each line shown led by the time it began
    std::string m_LogPath;                      // empty: what arrives is logged nowhere
    bool m_Echo = false;                        // what is sent is shown too
    ByteMap m_InputMap;                         // applied to what arrives before it is shown
    ByteMap m_OutputMap;                        // applied to what is sent
    ByteMap m_EchoMap;                          // applied to the echo of what is typed
    bool m_Reconnect = false;                   // a lost device is waited for, not the end
    std::optional<double> m_ReconnectTimeoutS;  // empty: waited for ever
};

struct SendOptions {
    std::string m_Plugin;
    std::string m_File;             // empty: standard input
    unsigned long long m_Skip = 0;  // bytes of the input not sent
};

int RunDemo(const DemoOptions& options);
int RunOpen(const LineSettings& line, const OpenOptions& options);
int RunSend(const LineSettings& line, const SendOptions& options);
int RunList();
