// What may live here: the tool's connection to one port (the configuration,
// connecting and reconnecting) and the words for a failed connect.
#include "Connection.h"

#include "Os.h"
#include "PlatformConstants.h"
#include "RemotePort.h"
#include "SerialDevice.h"

using platform::DWORD;

ResDataObject MakeConfig(const LineSettings& settings) {
    ResDataObject config;
    config.Add("type", "COM")
        .Add("port", settings.m_Port.c_str())
        .Add("baudrate", settings.m_BaudRate)
        .Add("bytesize", settings.m_ByteSize)
        .Add("parity", settings.m_Parity)
        .Add("stopbits", settings.m_StopBits);
    return config;
}

namespace {

// The transport has one error for every malformed string, and one for a
// server without the COM-PORT-OPTION; the tool can say more.
std::string RemoteCause(DWORD lastError, const std::string& port) {
    if (lastError == ERROR_INVALID_NAME) {
        const std::string problem = ExplainRemotePort(port);
        if (!problem.empty()) return "malformed port: " + problem;
    } else if (lastError == ERROR_ACCESS_DENIED && port.rfind("rfc2217://", 0) == 0) {
        // A TLS server closes a clear-text client at once, which reads as a port held elsewhere.
        return std::string(OpenFailureCause(lastError)) + ", or the server expects TLS (rfc2217+tls://)";
    } else if (lastError == ERROR_NOT_SUPPORTED) {
        return "the server does not offer RFC 2217's COM-PORT-OPTION (a ser2net accepter needs "
               "telnet(rfc2217), not telnet alone)";
    }
    return OpenFailureCause(lastError);
}

// A local port refused: held by another program, or not this user's to open.
std::string LocalCause(DWORD lastError, const std::string& port) {
    if (lastError != ERROR_ACCESS_DENIED) return OpenFailureCause(lastError);
    const std::string denied = os::AccessProblem(port);
    return denied.empty() ? "the port is held by another program" : denied;
}

}  // namespace

std::string DescribeConnectFailure(int result, DWORD lastError, const std::string& port) {
    switch (result) {
        case SCF_ERR_OPEN:
            return (IsRemotePort(port) ? RemoteCause(lastError, port) : LocalCause(lastError, port)) +
                   " (Connect: " + DescribeResult(result) + ", " + DescribePlatformError(lastError) + ")";
        case SCF_ERR_PARAM:
            return "the transport rejected the configuration (Connect: " + DescribeResult(result) + ")";
        default: return "the transport failed to connect (Connect: " + DescribeResult(result) + ")";
    }
}

std::unique_ptr<Connection> Connection::Open(const std::string& pluginOption, const LineSettings& settings,
                                             std::string& error) {
    std::unique_ptr<Plugin> plugin = Plugin::Load(pluginOption, error);
    if (!plugin) return nullptr;
    SCF* transport = plugin->GetSCF(error);
    if (transport == nullptr) return nullptr;
    std::unique_ptr<Connection> connection(new Connection(std::move(plugin), transport, settings));
    if (!connection->Connect(error)) return nullptr;
    return connection;
}

Connection::Connection(std::unique_ptr<Plugin> plugin, SCF* transport, const LineSettings& settings)
    : m_Plugin(std::move(plugin)), m_Transport(transport), m_Settings(settings) {}

Connection::~Connection() {
    if (m_Transport->isConnected()) m_Transport->Disconnect();
    m_Plugin->ReleseSCF(m_Transport);
}

bool Connection::Connect(std::string& error) {
    ResDataObject config = MakeConfig(m_Settings);
    platform::SetLastError(ERROR_SUCCESS);
    const int result = m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    if (result == SCF_SUCCESS) return true;
    error = "cannot open " + m_Settings.m_Port + ": " +
            DescribeConnectFailure(result, platform::GetLastError(), m_Settings.m_Port);
    return false;
}

bool Connection::Reconnect(std::string& error) {
    m_Transport->Disconnect();
    return Connect(error);
}
