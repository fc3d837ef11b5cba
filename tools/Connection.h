// A transport from the plug-in, connected to one port, and the words for
// what went wrong when it could not be.
#pragma once

#include <memory>
#include <string>

#include "LineSettings.h"
#include "PlatformTypes.h"
#include "Plugin.h"
#include "ResDataObject.h"

// Exactly the transport's keys: type, port, baudrate, bytesize, parity, stopbits.
ResDataObject MakeConfig(const LineSettings& settings);

// "-97 SCF_ERR_OPEN".
std::string DescribeResult(int result);

// Why Connect failed, in words, with its result and the platform's error code.
std::string DescribeConnectFailure(int result, platform::DWORD lastError);

class Connection {
public:
    // Null with `error` set when the plug-in cannot be loaded or the port
    // cannot be connected.
    static std::unique_ptr<Connection> Open(const std::string& pluginOption, const LineSettings& settings,
                                            std::string& error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SCF& Transport() { return *m_Transport; }

private:
    explicit Connection(std::unique_ptr<Plugin> plugin);

    std::unique_ptr<Plugin> m_Plugin;
    SCF* m_Transport;
};
