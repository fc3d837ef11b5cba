#include "Connection.h"

#include "SerialDevice.h"

using namespace platform;

namespace {

const char* PlatformErrorName(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
        case ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
        case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
        case ERROR_SHARING_VIOLATION: return "ERROR_SHARING_VIOLATION";
        case ERROR_NOT_SUPPORTED: return "ERROR_NOT_SUPPORTED";
        case ERROR_INVALID_FUNCTION: return "ERROR_INVALID_FUNCTION";
        case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
        case ERROR_BROKEN_PIPE: return "ERROR_BROKEN_PIPE";
        case ERROR_FILENAME_EXCED_RANGE: return "ERROR_FILENAME_EXCED_RANGE";
        case ERROR_TOO_MANY_OPEN_FILES: return "ERROR_TOO_MANY_OPEN_FILES";
        case ERROR_GEN_FAILURE: return "ERROR_GEN_FAILURE";
        case ERROR_INVALID_NAME: return "ERROR_INVALID_NAME";
        case ERROR_BAD_NETPATH: return "ERROR_BAD_NETPATH";
        case ERROR_CONNECTION_REFUSED: return "ERROR_CONNECTION_REFUSED";
        case ERROR_SEM_TIMEOUT: return "ERROR_SEM_TIMEOUT";
        default: return nullptr;
    }
}

const char* OpenFailureCause(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "no such port";
        case ERROR_ACCESS_DENIED: return "the port is held by another program, or access to it is denied";
        case ERROR_SHARING_VIOLATION:
            return "the port is in use (held elsewhere, or this program's own terminal)";
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return "not a serial device";
        case ERROR_BROKEN_PIPE: return "the device went away while it was being set up";
        case ERROR_FILENAME_EXCED_RANGE: return "the port name is too long";
        // Remote ports (rfc2217://HOST:PORT).
        case ERROR_INVALID_NAME: return "malformed port (rfc2217://HOST:PORT[?timeout=SECONDS])";
        case ERROR_BAD_NETPATH: return "the server's host name is not known";
        case ERROR_CONNECTION_REFUSED: return "the server refused the connection";
        case ERROR_SEM_TIMEOUT: return "the server did not answer in time";
        default: return "the port could not be opened or set up";
    }
}

std::string DescribePlatformError(DWORD error) {
    const char* name = PlatformErrorName(error);
    return "platform error " + std::to_string(error) + (name != nullptr ? std::string(" ") + name : "");
}

}  // namespace

ResDataObject MakeConfig(const LineSettings& settings) {
    ResDataObject config;
    config.Add("type", "COM")
        .Add("port", settings.port.c_str())
        .Add("baudrate", settings.baudRate)
        .Add("bytesize", settings.byteSize)
        .Add("parity", settings.parity)
        .Add("stopbits", settings.stopBits);
    return config;
}

std::string DescribeResult(int result) { return std::to_string(result) + " " + GetResultName(result); }

std::string DescribeConnectFailure(int result, DWORD lastError) {
    switch (result) {
        case SCF_ERR_OPEN:
            return std::string(OpenFailureCause(lastError)) + " (Connect: " + DescribeResult(result) + ", " +
                   DescribePlatformError(lastError) + ")";
        case SCF_ERR_PARAM:
            return "the transport rejected the configuration (Connect: " + DescribeResult(result) + ")";
        default: return "the transport failed to connect (Connect: " + DescribeResult(result) + ")";
    }
}

std::unique_ptr<Connection> Connection::Open(const std::string& pluginOption, const LineSettings& settings,
                                             std::string& error) {
    std::unique_ptr<Plugin> plugin = Plugin::Load(pluginOption, error);
    if (!plugin) return nullptr;
    std::unique_ptr<Connection> connection(new Connection(std::move(plugin)));
    ResDataObject config = MakeConfig(settings);
    platform::SetLastError(ERROR_SUCCESS);
    const int result = connection->m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    if (result == SCF_SUCCESS) return connection;
    error = "cannot open " + settings.port + ": " + DescribeConnectFailure(result, platform::GetLastError());
    return nullptr;
}

Connection::Connection(std::unique_ptr<Plugin> plugin)
    : m_Plugin(std::move(plugin)), m_Transport(m_Plugin->GetSCF()) {}

Connection::~Connection() {
    if (m_Transport->isConnected()) m_Transport->Disconnect();
    m_Plugin->ReleseSCF(m_Transport);
}
