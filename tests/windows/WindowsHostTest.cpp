// A Windows host of the plug-in, end to end, driven from the Linux side of
// Wine: over a COM port whose far end is host_e2e.py, and over remote ports
// whose servers remote_peer runs (RemoteHost.cpp). It loads SerialSCF.dll as
// hosts do, by LoadLibraryA and GetProcAddress, and links only the
// framework. The driver reads its standard output: a line "peer REQUEST" asks
// the driver to act on or check the line, and the driver answers on standard
// input with "done [VALUE]" or "error WHY".
//
//   WindowsHostTest road PORT          the whole road on PORT
//   WindowsHostTest trickle PORT       single bytes at random gaps, read as hosts read
//   WindowsHostTest slow PORT          many packets to a far end that reads slowly: every byte arrives
//   WindowsHostTest open PORT          connects once; exits with Connect's result
//   WindowsHostTest flow PORT          each flow control key, checked at the far end
//   WindowsHostTest stop PORT          stops the base's thread reading a silent line, each way
//   WindowsHostTest remote SCENARIO    a remote port's scenario (RemoteHost.cpp)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HostSupport.h"
#include "RemoteHost.h"

namespace {

using scfhost::Check;
using scfhost::Clock;
using scfhost::Connect;
using scfhost::Expect;
using scfhost::Fail;
using scfhost::Hex;
using scfhost::kTrickleBytes;
using scfhost::Load;
using scfhost::MillisecondsSince;
using scfhost::Pattern;
using scfhost::Peer;
using scfhost::Plugin;
using scfhost::ReadDataCaller;
using scfhost::Trickled;
using scfhost::TrickleReport;

// Runs this program as a second host ("open PORT") and returns its Connect result.
int ConnectInAnotherProcess(const char* port) {
    char self[MAX_PATH] = {};
    if (::GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) Fail("GetModuleFileNameA");
    std::string command = std::string("\"") + self + "\" open " + port;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        Fail("CreateProcessA(" + command + "): error " + std::to_string(::GetLastError()));
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

void SendAndExpect(SCF* serial, const std::string& bytes, const std::string& what) {
    Expect(serial->SendPacket(bytes.data(), static_cast<unsigned long>(bytes.size()), 1000),
           static_cast<int>(bytes.size()), what);
    Peer("expect " + Hex(bytes));
}

void QueueAndReceive(SCF* serial, const std::string& bytes, const std::string& what) {
    Peer("send " + Hex(bytes));
    char buffer[1024] = {};
    const Clock::time_point start = Clock::now();
    const int got = serial->ReceivePacket(buffer, sizeof buffer, 3000);
    const long long waited = MillisecondsSince(start);
    Expect(got, static_cast<int>(bytes.size()), what);
    Check(std::string(buffer, bytes.size()) == bytes, what + ": the bytes are the peer's");
    Check(waited < 1500, what + ": handed over at once (" + std::to_string(waited) + " ms)");
}

int Road(const char* port) {
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Check(serial != nullptr, "GetSCF gives a transport");
    Expect(Connect(serial, port), SCF_SUCCESS, std::string("Connect to ") + port + " at 9600 8N1");
    Check(serial->isConnected(), "the transport is connected");
    Peer("speed 9600");

    SCFPacket packet(Pattern(12, 0).data(), 12);
    Expect(serial->SendPacket(&packet, 1000), 12, "SendPacket of a 12-byte packet");
    Peer("expect " + Hex(Pattern(12, 0)));
    QueueAndReceive(serial, Pattern(64, 1), "ReceivePacket of 64 bytes the peer queued");

    char buffer[64] = {};
    const Clock::time_point start = Clock::now();
    Expect(serial->ReceivePacket(buffer, sizeof buffer, 100), SCF_ERR_NODATA, "a 100 ms read of nothing");
    const long long waited = MillisecondsSince(start);
    Check(waited >= 90, "the read of nothing waited its 100 ms (" + std::to_string(waited) + " ms)");

    // The port is held: no second holder, by either spelling, in this process or another.
    const std::string devicePath = std::string("\\\\.\\") + port;
    for (const std::string& name : {std::string(port), devicePath}) {
        SCF* second = plugin.m_Create();
        Expect(Connect(second, name.c_str()), SCF_ERR_OPEN, "a second Connect in this process to " + name);
        Check(!second->isConnected(), "the second transport holds nothing");
        plugin.m_Release(second);
    }
    Expect(ConnectInAnotherProcess(port), SCF_ERR_OPEN, "a Connect from a second host process");
    SendAndExpect(serial, Pattern(5, 2), "the first holder still sends");
    QueueAndReceive(serial, Pattern(7, 3), "the first holder still receives");

    plugin.m_Release(serial);
    Expect(ConnectInAnotherProcess(port), SCF_SUCCESS,
           "after ReleseSCF, a Connect from a second host process");
    serial = plugin.m_Create();
    Expect(Connect(serial, port), SCF_SUCCESS, "after ReleseSCF, a Connect in this process");
    SendAndExpect(serial, Pattern(3, 4), "the new holder sends");

    Peer("hang-up");
    Expect(serial->ReceivePacket(buffer, sizeof buffer, 2000), SCF_ERR_NOTCONNECTED,
           "a read after the peer hung up");
    plugin.m_Release(serial);

    // A port whose device was lost is free once released, for the next line.
    Peer("renew");
    serial = plugin.m_Create();
    Expect(Connect(serial, port), SCF_SUCCESS, "after a lost device and ReleseSCF, a Connect to a new line");
    SendAndExpect(serial, Pattern(4, 5), "the new line carries bytes");
    plugin.m_Release(serial);

    std::printf("road: every step passed\n");
    std::fflush(stdout);
    return 0;
}

int Trickle(const char* port) {
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, port), SCF_SUCCESS, std::string("Connect to ") + port);
    const std::string sent = Pattern(kTrickleBytes, 6);

    // Short, varied waits and lengths, so that most reads find the queue empty.
    std::mt19937 random(std::random_device{}());
    const std::string direct = Trickled(sent, [&](char* buffer, unsigned long room) {
        return ReadDataCaller::Call(serial, buffer, 1 + random() % room, random() % 3);
    });
    std::printf("trickle through ReadData: %s\n", TrickleReport(sent, direct).c_str());

    Check(serial->StartThread(), "the base's receive thread starts");
    const std::string framed = Trickled(
        sent, [&](char* buffer, unsigned long room) { return serial->ReceivePacket(buffer, room, 100); });
    std::printf("trickle through ReceivePacket: %s\n", TrickleReport(sent, framed).c_str());

    Check(direct == sent, "ReadData returned every trickled byte once, in order");
    Check(framed == sent, "ReceivePacket with the base's thread returned every trickled byte once, in order");
    plugin.m_Release(serial);
    std::printf("trickle: every step passed\n");
    std::fflush(stdout);
    return 0;
}

// Each flow control through the keys; the driver checks the pty's termios,
// which Wine sets from the DCB.
int Flow(const char* port) {
    const Plugin plugin = Load();
    const struct {
        const char* m_Key;
        const char* m_Termios;
    } flows[] = {{"rtscts", "crtscts"}, {"xonxoff", "ixon ixoff"}, {"none", ""}};
    for (const auto& flow : flows) {
        SCF* serial = plugin.m_Create();
        ResDataObject config = scfhost::ComConfig(port);
        config.Add("flowcontrol", flow.m_Key);
        Expect(serial->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS,
               std::string("Connect with flowcontrol ") + flow.m_Key);
        Peer(std::string("flow ") + flow.m_Termios);
        SendAndExpect(serial, Pattern(6, 7), std::string("bytes go with ") + flow.m_Key);
        plugin.m_Release(serial);
    }
    std::printf("flow: every step passed\n");
    std::fflush(stdout);
    return 0;
}

// The base's thread waits in a read of the silent line for as long as it
// lasts; each way of stopping it wakes it at once, not at the end of a step.
int Stop(const char* port) {
    const Plugin plugin = Load();
    const struct {
        const char* m_Name;
        int m_Way;
    } ways[] = {{"StopThread", 0}, {"Disconnect", 1}, {"ReleseSCF", 2}};
    for (const auto& way : ways) {
        std::vector<long long> took;
        for (int round = 0; round < 9; ++round) {
            SCF* serial = plugin.m_Create();
            Expect(Connect(serial, port), SCF_SUCCESS, std::string("Connect to ") + port);
            Check(serial->StartThread(), "the base's receive thread starts");
            ::Sleep(static_cast<DWORD>(30 + round % 5));
            const Clock::time_point start = Clock::now();
            if (way.m_Way == 0) serial->StopThread();
            if (way.m_Way == 1) serial->Disconnect();
            if (way.m_Way != 2)
                Check(!serial->IsThreadRunning(), std::string(way.m_Name) + " ended the thread");
            if (way.m_Way == 2) plugin.m_Release(serial);
            took.push_back(MillisecondsSince(start));
            if (way.m_Way != 2) plugin.m_Release(serial);
        }
        std::sort(took.begin(), took.end());
        // A stop that waited for a step of the read would take half a step on the median.
        Check(took[took.size() / 2] < 15, std::string(way.m_Name) + " woke the thread at once (median " +
                                              std::to_string(took[took.size() / 2]) + " ms, longest " +
                                              std::to_string(took.back()) + " ms)");
    }
    std::printf("stop: every step passed\n");
    std::fflush(stdout);
    return 0;
}

int OpenOnce(const char* port) {
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    const int result = Connect(serial, port);
    std::printf("second host: Connect to %s gives %s (%d)\n", port, GetResultName(result), result);
    std::fflush(stdout);
    plugin.m_Release(serial);
    return result;
}

}  // namespace

// A pty-backed COM port under Wine counts its output queue as empty while
// bytes an earlier SendPacket wrote are still in the pty: nothing may purge them.
int Slow(const char* port) {
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, port), SCF_SUCCESS, std::string("Connect to ") + port);
    const std::size_t size = std::size_t{16} * 1024;
    const std::string sent = Pattern(size, 9);
    Peer("slow-read " + std::to_string(size));
    for (std::size_t index = 0; index < size; index += 4096) {
        Expect(serial->SendPacket(sent.data() + index, 4096, 5000), 4096,
               "SendPacket at " + std::to_string(index));
    }
    Peer("slow-check " + Hex(sent));
    serial->Disconnect();
    plugin.m_Release(serial);
    std::printf("slow: every step passed\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "road") == 0) return Road(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "trickle") == 0) return Trickle(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "slow") == 0) return Slow(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) return OpenOnce(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "flow") == 0) return Flow(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "stop") == 0) return Stop(argv[2]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "remote") == 0)
        return scfhost::RemoteScenario(argv[2], argc == 4 ? argv[3] : "");
    std::fprintf(stderr, "usage: %s road|trickle|open|flow|stop PORT, or remote SCENARIO [ARGUMENT]\n",
                 argv[0]);
    return 2;
}
