// The remote port at the Win32 layer against a server that gets things wrong:
// each case ends in a clean result and names its cause, never in a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "NamedCases.h"
#include "OpenRemotePort.h"
#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace {

using platform::BOOL;
using platform::BYTE;
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DCB;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;
using scftest::FakeServer;
using Behaviour = scftest::FakeServer::Behaviour;

// Each value is narrowed to one char, so 255 becomes the byte 0xFF, and a 0 stays in the string as
// data instead of ending it as it would in a C string.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Reads until `count` bytes came or two seconds passed.
std::string ReadBytes(HANDLE device, std::size_t count) {
    // Under the Win32 rules, MAXDWORD in both of these fields makes a read return as soon as any
    // byte is there and otherwise give up after the constant, 100 ms here. That keeps each wait
    // short, so the loop below gets back to its own deadline.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 100;
    platform::SetCommTimeouts(device, &timeouts);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // A read that times out succeeds with zero bytes, so the loop goes round again. The buffer is
    // larger than most counts asked for, so the result can be longer than `count`: surplus bytes
    // picked up with the last read show in the caller's comparison.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        DWORD read = 0;
        OVERLAPPED record{};
        // The record and the buffer live for one turn of the loop only, so a pending read has to
        // be waited out before the turn ends.
        BOOL done = platform::ReadFile(device, buffer, sizeof buffer, &read, &record);
        if (!done && platform::GetLastError() == ERROR_IO_PENDING)
            done = platform::GetOverlappedResult(device, &record, &read, TRUE);
        // A failed read ends the loop early, and the caller sees a string that is too short rather
        // than an error.
        if (!done) break;
        got.append(buffer, read);
    }
    return got;
}

// True only when the port took the whole string: a write that completes short counts as a failure,
// just as one that reports an error does.
BOOL WriteBytes(HANDLE device, const std::string& bytes) {
    DWORD written = 0;
    OVERLAPPED record{};
    BOOL done =
        platform::WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &record);
    // Waiting here keeps `record`, `written` and the caller's bytes alive until the port has
    // finished with them.
    if (!done && platform::GetLastError() == ERROR_IO_PENDING)
        done = platform::GetOverlappedResult(device, &record, &written, TRUE);
    return done && written == bytes.size();
}

// One server that makes the open fail, with the last error the open must leave behind.
struct OpenFailure {
    const char* m_Name;
    Behaviour m_Behaviour;
    DWORD m_Error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const OpenFailure& test, std::ostream* out) { *out << test.m_Name; }

Behaviour Refuses() {
    Behaviour refuses;
    refuses.m_Agree = false;
    return refuses;
}

Behaviour Silent() {
    Behaviour silent;
    silent.m_Answer = false;
    return silent;
}

// Text followed by a hang-up has an error of its own: the table below expects ERROR_ACCESS_DENIED
// here, not the ERROR_NOT_SUPPORTED of a server that refuses the option.
Behaviour HangsUp() {
    Behaviour hangsUp;
    hangsUp.m_Greeting = "Port already in use\r\n";
    hangsUp.m_HangUpOnOffer = true;
    return hangsUp;
}

class RemoteFakeServerOpen : public ::testing::TestWithParam<OpenFailure> {};

// The port's timeout is 0.5 s and the limit is 2 s, which leaves 1.5 s for a slow machine and
// still catches an open that ignores its timeout.
TEST_P(RemoteFakeServerOpen, FailsWithTheCauseAndWithinTheTimeout) {
    const OpenFailure& c = GetParam();
    FakeServer server(c.m_Behaviour);
    // The clock starts once the server is up, so only the open is timed.
    const auto start = std::chrono::steady_clock::now();
    const HANDLE device = scftest::OpenRemotePort(server.Url("?timeout=0.5"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(device, INVALID_HANDLE_VALUE) << c.m_Name;
    EXPECT_EQ(platform::GetLastError(), c.m_Error) << c.m_Name;
    EXPECT_LT(took, std::chrono::seconds(2)) << c.m_Name;
    // Reached with an open device only when the expectation above has failed. It comes after
    // GetLastError because closing could change the error being checked.
    if (device != INVALID_HANDLE_VALUE) platform::CloseHandle(device);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RemoteFakeServerOpen,
    ::testing::Values(OpenFailure{"refuses the option", Refuses(), ERROR_NOT_SUPPORTED},
                      OpenFailure{"never answers the queries", Silent(), ERROR_SEM_TIMEOUT},
                      OpenFailure{"hangs up on the offer", HangsUp(), ERROR_ACCESS_DENIED}),
    scftest::CaseName());

TEST(RemoteFakeServer, NoiseFromTheServerIsHandledAndNeverDelivered) {
    Behaviour noisy;
    // Unknown options, a truncated and an overlong subnegotiation, a banner
    // before the option is agreed: everything one byte per send.
    noisy.m_Greeting = "banner\r\n" + Bytes({255, 251, 1, 255, 253, 24, 255, 250, 44, 101, 0, 255, 251, 3}) +
                       Bytes({255, 250, 99}) + std::string(300, 'x') + Bytes({255, 240});
    // With one byte per send, a Telnet sequence can be cut at each of its bytes, so the port has
    // to carry its parsing state from one receive to the next.
    noisy.m_ByteByByte = true;
    // In RFC 2217 the speed travels as four bytes, highest first: 00 01 FF 00. The FF has to be
    // doubled on the wire, giving 00 01 FF FF 00, and read back as one byte, or the speed comes
    // out wrong.
    noisy.m_BaudRateInForce = 0x0001FF00;  // a value with an IAC inside
    FakeServer server(noisy);
    const HANDLE device = scftest::OpenRemotePort(server.Url("?timeout=3"));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    DCB dcb{};
    ASSERT_TRUE(platform::GetCommState(device, &dcb));
    EXPECT_EQ(dcb.BaudRate, 0x0001FF00u);
    // These three keep the fake server's ordinary answers, so a wrong value here means that the
    // noise was taken for an answer.
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);

    // Data with IAC doubled, a command and a notification inside it.
    server.SendRaw(
        Bytes({'a', 255, 255, 'b', 255, 253, 1, 'c', 255, 250, 44, 107, 0x30, 255, 240, 255, 255}));
    // Of the 17 raw bytes five are data: each doubled 255 yields one, while the three-byte command
    // before 'c' and the whole notification after it vanish. Reading them as data would put extra
    // bytes between 'b' and the end.
    EXPECT_EQ(ReadBytes(device, 5), Bytes({'a', 255, 'b', 'c', 255}));
    // The 255s must be doubled on the way out, and the 0 and the 13, 10 pair must pass unchanged,
    // as binary data and not as terminal text.
    ASSERT_TRUE(WriteBytes(device, Bytes({255, 0, 13, 10, 255})));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The end of the write says only that the port took the bytes, so the server's side is polled.
    // If the deadline passes, the comparison below fails and shows what did arrive.
    while (server.Data().size() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server.Data(), Bytes({255, 0, 13, 10, 255}));
    platform::CloseHandle(device);
}

// A parity and stop bits pair as Win32 spells it, with the two requests it must turn into, logged
// as "command:value" lines.
struct LineCase {
    const char* m_Name;
    BYTE m_Parity;
    BYTE m_StopBits;
    const char* m_Sent;
};

void PrintTo(const LineCase& test, std::ostream* out) { *out << test.m_Name; }

// A device on a well-behaved server, with the queries of its open checked.
class RemoteFakeServerLine {
protected:
    // An ASSERT leaves only the function it stands in, so a failure here would not stop the test
    // by itself. Callers wrap the call in ASSERT_NO_FATAL_FAILURE for that reason.
    void OpenDevice() {
        m_Device = scftest::OpenRemotePort(m_Server.Url());
        ASSERT_NE(m_Device, INVALID_HANDLE_VALUE) << platform::GetLastError();
        // In RFC 2217 the value 0 asks for the setting in force, so the open reads speed, data
        // bits, parity and stop bits, in this order, and changes none of them.
        EXPECT_EQ(m_Server.Requests(), "1:0\n2:0\n3:0\n4:0\n");
    }
    // The body of a destructor runs before the members are destroyed, so the device is closed
    // while its server still exists.
    ~RemoteFakeServerLine() {
        if (m_Device != INVALID_HANDLE_VALUE) platform::CloseHandle(m_Device);
    }

    FakeServer m_Server{Behaviour{}};
    // Stays invalid when the open fails, which is what keeps the destructor from closing a handle
    // that was never opened.
    HANDLE m_Device = INVALID_HANDLE_VALUE;
};

// The shared part is a plain class and not a GoogleTest fixture, so that two suites with different
// parameter types can both build on it.
class RemoteFakeServerLineSettings : public RemoteFakeServerLine,
                                     public ::testing::TestWithParam<LineCase> {};

TEST_P(RemoteFakeServerLineSettings, AreSentAsRfc2217CodesAndChecked) {
    const LineCase& line = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    // Marks the end of the log after the open, so that the check below sees only what the setting
    // sent.
    const std::size_t seen = m_Server.Requests().size();
    DCB dcb{};
    ASSERT_TRUE(platform::GetCommState(m_Device, &dcb));
    dcb.BaudRate = 57600;
    dcb.ByteSize = 7;
    dcb.Parity = line.m_Parity;
    dcb.StopBits = line.m_StopBits;
    ASSERT_TRUE(platform::SetCommState(m_Device, &dcb)) << platform::GetLastError();
    // All four values go out, in the order of the open's queries, even those that stay the same:
    // the first case expects 3:1 and 4:1 though no parity and one stop bit are already in force.
    // For odd parity the whole text is "1:57600\n2:7\n3:2\n4:3\n".
    EXPECT_EQ(m_Server.Requests().substr(seen), std::string("1:57600\n2:7\n") + line.m_Sent);
    // A fresh, zeroed record, so the values compared below come from the port and not from the
    // record that was just set.
    DCB confirmed{};
    ASSERT_TRUE(platform::GetCommState(m_Device, &confirmed));
    EXPECT_EQ(confirmed.Parity, line.m_Parity);
    EXPECT_EQ(confirmed.StopBits, line.m_StopBits);
}

// Parity goes out as the Win32 value plus one: NOPARITY is 0 and sent as 1, SPACEPARITY is 4 and
// sent as 5. Stop bits do not follow that pattern: Win32 counts one, one and a half, two as 0, 1,
// 2, while the wire codes are 1, 3, 2. A plain increment would therefore swap the last two.
INSTANTIATE_TEST_SUITE_P(
    Lines, RemoteFakeServerLineSettings,
    ::testing::Values(LineCase{"no parity, one stop bit", NOPARITY, ONESTOPBIT, "3:1\n4:1\n"},
                      LineCase{"odd parity, one and a half stop bits", ODDPARITY, ONE5STOPBITS, "3:2\n4:3\n"},
                      LineCase{"even parity, two stop bits", EVENPARITY, TWOSTOPBITS, "3:3\n4:2\n"},
                      LineCase{"mark parity", MARKPARITY, ONESTOPBIT, "3:4\n4:1\n"},
                      LineCase{"space parity", SPACEPARITY, ONESTOPBIT, "3:5\n4:1\n"}),
    scftest::CaseName());

// Each case has one value that cannot be set and one that can, so the refusal has a single cause.
struct BadLine {
    const char* m_Name;
    DWORD m_BaudRate;
    BYTE m_ByteSize;
};

void PrintTo(const BadLine& test, std::ostream* out) { *out << test.m_Name; }

class RemoteFakeServerBadLine : public RemoteFakeServerLine, public ::testing::TestWithParam<BadLine> {};

TEST_P(RemoteFakeServerBadLine, IsRefusedLocallyAndNeverSent) {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    const std::size_t seen = m_Server.Requests().size();
    DCB dcb{};
    ASSERT_TRUE(platform::GetCommState(m_Device, &dcb));
    dcb.BaudRate = GetParam().m_BaudRate;
    dcb.ByteSize = GetParam().m_ByteSize;
    EXPECT_FALSE(platform::SetCommState(m_Device, &dcb));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
    // An unchanged log shows that the check comes before the first request. Otherwise the valid
    // speed of 9600 could reach the server before the bad data size was noticed, leaving the line
    // half changed.
    EXPECT_EQ(m_Server.Requests().size(), seen);
}

// A speed of zero could not even be sent as a setting: "1:0" is the query that the open uses, and
// the server would answer it with its current speed.
INSTANTIATE_TEST_SUITE_P(Lines, RemoteFakeServerBadLine,
                         ::testing::Values(BadLine{"speed zero", 0, 8}, BadLine{"four data bits", 9600, 4},
                                           BadLine{"nine data bits", 9600, 9}),
                         scftest::CaseName());

// Data that comes in while SetCommState awaits the server is taken off the
// socket by the exchange: a read already pending must still get it at once.
TEST(RemoteFakeServer, AReadPendingThroughASettingGetsTheBytesThatCameMeanwhile) {
    Behaviour behaviour;
    behaviour.m_BeforeBaudRateAnswer = "late";
    FakeServer server(behaviour);
    const HANDLE device = scftest::OpenRemotePort(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    COMMTIMEOUTS timeouts{};
    // The other timeouts are zero, so the read ends when its buffer is full or after three
    // seconds, not at the first byte.
    timeouts.ReadTotalTimeoutConstant = 3000;
    ASSERT_TRUE(platform::SetCommTimeouts(device, &timeouts));
    // Exactly as long as "late", so those four bytes complete the read without the timeout.
    char buffer[4] = {};
    DWORD read = 0;
    OVERLAPPED record{};
    record.hEvent = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The read has to be pending before the setting starts; had it completed here, the rest would
    // prove nothing.
    ASSERT_FALSE(platform::ReadFile(device, buffer, sizeof buffer, &read, &record));
    ASSERT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    // Nobody waits on the read during the setting, so only the exchange reads the socket.
    DCB dcb{};
    ASSERT_TRUE(platform::GetCommState(device, &dcb));
    dcb.BaudRate = 38400;
    EXPECT_TRUE(platform::SetCommState(device, &dcb)) << platform::GetLastError();
    // Taken after the setting, so only the remaining wait counts. The read's own timeout is three
    // seconds, and a result within two shows that the bytes ended it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::GetOverlappedResult(device, &record, &read, TRUE));
    EXPECT_EQ(std::string(buffer, read), "late");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the read waited for its timeout";
    platform::CloseHandle(record.hEvent);
    platform::CloseHandle(device);
}

TEST(RemoteFakeServer, AnAnswerWithAnotherValueFailsTheSetting) {
    Behaviour stubborn;
    // The open's query 1:0 gets 9600, but the later 1:115200 gets 19200, so asked, former and
    // confirmed speeds all differ. The other settings behave: a query gets 8 data bits or code 1,
    // and a set value is echoed.
    stubborn.m_AnswerWith = [](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
        if (command == 1) return value == 0 ? 9600 : 19200;  // keeps its own rate
        return value == 0 ? (command == 2 ? 8 : 1) : value;
    };
    FakeServer server(stubborn);
    const HANDLE device = scftest::OpenRemotePort(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    DCB dcb{};
    ASSERT_TRUE(platform::GetCommState(device, &dcb));
    dcb.BaudRate = 115200;
    EXPECT_FALSE(platform::SetCommState(device, &dcb));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
    // The failed setting still moves the reported speed, from 9600 to the 19200 in the server's
    // answer: the port goes by the last confirmation, neither by the request nor by a rollback.
    ASSERT_TRUE(platform::GetCommState(device, &dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u) << "the state is what the server confirmed";
    platform::CloseHandle(device);
}

// The queue counts data bytes, not the escaped bytes on the wire.
DWORD WaitForQueued(HANDLE device, DWORD count) {
    // Polls until at least `count` bytes are queued or two seconds are over, then gives the last
    // number seen, which may be too low or too high. A failed status call gives MAXDWORD, which no
    // expected count equals.
    COMSTAT status{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD errors = 0;
        if (!platform::ClearCommError(device, &errors, &status)) return MAXDWORD;
        if (status.cbInQue >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status.cbInQue;
}

TEST(RemoteFakeServer, PurgesReachTheServerOnlyForTheReceiveSideAndDropOnlyOlderBytes) {
    Behaviour behaviour;
    // Sent before the answer, so older than the purge, though it arrives with it.
    behaviour.m_BeforePurgeAnswer = "stale";
    // Four bytes on the wire but three of data, since the doubled 255 is one.
    behaviour.m_AfterPurgeAnswer = Bytes({'n', 255, 255, 'w'});
    FakeServer server(behaviour);
    const HANDLE device = scftest::OpenRemotePort(server.Url());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << platform::GetLastError();
    const std::size_t before = server.Requests().size();
    // Clearing the transmit side is the port's own affair: the call succeeds and the server's log
    // does not grow.
    ASSERT_TRUE(platform::PurgeComm(device, PURGE_TXCLEAR | PURGE_TXABORT));
    EXPECT_EQ(server.Requests().size(), before);

    server.SendRaw(Bytes({'o', 255, 255, 'l', 'd'}));
    // The five raw bytes count as four. Waiting for them makes sure that the purge finds them in
    // the queue; bytes still on their way would not test that it empties it.
    EXPECT_EQ(WaitForQueued(device, 4), 4u);
    ASSERT_TRUE(platform::PurgeComm(device, PURGE_RXCLEAR));
    // The log shows one request for the receive side, command 12 with value 1.
    EXPECT_EQ(server.Requests().substr(before), "12:1\n");
    // Bytes sent after the server's answer are new and stay.
    EXPECT_EQ(ReadBytes(device, 3), Bytes({'n', 255, 'w'}));
    platform::CloseHandle(device);
}

}  // namespace

namespace {

// `m_Host` is written as it stands in a URL, so an IPv6 address carries its brackets.
struct HostCase {
    const char* m_Name;
    bool m_Ipv6;
    const char* m_Host;
};

void PrintTo(const HostCase& test, std::ostream* out) { *out << test.m_Name; }

class RemoteFakeServerHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(RemoteFakeServerHost, IsReached) {
    const HostCase& c = GetParam();
    std::unique_ptr<FakeServer> server;
    // The server's constructor throws when it cannot set itself up, for example on a machine
    // without IPv6 loopback. That says nothing about the port, so the case is skipped and not
    // failed.
    try {
        server = std::make_unique<FakeServer>(Behaviour{}, c.m_Ipv6);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no loopback address for " << c.m_Host;
    }
    // The URL is put together here because the spelling of the host is what is tested. The
    // brackets keep the colons of "::1" apart from the one before the port number.
    const HANDLE device =
        scftest::OpenRemotePort("rfc2217://" + std::string(c.m_Host) + ":" + std::to_string(server->Port()));
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << c.m_Host << ": " << platform::GetLastError();
    // Success means that the port took all three bytes; what the server received is not compared.
    ASSERT_TRUE(WriteBytes(device, "v6?"));
    platform::CloseHandle(device);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RemoteFakeServerHost,
                         ::testing::Values(HostCase{"by name", false, "localhost"},
                                           HostCase{"by IPv6 address", true, "[::1]"}),
                         scftest::CaseName());

}  // namespace
