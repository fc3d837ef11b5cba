// The remote port at the Win32 layer against a server that gets things wrong:
// each case ends in a clean result and names its cause, never in a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "SerialDevice.h"

namespace {

using namespace platform;
using scftest::FakeServer;
using Behaviour = scftest::FakeServer::Behaviour;

HANDLE Open(const std::string& url) {
    return CreateFileA(url.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Reads until `count` bytes came or two seconds passed.
std::string ReadBytes(HANDLE device, std::size_t count) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 100;
    SetCommTimeouts(device, &timeouts);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        DWORD read = 0;
        OVERLAPPED record{};
        BOOL done = ReadFile(device, buffer, sizeof buffer, &read, &record);
        if (!done && GetLastError() == ERROR_IO_PENDING)
            done = GetOverlappedResult(device, &record, &read, TRUE);
        if (!done) break;
        got.append(buffer, read);
    }
    return got;
}

BOOL WriteBytes(HANDLE device, const std::string& bytes) {
    DWORD written = 0;
    OVERLAPPED record{};
    BOOL done = WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &record);
    if (!done && GetLastError() == ERROR_IO_PENDING)
        done = GetOverlappedResult(device, &record, &written, TRUE);
    return done && written == bytes.size();
}

struct OpenFailure {
    const char* m_name;
    Behaviour m_behaviour;
    DWORD m_error;
};

TEST(RemoteFakeServer, OpeningFailsWithTheCauseAndWithinTheTimeout) {
    Behaviour refuses;
    refuses.m_agree = false;
    Behaviour silent;
    silent.m_answer = false;
    Behaviour hangsUp;
    hangsUp.m_greeting = "Port already in use\r\n";
    hangsUp.m_hangUpOnOffer = true;
    const OpenFailure cases[] = {
        {"refuses the option", refuses, ERROR_NOT_SUPPORTED},
        {"never answers the queries", silent, ERROR_SEM_TIMEOUT},
        {"hangs up on the offer", hangsUp, ERROR_ACCESS_DENIED},
    };
    for (const OpenFailure& c : cases) {
        FakeServer server(c.m_behaviour);
        const auto start = std::chrono::steady_clock::now();
        const HANDLE device = Open(server.Url("?timeout=0.5"));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(device, INVALID_HANDLE_VALUE) << c.m_name;
        EXPECT_EQ(GetLastError(), c.m_error) << c.m_name;
        EXPECT_LT(took, std::chrono::seconds(2)) << c.m_name;
        if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    }
}

TEST(RemoteFakeServer, NoiseFromTheServerIsHandledAndNeverDelivered) {
    Behaviour noisy;
    // Unknown options, a truncated and an overlong subnegotiation, a banner
    // before the option is agreed: everything one byte per send.
    noisy.m_greeting = "banner\r\n" + Bytes({255, 251, 1, 255, 253, 24, 255, 250, 44, 101, 0, 255, 251, 3}) +
                       Bytes({255, 250, 99}) + std::string(300, 'x') + Bytes({255, 240});
    noisy.m_byteByByte = true;
    noisy.m_baudRateInForce = 0x0001FF00;  // a value with an IAC inside
    FakeServer server(noisy);
    const HANDLE device = Open(server.Url("?timeout=3"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    ASSERT_TRUE(GetCommState(device, &dcb));
    EXPECT_EQ(dcb.BaudRate, 0x0001FF00u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);

    // Data with IAC doubled, a command and a notification inside it.
    server.SendRaw(
        Bytes({'a', 255, 255, 'b', 255, 253, 1, 'c', 255, 250, 44, 107, 0x30, 255, 240, 255, 255}));
    EXPECT_EQ(ReadBytes(device, 5), Bytes({'a', 255, 'b', 'c', 255}));
    ASSERT_TRUE(WriteBytes(device, Bytes({255, 0, 13, 10, 255})));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (server.Data().size() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server.Data(), Bytes({255, 0, 13, 10, 255}));
    CloseHandle(device);
}

TEST(RemoteFakeServer, LineSettingsAreSentAsRfc2217CodesAndChecked) {
    FakeServer server(Behaviour{});
    const HANDLE device = Open(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    struct Line {
        BYTE m_parity;
        BYTE m_stopBits;
        const char* m_sent;
    };
    const Line lines[] = {
        {NOPARITY, ONESTOPBIT, "3:1\n4:1\n"},    {ODDPARITY, ONE5STOPBITS, "3:2\n4:3\n"},
        {EVENPARITY, TWOSTOPBITS, "3:3\n4:2\n"}, {MARKPARITY, ONESTOPBIT, "3:4\n4:1\n"},
        {SPACEPARITY, ONESTOPBIT, "3:5\n4:1\n"},
    };
    const std::string queries = server.Requests();
    EXPECT_EQ(queries, "1:0\n2:0\n3:0\n4:0\n");
    std::size_t seen = queries.size();
    for (const Line& line : lines) {
        DCB dcb{};
        ASSERT_TRUE(GetCommState(device, &dcb));
        dcb.BaudRate = 57600;
        dcb.ByteSize = 7;
        dcb.Parity = line.m_parity;
        dcb.StopBits = line.m_stopBits;
        ASSERT_TRUE(SetCommState(device, &dcb)) << GetLastError();
        const std::string requests = server.Requests();
        EXPECT_EQ(requests.substr(seen), std::string("1:57600\n2:7\n") + line.m_sent);
        seen = requests.size();
        DCB confirmed{};
        ASSERT_TRUE(GetCommState(device, &confirmed));
        EXPECT_EQ(confirmed.Parity, line.m_parity);
        EXPECT_EQ(confirmed.StopBits, line.m_stopBits);
    }
    // Refused locally, never sent.
    for (const auto& [baud, size] : {std::pair<DWORD, BYTE>{0, 8}, {9600, 4}, {9600, 9}}) {
        DCB dcb{};
        ASSERT_TRUE(GetCommState(device, &dcb));
        dcb.BaudRate = baud;
        dcb.ByteSize = size;
        EXPECT_FALSE(SetCommState(device, &dcb));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(server.Requests().size(), seen);
    CloseHandle(device);
}

// Data that comes in while SetCommState awaits the server is taken off the
// socket by the exchange: a read already pending must still get it at once.
TEST(RemoteFakeServer, AReadPendingThroughASettingGetsTheBytesThatCameMeanwhile) {
    Behaviour behaviour;
    behaviour.m_beforeBaudRateAnswer = "late";
    FakeServer server(behaviour);
    const HANDLE device = Open(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = 3000;
    ASSERT_TRUE(SetCommTimeouts(device, &timeouts));
    char buffer[4] = {};
    DWORD read = 0;
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(ReadFile(device, buffer, sizeof buffer, &read, &record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Nobody waits on the read during the setting, so only the exchange reads the socket.
    DCB dcb{};
    ASSERT_TRUE(GetCommState(device, &dcb));
    dcb.BaudRate = 38400;
    EXPECT_TRUE(SetCommState(device, &dcb)) << GetLastError();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(GetOverlappedResult(device, &record, &read, TRUE));
    EXPECT_EQ(std::string(buffer, read), "late");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the read waited for its timeout";
    CloseHandle(record.hEvent);
    CloseHandle(device);
}

TEST(RemoteFakeServer, AnAnswerWithAnotherValueFailsTheSetting) {
    Behaviour stubborn;
    stubborn.m_answerWith = [](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
        if (command == 1) return value == 0 ? 9600 : 19200;  // keeps its own rate
        return value == 0 ? (command == 2 ? 8 : 1) : value;
    };
    FakeServer server(stubborn);
    const HANDLE device = Open(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    ASSERT_TRUE(GetCommState(device, &dcb));
    dcb.BaudRate = 115200;
    EXPECT_FALSE(SetCommState(device, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(GetCommState(device, &dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u) << "the state is what the server confirmed";
    CloseHandle(device);
}

// The queue counts data bytes, not the escaped bytes on the wire.
DWORD WaitForQueued(HANDLE device, DWORD count) {
    COMSTAT status{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD errors = 0;
        if (!ClearCommError(device, &errors, &status)) return MAXDWORD;
        if (status.cbInQue >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status.cbInQue;
}

TEST(RemoteFakeServer, PurgesReachTheServerOnlyForTheReceiveSideAndDropOnlyOlderBytes) {
    Behaviour behaviour;
    // Sent before the answer, so older than the purge, though it arrives with it.
    behaviour.m_beforePurgeAnswer = "stale";
    behaviour.m_afterPurgeAnswer = Bytes({'n', 255, 255, 'w'});
    FakeServer server(behaviour);
    const HANDLE device = Open(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    const std::size_t before = server.Requests().size();
    ASSERT_TRUE(PurgeComm(device, PURGE_TXCLEAR | PURGE_TXABORT));
    EXPECT_EQ(server.Requests().size(), before);

    server.SendRaw(Bytes({'o', 255, 255, 'l', 'd'}));
    EXPECT_EQ(WaitForQueued(device, 4), 4u);
    ASSERT_TRUE(PurgeComm(device, PURGE_RXCLEAR));
    EXPECT_EQ(server.Requests().substr(before), "12:1\n");
    // Bytes sent after the server's answer are new and stay.
    EXPECT_EQ(ReadBytes(device, 3), Bytes({'n', 255, 'w'}));
    CloseHandle(device);
}

}  // namespace

namespace {

TEST(RemoteFakeServer, HostsByNameAndByIpv6AddressAreReached) {
    struct Case {
        bool m_ipv6;
        const char* m_host;
    } cases[] = {{false, "localhost"}, {true, "[::1]"}};
    for (const Case& c : cases) {
        std::unique_ptr<FakeServer> server;
        try {
            server = std::make_unique<FakeServer>(Behaviour{}, c.m_ipv6);
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "no loopback address for " << c.m_host;
        }
        const HANDLE device =
            Open("rfc2217://" + std::string(c.m_host) + ":" + std::to_string(server->Port()));
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << c.m_host << ": " << GetLastError();
        ASSERT_TRUE(WriteBytes(device, "v6?"));
        CloseHandle(device);
    }
}

}  // namespace
