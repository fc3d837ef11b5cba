// A transport from the plug-in, connected to one port, and the words for
// what went wrong when it could not be.
#pragma once

#include <memory>
#include <string>

#include "Errors.h"
#include "LineSettings.h"
#include "Plugin.h"
#include "ResDataObject.h"

// Exactly the transport's keys: type, port, baudrate, bytesize, parity, stopbits.
ResDataObject MakeConfig(const LineSettings& settings);

// Why Connect failed, in words, with its result and the platform's error code.
// `port`, when given, lets a remote port's cause name what it may also mean.
std::string DescribeConnectFailure(int result, platform::DWORD lastError, const std::string& port = "");

class Connection {
public:
    // Null with `error` set when the plug-in cannot be loaded, gives no
    // transport, or the port cannot be connected.
    static std::unique_ptr<Connection> Open(const std::string& pluginOption, const LineSettings& settings,
                                            std::string& error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SCF& Transport() { return *m_Transport; }

    // Connects the port once more, after it was lost; false with `error` set
    // while it cannot be.
    bool Reconnect(std::string& error);

private:
    Connection(std::unique_ptr<Plugin> plugin, SCF* transport, const LineSettings& settings);
    bool Connect(std::string& error);

    std::unique_ptr<Plugin> m_Plugin;
    SCF* m_Transport;
    const LineSettings m_Settings;
};
