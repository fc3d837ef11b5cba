// A transport from the plug-in, connected to one port, and the words for
// what went wrong when it could not be.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Errors.h"
#include "LineOptions.h"
#include "Plugin.h"
#include "ResDataObject.h"

// The transport's keys: type, port, baudrate, bytesize, parity, stopbits, and
// flowcontrol, dtr and rts only where they were asked for.
ResDataObject MakeConfig(const LineSettings& settings);

// Why Connect failed, in words, with its result and the platform's error
// code. For a remote `port` the words name the part of the string that is
// wrong, or what the server lacks.
std::string DescribeConnectFailure(int result, platform::DWORD lastError, const std::string& port = {});

class Connection;

// What the line reports after set-up, as it follows "asked for 9600 8N1" in
// a message: " (the line reports 9600 8N1)" only where that differs from
// what was asked, then "; flow none, DTR on, RTS on". Without the plug-in's
// report, the line control asked for ("; flow RTS/CTS"), or nothing.
std::string DescribeReported(Connection& connection, const LineSettings& asked);

// "on", "off", "flow" (driven by the flow control), "toggle" (on while sending).
const char* OutputLineWord(unsigned long state);

// "CTS on, DSR off, RING off, DCD on".
std::string DescribeModemLines(unsigned long lines);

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

    // Connects the port once more, after it was lost or for new settings;
    // false with `error` set while it cannot be.
    bool Reconnect(std::string& error);
    // The settings the next Reconnect asks for.
    void SetLine(const LineSettings& settings) { m_Settings = settings; }

    // Line control on the connected port, through the plug-in's extension.
    // Each is false or empty with `error` set when the plug-in has none, no
    // port is held or the port refuses; none may overlap a Reconnect.
    bool HasLineControl() const { return m_Plugin->Control() != nullptr; }
    bool SendBreak(unsigned long milliseconds, std::string& error);
    bool SetDtr(bool on, std::string& error);
    bool SetRts(bool on, std::string& error);
    std::optional<unsigned long> ModemLines(std::string& error);  // SERIALSCF_MODEM_* bits
    std::optional<SerialSCFLineState> LineState(std::string& error);

private:
    Connection(std::unique_ptr<Plugin> plugin, SCF* transport, const LineSettings& settings);
    bool Connect(std::string& error);
    // The extension, with `error` set when the plug-in has none.
    const LineControl* Control(std::string& error) const;
    bool Controlled(const char* what, int result, std::string& error) const;

    std::unique_ptr<Plugin> m_Plugin;
    SCF* m_Transport;
    LineSettings m_Settings;
};
