// An outside host linked against the installed package. Without arguments it
// only makes and releases a transport; given a port whose far end echoes, it
// walks the typical road: connect, send, receive the echo, a break through
// the line-control extension, disconnect.
#include <SerialSCF.h>
#include <SerialSCFLineControl.h>
#include <SerialSCFVersion.h>

#include <cstdio>
#include <string>

namespace {

// Hands the condition back unchanged, so a caller can print a step's result and fold it into its
// own verdict in one expression.
bool Check(bool holds, const char* what) {
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    return holds;
}

// Gathers the echo over several calls, since one may return only part of it: for 21 bytes arriving
// as 8 and then 13, the loop runs twice. A count of zero or below ends it early, so the caller
// gets a short string and its comparison fails.
std::string ReceiveEcho(SCF* transport, std::size_t length) {
    std::string got;
    char buffer[256];
    while (got.size() < length) {
        const int count = transport->ReceivePacket(buffer, sizeof buffer, 2000);
        if (count <= 0) break;
        got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
}

// Only a failed Connect returns early; a later failure is remembered in `passed` and the walk goes
// on, so Disconnect is still reached.
bool Road(SCF* transport, const char* port) {
    ResDataObject config;
    config.Add("type", "COM")
        .Add("port", port)
        .Add("baudrate", 9600)
        .Add("bytesize", 8)
        .Add("parity", 0)
        .Add("stopbits", 0);
    if (!Check(transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0) == SCF_SUCCESS, "Connect"))
        return false;
    const std::string message = "hello, installed line";
    const unsigned long length = static_cast<unsigned long>(message.size());
    bool passed = Check(transport->SendPacket(message.data(), length, 1000) == static_cast<int>(length),
                        "SendPacket sends every byte");
    // Check stands left of `&&` here and below: with `passed` first, an earlier failure would
    // short-circuit the step away, call and report included.
    passed =
        Check(ReceiveEcho(transport, message.size()) == message, "ReceivePacket gets the echo") && passed;
    SerialSCFLineState state{};
    state.m_Size = sizeof state;
    // The baud rate is compared only once the call has succeeded.
    passed = Check(SerialSCFGetLineState(transport, &state) == SCF_SUCCESS && state.m_BaudRate == 9600,
                   "the line reports 9600") &&
             passed;
    passed = Check(SerialSCFSendBreak(transport, 10) == SCF_SUCCESS, "a break") && passed;
    transport->Disconnect();
    return Check(!transport->isConnected(), "Disconnect") && passed;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("SerialSCF %s, line control %lu\n", SERIALSCF_VERSION, SerialSCFLineControlVersion());
    SCF* transport = GetSCF();
    bool passed = true;
    // Without a port `passed` stays true, so the run exits with 0.
    if (argc > 1) {
        passed = Road(transport, argv[1]);
    } else {
        transport->Disconnect();
    }
    // The transport is queried before its release, as the pointer must not be used afterwards.
    std::printf("type %s, connected %d\n", transport->GetConnectionType(), transport->isConnected() ? 1 : 0);
    ReleseSCF(transport);
    if (argc > 1) std::printf("%s\n", passed ? "road: every step passed" : "road: a step failed");
    return passed ? 0 : 1;
}
