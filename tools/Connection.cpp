// What may live here: the tool's connection to one port (the configuration,
// connecting and reconnecting) and the words for a failed connect.
#include "Connection.h"

#include <algorithm>

#include "Os.h"
#include "PlatformConstants.h"
#include "RemotePort.h"
#include "SerialDevice.h"

using platform::DWORD;

namespace {

// The transport's words for the flow control, by Flow.
const char* FlowKey(Flow flow) {
    switch (flow) {
        case Flow::Unset: break;
        case Flow::None: return "none";
        case Flow::RtsCts: return "rtscts";
        case Flow::DsrDtr: return "dsrdtr";
        case Flow::XonXoff: return "xonxoff";
    }
    // Only Flow::Unset gets here, and MakeConfig tests for it first, so the empty string never
    // becomes a configuration value. The switch has no default, so a compiler that checks enum
    // switches can point out a new Flow value.
    return "";
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

ResDataObject MakeConfig(const LineSettings& settings) {
    ResDataObject config;
    // Parity and stop bits travel as codes, not as words: a line checked as 9600 8N1 is added as
    // baudrate 9600, bytesize 8, parity 0 and stopbits 0.
    config.Add("type", "COM")
        .Add("port", settings.m_Port.c_str())
        .Add("baudrate", settings.m_BaudRate)
        .Add("bytesize", settings.m_ByteSize)
        .Add("parity", settings.m_Parity)
        .Add("stopbits", settings.m_StopBits);
    if (settings.m_Flow != Flow::Unset) config.Add("flowcontrol", FlowKey(settings.m_Flow));
    // The test is whether the option was given, not which way it points: a DTR asked to be off is
    // still added, as "off".
    if (settings.m_Dtr) config.Add("dtr", OnOff(*settings.m_Dtr));
    if (settings.m_Rts) config.Add("rts", OnOff(*settings.m_Rts));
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
        // An empty explanation leaves the whole chain, and the table's general words for a
        // malformed port are used at the end.
        const std::string problem = ExplainRemotePort(port);
        if (!problem.empty()) return "malformed port: " + problem;
    } else if (lastError == ERROR_ACCESS_DENIED && port.rfind("rfc2217://", 0) == 0) {
        // A TLS server closes a clear-text client at once, which reads as a port held elsewhere.
        return std::string(OpenFailureCause(lastError)) + ", or the server expects TLS (rfc2217+tls://)";
    } else if (lastError == SEC_E_UNTRUSTED_ROOT && !NamesCa(port)) {
        // Reached only without a ca option. With one, the table's own words apply, which speak of
        // the ca given.
        return "the server's certificate is not trusted by the system's certificates (give its CA "
               "with ca=FILE), or weaker than the policy (an MD5 or SHA-1 signature, an RSA key under "
               "2048 bits, an EC key under 256)";
    } else if (lastError == ERROR_NOT_SUPPORTED) {
        // The table calls this code "not a serial device", which fits a local path but not a
        // server, so it is replaced here.
        return "the server does not offer RFC 2217's COM-PORT-OPTION (a ser2net accepter needs "
               "telnet(rfc2217), not telnet alone)";
    }
    return OpenFailureCause(lastError);
}

// A local port refused: held by another program, or not this user's to open.
std::string LocalCause(DWORD lastError, const std::string& port) {
    // Access denied is the one code with two local causes worth telling apart; every other code
    // keeps the table's words.
    if (lastError != ERROR_ACCESS_DENIED) return OpenFailureCause(lastError);
    const std::string denied = os::AccessProblem(port);
    return denied.empty() ? "the port is held by another program" : denied;
}

}  // namespace

std::string DescribeConnectFailure(int result, DWORD lastError, const std::string& port) {
    // Only SCF_ERR_OPEN has the platform's error looked up and quoted; the other results name just
    // themselves. Error 2 on a local port gives "no such port (Connect: -97 SCF_ERR_OPEN, platform
    // error 2 ERROR_FILE_NOT_FOUND)".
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
    // The constructor is private, so std::make_unique cannot reach it. From here on the object's
    // destructor gives the transport back, also when the Connect below fails.
    std::unique_ptr<Connection> connection(new Connection(std::move(plugin), transport, settings));
    if (!connection->Connect(error)) return nullptr;
    return connection;
}

Connection::Connection(std::unique_ptr<Plugin> plugin, SCF* transport, const LineSettings& settings)
    : m_Plugin(std::move(plugin)), m_Transport(transport), m_Settings(settings) {}

// The transport must go back while the plug-in is still there. The body runs before the members
// are destroyed, so m_Plugin is alive for both calls, and the disconnect comes before the release.
Connection::~Connection() {
    if (m_Transport->isConnected()) m_Transport->Disconnect();
    m_Plugin->ReleseSCF(m_Transport);
}

bool Connection::Connect(std::string& error) {
    // Built afresh on each attempt, which is how settings stored by SetLine take effect at the
    // next Reconnect.
    ResDataObject config = MakeConfig(m_Settings);
    // Cleared so that a failure which sets no error of its own is not reported with one left from
    // an earlier call.
    platform::SetLastError(ERROR_SUCCESS);
    const int result = m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    if (result == SCF_SUCCESS) return true;
    // Read before the message is built, since the calls that build it could change the last error.
    const DWORD lastError = platform::GetLastError();
    error = "cannot open " + m_Settings.m_Port + ": " +
            DescribeConnectFailure(result, lastError, m_Settings.m_Port);
    // The same error names a port that is no serial device and one without
    // the line asked for (a pseudo-terminal has no DTR or RTS).
    const bool controlAsked = m_Settings.m_Flow != Flow::Unset || m_Settings.m_Dtr || m_Settings.m_Rts;
    const std::string device = OpenFailureCause(ERROR_NOT_SUPPORTED);
    // Remote ports are left out because RemoteCause already explains this code as a missing
    // COM-PORT-OPTION.
    if (lastError == ERROR_NOT_SUPPORTED && controlAsked && !IsRemotePort(m_Settings.m_Port)) {
        error.replace(error.find(device), device.size(),
                      device + ", or it lacks the line control asked for (--flow, --dtr, --rts)");
    }
    return false;
}

// The old connection is dropped first, even if the new attempt then fails. The transport itself is
// kept, so a caller can try again on the same object.
bool Connection::Reconnect(std::string& error) {
    m_Transport->Disconnect();
    return Connect(error);
}

// True for SCF_SUCCESS; else `error` says why `what` failed.
bool Connection::Controlled(const char* what, int result, std::string& error) const {
    if (result == SCF_SUCCESS) return true;
    // Only this result comes with a platform error worth quoting. It belongs to the call just
    // made, because Control cleared the last error before it.
    if (result == SERIALSCF_ERR_LINE) {
        error = std::string(what) + ": the port refused it (" +
                DescribePlatformError(platform::GetLastError()) + ")";
    } else if (result == SCF_ERR_NOTCONNECTED) {
        error = std::string(what) + ": not connected";
    } else {
        error = std::string(what) + " failed (" + DescribeResult(result) + ")";
    }
    return false;
}

const LineControl* Connection::Control(std::string& error) const {
    const LineControl* control = m_Plugin->Control();
    if (control == nullptr)
        error = "the plug-in has no line control (it exports no SerialSCFLineControlVersion)";
    // Cleared right before the caller's line control call, so that Controlled reads what that call
    // left and nothing older.
    platform::SetLastError(ERROR_SUCCESS);
    return control;
}

bool Connection::SendBreak(unsigned long milliseconds, std::string& error) {
    const LineControl* control = Control(error);
    // Without the extension the && stops here and `error` keeps the message from Control.
    // Otherwise the plug-in's call runs first, as an argument, and Controlled judges its result.
    // The other line control methods follow the same pattern.
    return control != nullptr && Controlled("break", control->m_SendBreak(m_Transport, milliseconds), error);
}

bool Connection::SetDtr(bool on, std::string& error) {
    const LineControl* control = Control(error);
    return control != nullptr &&
           Controlled(on ? "DTR on" : "DTR off", control->m_SetDtr(m_Transport, on ? 1 : 0), error);
}

bool Connection::SetRts(bool on, std::string& error) {
    const LineControl* control = Control(error);
    return control != nullptr &&
           Controlled(on ? "RTS on" : "RTS off", control->m_SetRts(m_Transport, on ? 1 : 0), error);
}

std::optional<unsigned long> Connection::ModemLines(std::string& error) {
    const LineControl* control = Control(error);
    unsigned long lines = 0;
    if (control == nullptr ||
        !Controlled("modem lines", control->m_GetModemLines(m_Transport, &lines), error))
        return std::nullopt;
    // Zero is a valid answer, with every line off; only an empty optional means failure.
    return lines;
}

std::optional<SerialSCFLineState> Connection::LineState(std::string& error) {
    const LineControl* control = Control(error);
    SerialSCFLineState state{};
    // Set before the call, since the braces above leave it zero along with the other fields.
    state.m_Size = sizeof state;
    if (control == nullptr || !Controlled("line state", control->m_GetLineState(m_Transport, &state), error))
        return std::nullopt;
    return state;
}

namespace {

const char* ReportedFlowName(unsigned long flow) {
    switch (flow) {
        case SERIALSCF_FLOW_NONE: return FlowName(Flow::None);
        case SERIALSCF_FLOW_RTS_CTS: return FlowName(Flow::RtsCts);
        case SERIALSCF_FLOW_DSR_DTR: return FlowName(Flow::DsrDtr);
        case SERIALSCF_FLOW_XON_XOFF: return FlowName(Flow::XonXoff);
        default: return "mixed (not one that --flow names)";
    }
}

// Indexed by the reported flow code in DescribeReported, so the order here has to follow the
// SERIALSCF_FLOW_* values.
const Flow kReportedFlows[] = {Flow::None, Flow::RtsCts, Flow::DsrDtr, Flow::XonXoff};

// "9600 8N1", or the fields one by one where they are no line the tool can describe.
std::string DescribeReportedLine(const SerialSCFLineState& state) {
    LineSettings line;
    line.m_BaudRate = state.m_BaudRate;
    line.m_ByteSize = state.m_ByteSize;
    line.m_Parity = state.m_Parity;
    line.m_StopBits = state.m_StopBits;
    // DescribeLine uses both codes as table indexes without checking them: five parity letters,
    // three stop bit words. A reported parity of 7 takes the other path, as "9600, 8 data bits,
    // parity code 7, stop bits code 0".
    if (state.m_Parity <= 4 && state.m_StopBits <= 2) return DescribeLine(line);
    return std::to_string(state.m_BaudRate) + ", " + std::to_string(state.m_ByteSize) +
           " data bits, parity code " + std::to_string(state.m_Parity) + ", stop bits code " +
           std::to_string(state.m_StopBits);
}

}  // namespace

const char* OutputLineWord(unsigned long state) {
    switch (state) {
        case SERIALSCF_LINE_OFF: return "off";
        case SERIALSCF_LINE_ON: return "on";
        case SERIALSCF_LINE_HANDSHAKE: return "flow";
        case SERIALSCF_LINE_TOGGLE: return "toggle";
        default: return "unknown";
    }
}

std::string DescribeModemLines(unsigned long lines) {
    const auto word = [lines](unsigned long bit) { return (lines & bit) != 0 ? " on" : " off"; };
    // The bit named RLSD is the one shown as DCD.
    return std::string("CTS") + word(SERIALSCF_MODEM_CTS) + ", DSR" + word(SERIALSCF_MODEM_DSR) + ", RING" +
           word(SERIALSCF_MODEM_RING) + ", DCD" + word(SERIALSCF_MODEM_RLSD);
}

std::string DescribeReported(Connection& connection, const LineSettings& asked) {
    std::string error;
    const std::optional<SerialSCFLineState> state = connection.LineState(error);
    if (!state) {
        // The reason for the missing report is dropped; the message falls back to what was asked
        // for.
        const std::string control = DescribeControl(asked);
        return control.empty() ? std::string() : "; " + control;
    }
    const std::string line = DescribeReportedLine(*state);
    // The two lines are compared as text, so codes that DescribeReportedLine has to spell out
    // always count as a difference.
    std::string text = line == DescribeLine(asked) ? std::string() : " (the line reports " + line + ")";
    text += std::string("; flow ") + ReportedFlowName(state->m_FlowControl);
    const bool named = state->m_FlowControl < std::size(kReportedFlows);
    // `named` is tested first and keeps an unknown code from indexing past the table. With RTS/CTS
    // asked and none reported, the text reads "; flow none (asked for RTS/CTS)"; a flow left unset
    // is never compared.
    if (asked.m_Flow != Flow::Unset && (!named || kReportedFlows[state->m_FlowControl] != asked.m_Flow))
        text += std::string(" (asked for ") + FlowName(asked.m_Flow) + ")";
    return text + ", DTR " + OutputLineWord(state->m_Dtr) + ", RTS " + OutputLineWord(state->m_Rts);
}
