// A Windows host of the plug-in, end to end over a COM port whose far end is
// the driver on the Linux side of Wine (host_e2e.py). It loads SerialSCF.dll
// as hosts do, by LoadLibraryA and GetProcAddress, and links only the
// framework. The driver reads its standard output: a line "peer REQUEST" asks
// the driver to act on or check the line, and the driver answers on standard
// input with "done" or "error WHY".
//
//   WindowsHostTest road PORT      the whole road on PORT
//   WindowsHostTest trickle PORT   single bytes at random gaps, read as hosts read
//   WindowsHostTest open PORT      connects once; exits with Connect's result
// A host includes <windows.h> itself; the plug-in's headers bring none, and
// take it before or after them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "SCF.h"

namespace {

using Clock = std::chrono::steady_clock;
using GetSCFFunction = SCF* (*)();
using ReleseSCFFunction = void (*)(SCF*);

struct Plugin {
    GetSCFFunction m_Create = nullptr;
    ReleseSCFFunction m_Release = nullptr;
};

[[noreturn]] void Fail(const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(1);
}

void Check(bool holds, const std::string& what) {
    if (!holds) Fail(what);
    std::printf("ok: %s\n", what.c_str());
    std::fflush(stdout);
}

void Expect(int result, int wanted, const std::string& what) {
    if (result != wanted) {
        Fail(what + ": " + std::to_string(result) + " (" + GetResultName(result) + "), wanted " +
             std::to_string(wanted) + " (" + GetResultName(wanted) + ")");
    }
    Check(true, what + " gives " + GetResultName(result) + " (" + std::to_string(result) + ")");
}

void Peer(const std::string& request) {
    std::printf("peer %s\n", request.c_str());
    std::fflush(stdout);
    char answer[512] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) Fail("the driver went away at: " + request);
    if (std::strncmp(answer, "done", 4) != 0) Fail("peer " + request + ": " + answer);
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Bytes a terminal would act on (NUL, LF, CR, DEL, 0xFF) must cross as data.
std::string Pattern(std::size_t length, unsigned seed) {
    static const char kAwkward[] = {'\0', '\n', '\r', '\x7f', '\xff'};
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes += i % 4 == 0 ? kAwkward[(i / 4 + seed) % sizeof kAwkward]
                            : static_cast<char>('A' + (i * 7 + seed) % 26);
    }
    return bytes;
}

template <typename Function>
Function Entry(HMODULE module, const char* name) {
    // FARPROC's type is a placeholder: the address passes through the generic
    // function pointer type, which -Wcast-function-type accepts.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

Plugin Load() {
    HMODULE module = ::LoadLibraryA("SerialSCF.dll");
    if (module == nullptr) Fail("LoadLibraryA(SerialSCF.dll): error " + std::to_string(::GetLastError()));
    Plugin plugin;
    plugin.m_Create = Entry<GetSCFFunction>(module, "GetSCF");
    plugin.m_Release = Entry<ReleseSCFFunction>(module, "ReleseSCF");
    Check(plugin.m_Create != nullptr && plugin.m_Release != nullptr,
          "SerialSCF.dll exports GetSCF and ReleseSCF");
    return plugin;
}

ResDataObject ComConfig(const char* port) {
    ResDataObject config;
    config.Add("type", "COM")
        .Add("port", port)
        .Add("baudrate", 9600)
        .Add("bytesize", 8)
        .Add("parity", 0)
        .Add("stopbits", 0);
    return config;
}

int Connect(SCF* serial, const char* port) {
    ResDataObject config = ComConfig(port);
    return serial->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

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

// The protected ReadData of a transport the plug-in made, reached as the
// framework base reaches it: through the virtual table.
class ReadDataCaller : public SCF {
public:
    static int Call(SCF* transport, char* buffer, unsigned long length, unsigned long timeout) {
        int (SCF::*read)(char*, unsigned long, unsigned long) = &ReadDataCaller::ReadData;
        return (transport->*read)(buffer, length, timeout);
    }
};

constexpr std::size_t kTrickleBytes = 4000;
constexpr auto kTrickleLimit = std::chrono::seconds(30);
constexpr auto kQuietAfterTrickle = std::chrono::seconds(2);

// What came of `sent`: how many bytes arrived, and how many were lost when
// the rest came once each and in order.
std::string TrickleReport(const std::string& sent, const std::string& received) {
    std::size_t matched = 0;
    for (char byte : sent) {
        if (matched < received.size() && received[matched] == byte) ++matched;
    }
    const std::string arrived =
        std::to_string(received.size()) + " of " + std::to_string(sent.size()) + " bytes received";
    if (matched != received.size()) return arrived + ", some doubled or out of order";
    return arrived + ", " + std::to_string(sent.size() - received.size()) + " lost";
}

// Has the peer trickle `sent` while `readSome` collects it; reading ends once
// every byte came, or a little after the peer's last byte, within 30 s.
std::string Trickled(const std::string& sent, const std::function<int(char*, unsigned long)>& readSome) {
    std::atomic<bool> peerDone{false};
    std::string received;
    std::thread reader([&] {
        const Clock::time_point limit = Clock::now() + kTrickleLimit;
        Clock::time_point end = limit;
        char buffer[64];
        while (received.size() < sent.size() && Clock::now() < end) {
            if (peerDone && end == limit) end = std::min(limit, Clock::now() + kQuietAfterTrickle);
            const int got = readSome(buffer, sizeof buffer);
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
            if (got <= 0 && got != SCF_ERR_NODATA) break;
        }
    });
    Peer("trickle " + Hex(sent));
    peerDone = true;
    reader.join();
    return received;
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

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "road") == 0) return Road(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "trickle") == 0) return Trickle(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) return OpenOnce(argv[2]);
    std::fprintf(stderr, "usage: %s road|trickle|open PORT\n", argv[0]);
    return 2;
}
