// The Telnet session alone: what the server's bytes give as data and answers,
// what goes back, and how queued bytes survive a purge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TelnetSession.h"

namespace {

using namespace platform::posix::telnet;

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

std::string Drain(OutQueue& out) {
    std::string sent;
    while (!out.Empty()) {
        std::size_t size = 0;
        const std::uint8_t* front = out.Front(size);
        sent.append(reinterpret_cast<const char*>(front), size);
        out.Consume(size);
    }
    return sent;
}

// Feeds the server's bytes in the pieces given; returns the data bytes.
std::string Feed(Session& session, OutQueue& out, const std::vector<std::string>& pieces) {
    std::string data;
    for (const std::string& piece : pieces) {
        std::vector<std::uint8_t> buffer(piece.size());
        const std::size_t got = session.Receive(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                                piece.size(), buffer.data(), out);
        EXPECT_LE(got, piece.size());
        data.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    return data;
}

struct DataCase {
    const char* m_Name;
    std::vector<std::string> m_Pieces;
    std::string m_Data;
};

TEST(TelnetSession, CommandsAndSubnegotiationsNeverReachTheData) {
    const std::string answer = Bytes({kIac, kSb, kComPortOption, 101, 0, 0, 0x25, 0x80, kIac, kSe});
    const DataCase cases[] = {
        {"plain", {"abc"}, "abc"},
        {"doubled IAC", {Bytes({'a', kIac, kIac, 'b'})}, Bytes({'a', kIac, 'b'})},
        {"IAC split across reads", {Bytes({'a', kIac}), Bytes({kIac, 'b'})}, Bytes({'a', kIac, 'b'})},
        {"command split across reads", {Bytes({'a', kIac}), Bytes({kWill}), Bytes({1, 'b'})}, "ab"},
        {"NOP and GA", {Bytes({'a', kIac, 241, kIac, 249, 'b'})}, "ab"},
        {"answer inside data", {"x" + answer + "y"}, "xy"},
        {"answer cut into single bytes",
         [&] {
             std::vector<std::string> pieces;
             for (const char c : answer) pieces.emplace_back(1, c);
             return pieces;
         }(),
         ""},
        {"doubled IAC inside a subnegotiation", {Bytes({kIac, kSb, 99, kIac, kIac, kIac, kSe, 'z'})}, "z"},
        {"subnegotiation cut short by a command",
         {Bytes({kIac, kSb, kComPortOption, 101, 0, kIac, kWill, 1, 'z'})},
         "z"},
        {"overlong subnegotiation",
         {Bytes({kIac, kSb, 99}) + std::string(500, 'q') + Bytes({kIac, kSe, 'z'})},
         "z"},
        {"stray SE", {Bytes({'a', kIac, kSe, 'b'})}, "ab"},
    };
    for (const DataCase& c : cases) {
        Session session;
        OutQueue out;
        EXPECT_EQ(Feed(session, out, c.m_Pieces), c.m_Data) << c.m_Name;
    }
}

TEST(TelnetSession, AnswersUpdateTheConfirmedSettingsOnlyWhenWellFormed) {
    Session session;
    OutQueue out;
    // A baud rate whose bytes include 0xFF, escaped as the server must.
    Feed(session, out, {Bytes({kIac, kSb, kComPortOption, 101, 0, 1, kIac, kIac, 0, kIac, kSe})});
    EXPECT_EQ(session.Confirmed().m_BaudRate, 0x0001FF00u);
    EXPECT_EQ(session.AnswerCount(ComPort::kSetBaudRate), 1u);
    // Wrong length, cut short, and another option's subnegotiation: no answer.
    Feed(session, out,
         {Bytes({kIac, kSb, kComPortOption, 101, 7, kIac, kSe}),
          Bytes({kIac, kSb, kComPortOption, 102, 7, kIac, kDo, kBinary}),
          Bytes({kIac, kSb, 24, 102, 7, kIac, kSe})});
    EXPECT_EQ(session.Confirmed().m_BaudRate, 0x0001FF00u);
    EXPECT_EQ(session.AnswerCount(ComPort::kSetBaudRate), 1u);
    EXPECT_EQ(session.AnswerCount(ComPort::kSetDataSize), 0u);
    Feed(session, out,
         {Bytes({kIac, kSb, kComPortOption, 102, 7, kIac, kSe, kIac, kSb, kComPortOption, 103, 3, kIac, kSe}),
          Bytes(
              {kIac, kSb, kComPortOption, 104, 2, kIac, kSe, kIac, kSb, kComPortOption, 112, 1, kIac, kSe})});
    EXPECT_EQ(session.Confirmed().m_DataSize, 7);
    EXPECT_EQ(session.Confirmed().m_Parity, 3);
    EXPECT_EQ(session.Confirmed().m_StopSize, 2);
    EXPECT_EQ(session.AnswerCount(ComPort::kPurgeData), 1u);
}

TEST(TelnetSession, RequestsEscapeTheirValue) {
    EXPECT_EQ(Session::Request(ComPort::kSetBaudRate, 0x00FF2580, 4),
              Bytes({kIac, kSb, kComPortOption, 1, 0, kIac, kIac, 0x25, 0x80, kIac, kSe}));
    EXPECT_EQ(Session::Request(ComPort::kSetParity, 0, 1),
              Bytes({kIac, kSb, kComPortOption, 3, 0, kIac, kSe}));
}

struct NegotiationCase {
    const char* m_Name;
    std::string m_Received;
    std::string m_Reply;
    Session::ComPortState m_ComPort;
};

// RFC 1143: a request we made is answered once and not acknowledged again;
// an offer we do not want is refused; a refusal of ours is never repeated.
TEST(TelnetSession, NegotiatesAsRfc1143Says) {
    using State = Session::ComPortState;
    const NegotiationCase cases[] = {
        {"agreement to what we asked",
         Bytes({kIac, kDo, kComPortOption, kIac, kWill, kBinary, kIac, kDo, kBinary}), "", State::kAgreed},
        {"refusal of the option", Bytes({kIac, kDont, kComPortOption}), "", State::kRefused},
        {"WONT for the option is no answer to WILL", Bytes({kIac, kWont, kComPortOption}), "", State::kAsked},
        {"unknown offers refused", Bytes({kIac, kWill, 1, kIac, kDo, 24, kIac, kWill, 1}),
         Bytes({kIac, kDont, 1, kIac, kWont, 24, kIac, kDont, 1}), State::kAsked},
        {"a server offering the option to us", Bytes({kIac, kWill, kComPortOption}),
         Bytes({kIac, kDont, kComPortOption}), State::kAsked},
        {"DONT for an unknown option is already so", Bytes({kIac, kDont, 24, kIac, kWont, 1}), "",
         State::kAsked},
        {"binary withdrawn after agreement",
         Bytes({kIac, kDo, kBinary, kIac, kDont, kBinary, kIac, kDont, kBinary}),
         Bytes({kIac, kWont, kBinary}), State::kAsked},
        {"the option withdrawn after agreement",
         Bytes({kIac, kDo, kComPortOption, kIac, kDont, kComPortOption}),
         Bytes({kIac, kWont, kComPortOption}), State::kRefused},
    };
    for (const NegotiationCase& c : cases) {
        Session session;
        OutQueue out;
        session.Start(out);
        EXPECT_EQ(Drain(out), Bytes({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead,
                                     kIac, kDo, kSuppressGoAhead, kIac, kWill, kComPortOption}))
            << c.m_Name;
        Feed(session, out, {c.m_Received});
        EXPECT_EQ(Drain(out), c.m_Reply) << c.m_Name;
        EXPECT_EQ(session.GetComPortState(), c.m_ComPort) << c.m_Name;
    }
}

struct PurgeCase {
    const char* m_Name;
    std::string m_Data;
    std::size_t m_SentFirst;
    std::string m_LeftAfterPurge;
};

TEST(OutQueue, APurgeKeepsTheRestOfAUnitBegun) {
    const std::string command = Bytes({kIac, kSb, kComPortOption, 1, 0, 0, 0x25, 0x80, kIac, kSe});
    const PurgeCase cases[] = {
        {"nothing sent", Bytes({'a', kIac, 'b'}), 0, ""},
        {"after a whole pair", Bytes({kIac, 'b'}), 2, ""},
        {"inside a pair", Bytes({'a', kIac, 'b'}), 2, Bytes({kIac})},
        {"inside the second of two pairs", Bytes({kIac, kIac}), 3, Bytes({kIac})},
        {"after two whole pairs", Bytes({kIac, kIac}), 4, ""},
    };
    for (const PurgeCase& c : cases) {
        OutQueue out;
        out.AppendData(reinterpret_cast<const std::uint8_t*>(c.m_Data.data()), c.m_Data.size());
        out.Consume(c.m_SentFirst);
        out.DiscardData();
        EXPECT_EQ(out.Size(), c.m_LeftAfterPurge.size()) << c.m_Name;
        EXPECT_EQ(Drain(out), c.m_LeftAfterPurge) << c.m_Name;
    }
    // Commands stay, whole, wherever data around them goes.
    OutQueue out;
    out.AppendData(reinterpret_cast<const std::uint8_t*>("ab"), 2);
    out.AppendControl(command);
    out.AppendData(reinterpret_cast<const std::uint8_t*>("cd"), 2);
    out.AppendControl(command);
    out.Consume(4);  // "ab" and two bytes of the first command
    out.DiscardData();
    EXPECT_EQ(Drain(out), command.substr(2) + command);
}

}  // namespace
