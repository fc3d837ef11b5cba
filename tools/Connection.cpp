// What may live here: the tool's connection to one port (the configuration,
// connecting and reconnecting) and the words for a failed connect.
#include "Connection.h"

#include <algorithm>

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

// Whether the port string's options name a `ca` file.
bool NamesCa(const std::string& port) {
    const std::size_t query = port.find('?');
    if (query == std::string::npos) return false;
    for (std::size_t start = query + 1; start <= port.size();) {
        const std::size_t end = std::min(port.find('&', start), port.size());
        if (port.compare(start, 3, "ca=") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The transport has one error for every malformed string, and one for a
// server without the COM-PORT-OPTION; the tool can say more.
std::string RemoteCause(DWORD lastError, const std::string& port) {
    if (lastError == ERROR_INVALID_NAME) {
        const std::string problem = ExplainRemotePort(port);
        if (!problem.empty()) return "malformed port: " + problem;
    } else if (lastError == ERROR_ACCESS_DENIED && port.rfind("rfc2217://", 0) == 0) {
        // A TLS server closes a clear-text client at once, which reads as a port held elsewhere.
        return std::string(OpenFailureCause(lastError)) + ", or the server expects TLS (rfc2217+tls://)";
    } else if (lastError == SEC_E_UNTRUSTED_ROOT && !NamesCa(port)) {
        return "the server's certificate is not trusted by the system's certificates (give its CA "
               "with ca=FILE), or weaker than the policy (an MD5 or SHA-1 signature, an RSA key under "
               "2048 bits, an EC key under 256)";
    } else if (lastError == ERROR_NOT_SUPPORTED) {
        return "the server does not offer RFC 2217's COM-PORT-OPTION (a ser2net accepter needs "
               "telnet(rfc2217), not telnet alone)";
    }
    return OpenFailureCause(lastError);
}

}  // namespace

std::string DescribeConnectFailure(int result, DWORD lastError, const std::string& port) {
    switch (result) {
        case SCF_ERR_OPEN:
            return (IsRemotePort(port) ? RemoteCause(lastError, port)
                                       : std::string(OpenFailureCause(lastError))) +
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
