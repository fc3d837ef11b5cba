// The Telnet session alone: what the server's bytes give as data and answers,
// what goes back, and how queued bytes survive a purge.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "NamedCases.h"
#include "TelnetSession.h"

namespace {

using platform::remote::telnet::ComPort;
using platform::remote::telnet::kBinary;
using platform::remote::telnet::kComPortOption;
using platform::remote::telnet::kDo;
using platform::remote::telnet::kDont;
using platform::remote::telnet::kIac;
using platform::remote::telnet::kSb;
using platform::remote::telnet::kSe;
using platform::remote::telnet::kSuppressGoAhead;
using platform::remote::telnet::kWill;
using platform::remote::telnet::kWont;
using platform::remote::telnet::OutQueue;
using platform::remote::telnet::Session;

// Takes ints so that protocol constants, plain numbers and characters mix in one list without
// narrowing errors. Bytes are pushed one by one, so a 0 is kept and does not end the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Front may hand out less than the whole queue, hence the loop. The bytes are copied before
// Consume, which may make the pointer stale. The queue is empty afterwards, so a second call gives
// just what was queued in between.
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
        // Decoding can drop bytes but never adds any, so a buffer as large as the piece is enough.
        std::vector<std::uint8_t> buffer(piece.size());
        // The session carries a half-read command over to the next call, which is what makes
        // cutting the input into pieces a test of its own.
        const std::size_t got = session.Receive(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                                piece.size(), buffer.data(), out);
        EXPECT_LE(got, piece.size());
        data.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    return data;
}

struct DataCase {
    const char* m_Name;
    // One Receive call per piece, so where a row is cut is part of the case.
    std::vector<std::string> m_Pieces;
    std::string m_Data;
};

void PrintTo(const DataCase& test, std::ostream* out) { *out << test.m_Name; }

// The server's answer to a baud rate asked for.
std::string BaudRateAnswer() { return Bytes({kIac, kSb, kComPortOption, 101, 0, 0, 0x25, 0x80, kIac, kSe}); }

std::vector<std::string> SingleBytes(const std::string& bytes) {
    std::vector<std::string> pieces;
    // The arguments are a count and a character: a string of one `c`. Cutting after every byte
    // covers all split points of an answer at once.
    for (const char c : bytes) pieces.emplace_back(1, c);
    return pieces;
}

class TelnetSessionData : public ::testing::TestWithParam<DataCase> {};

TEST_P(TelnetSessionData, CommandsAndSubnegotiationsNeverReachTheData) {
    Session session;
    OutQueue out;
    // Replies to offers in the stream, such as WILL 1, pile up in `out` and are not looked at
    // here.
    EXPECT_EQ(Feed(session, out, GetParam().m_Pieces), GetParam().m_Data) << GetParam().m_Name;
}

// 241 and 249 take no option byte, so the byte after them is data or a new command, while WILL
// swallows one more: in the split row the 1 goes and 'b' stays. A command inside a subnegotiation
// ends it, so WILL 1 is taken as a command there and 'z' is data again. The 500 bytes of the
// overlong row must be skipped up to IAC SE and not spill into the data.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetSessionData,
    ::testing::Values(
        DataCase{"plain", {"abc"}, "abc"},
        DataCase{"doubled IAC", {Bytes({'a', kIac, kIac, 'b'})}, Bytes({'a', kIac, 'b'})},
        DataCase{"IAC split across reads", {Bytes({'a', kIac}), Bytes({kIac, 'b'})}, Bytes({'a', kIac, 'b'})},
        DataCase{"command split across reads", {Bytes({'a', kIac}), Bytes({kWill}), Bytes({1, 'b'})}, "ab"},
        DataCase{"NOP and GA", {Bytes({'a', kIac, 241, kIac, 249, 'b'})}, "ab"},
        DataCase{"answer inside data", {"x" + BaudRateAnswer() + "y"}, "xy"},
        DataCase{"answer cut into single bytes", SingleBytes(BaudRateAnswer()), ""},
        DataCase{
            "doubled IAC inside a subnegotiation", {Bytes({kIac, kSb, 99, kIac, kIac, kIac, kSe, 'z'})}, "z"},
        DataCase{"subnegotiation cut short by a command",
                 {Bytes({kIac, kSb, kComPortOption, 101, 0, kIac, kWill, 1, 'z'})},
                 "z"},
        DataCase{"overlong subnegotiation",
                 {Bytes({kIac, kSb, 99}) + std::string(500, 'q') + Bytes({kIac, kSe, 'z'})},
                 "z"},
        DataCase{"stray SE", {Bytes({'a', kIac, kSe, 'b'})}, "ab"}),
    scftest::CaseName());

TEST(TelnetSession, AnswersUpdateTheConfirmedSettingsOnlyWhenWellFormed) {
    Session session;
    OutQueue out;
    // A baud rate whose bytes include 0xFF, escaped as the server must.
    Feed(session, out, {Bytes({kIac, kSb, kComPortOption, 101, 0, 1, kIac, kIac, 0, kIac, kSe})});
    // The value is big-endian, and the doubled IAC counts as one byte: 00 01 FF 00 makes
    // 0x0001FF00. Undoing the escape too late would leave five bytes, a wrong length.
    EXPECT_EQ(session.Confirmed().m_BaudRate, 0x0001FF00u);
    // An answer carries the code of its request plus 100: 101 answers SetBaudRate, which is sent
    // as 1.
    EXPECT_EQ(session.AnswerCount(ComPort::SetBaudRate), 1u);
    // Wrong length, cut short, and another option's subnegotiation: no answer.
    Feed(session, out,
         {Bytes({kIac, kSb, kComPortOption, 101, 7, kIac, kSe}),
          Bytes({kIac, kSb, kComPortOption, 102, 7, kIac, kDo, kBinary}),
          Bytes({kIac, kSb, 24, 102, 7, kIac, kSe})});
    EXPECT_EQ(session.Confirmed().m_BaudRate, 0x0001FF00u);
    EXPECT_EQ(session.AnswerCount(ComPort::SetBaudRate), 1u);
    // Neither 102 counts: the first loses its IAC SE to a DO, and the second belongs to option 24.
    EXPECT_EQ(session.AnswerCount(ComPort::SetDataSize), 0u);
    // Two answers per piece check that the parser is ready for the next one right after SE,
    // without a new read.
    Feed(session, out,
         {Bytes({kIac, kSb, kComPortOption, 102, 7, kIac, kSe, kIac, kSb, kComPortOption, 103, 3, kIac, kSe}),
          Bytes(
              {kIac, kSb, kComPortOption, 104, 2, kIac, kSe, kIac, kSb, kComPortOption, 112, 1, kIac, kSe})});
    EXPECT_EQ(session.Confirmed().m_DataSize, 7);
    EXPECT_EQ(session.Confirmed().m_Parity, 3);
    EXPECT_EQ(session.Confirmed().m_StopSize, 2);
    // 112 answers a purge, which has no setting to confirm; the count is how its arrival can be
    // noticed.
    EXPECT_EQ(session.AnswerCount(ComPort::PurgeData), 1u);
}

TEST(TelnetSession, RequestsEscapeTheirValue) {
    // The value goes out in four bytes, highest first, and the FF within it is doubled. The IACs
    // that frame the request stay single, so escaping must be applied to the value and not to the
    // finished request.
    EXPECT_EQ(Session::Request(ComPort::SetBaudRate, 0x00FF2580, 4),
              Bytes({kIac, kSb, kComPortOption, 1, 0, kIac, kIac, 0x25, 0x80, kIac, kSe}));
    // The last argument is the width in bytes: a zero value still sends its one byte.
    EXPECT_EQ(Session::Request(ComPort::SetParity, 0, 1),
              Bytes({kIac, kSb, kComPortOption, 3, 0, kIac, kSe}));
}

struct NegotiationCase {
    const char* m_Name;
    std::string m_Received;
    // What goes back after the opening requests, which the test drains beforehand.
    std::string m_Reply;
    Session::ComPortState m_ComPort;
};

void PrintTo(const NegotiationCase& test, std::ostream* out) { *out << test.m_Name; }

class TelnetSessionNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

// RFC 1143: a request we made is answered once and not acknowledged again;
// an offer we do not want is refused; a refusal of ours is never repeated.
TEST_P(TelnetSessionNegotiation, NegotiatesAsRfc1143Says) {
    const NegotiationCase& c = GetParam();
    Session session;
    OutQueue out;
    session.Start(out);
    // Besides checking the five opening requests, this empties the queue, so the next Drain sees
    // replies alone. The COM port option is offered with WILL and not asked for with DO, which
    // explains why a DO or DONT settles it and a WILL or WONT from the server does not.
    EXPECT_EQ(Drain(out), Bytes({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead,
                                 kIac, kDo, kSuppressGoAhead, kIac, kWill, kComPortOption}))
        << c.m_Name;
    Feed(session, out, {c.m_Received});
    EXPECT_EQ(Drain(out), c.m_Reply) << c.m_Name;
    EXPECT_EQ(session.GetComPortState(), c.m_ComPort) << c.m_Name;
}

using State = Session::ComPortState;

// A reply is due only where something changes. DONT for an option that is already off gets none,
// or two peers could answer each other forever. After agreement, the first DONT for binary is
// acknowledged with WONT and the second, which changes nothing, with silence. Offers of unknown
// options are refused each time they come: WILL 1 sent twice gives DONT 1 twice. A withdrawn COM
// port option ends as Refused, like one refused at once, but with an acknowledgement.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, TelnetSessionNegotiation,
    ::testing::Values(
        NegotiationCase{"agreement to what we asked",
                        Bytes({kIac, kDo, kComPortOption, kIac, kWill, kBinary, kIac, kDo, kBinary}), "",
                        State::Agreed},
        NegotiationCase{"refusal of the option", Bytes({kIac, kDont, kComPortOption}), "", State::Refused},
        NegotiationCase{"WONT for the option is no answer to WILL", Bytes({kIac, kWont, kComPortOption}), "",
                        State::Asked},
        NegotiationCase{"unknown offers refused", Bytes({kIac, kWill, 1, kIac, kDo, 24, kIac, kWill, 1}),
                        Bytes({kIac, kDont, 1, kIac, kWont, 24, kIac, kDont, 1}), State::Asked},
        NegotiationCase{"a server offering the option to us", Bytes({kIac, kWill, kComPortOption}),
                        Bytes({kIac, kDont, kComPortOption}), State::Asked},
        NegotiationCase{"DONT for an unknown option is already so", Bytes({kIac, kDont, 24, kIac, kWont, 1}),
                        "", State::Asked},
        NegotiationCase{"binary withdrawn after agreement",
                        Bytes({kIac, kDo, kBinary, kIac, kDont, kBinary, kIac, kDont, kBinary}),
                        Bytes({kIac, kWont, kBinary}), State::Asked},
        NegotiationCase{"the option withdrawn after agreement",
                        Bytes({kIac, kDo, kComPortOption, kIac, kDont, kComPortOption}),
                        Bytes({kIac, kWont, kComPortOption}), State::Refused}),
    scftest::CaseName());

struct PurgeCase {
    const char* m_Name;
    std::string m_Data;
    // Counts bytes on the wire, where an IAC in the data takes two: 'a', IAC, 'b' is four bytes
    // long there, and 2 means 'a' and the first half of the pair.
    std::size_t m_SentFirst;
    std::string m_LeftAfterPurge;
};

void PrintTo(const PurgeCase& test, std::ostream* out) { *out << test.m_Name; }

class OutQueuePurge : public ::testing::TestWithParam<PurgeCase> {};

TEST_P(OutQueuePurge, APurgeKeepsTheRestOfAUnitBegun) {
    const PurgeCase& c = GetParam();
    OutQueue out;
    // AppendData does the doubling itself, so the rows hold plain data.
    out.AppendData(reinterpret_cast<const std::uint8_t*>(c.m_Data.data()), c.m_Data.size());
    // Plays a socket write that took just this many bytes.
    out.Consume(c.m_SentFirst);
    // With half a pair already sent, its second IAC must still go out. If it were dropped, the
    // server would pair the lone IAC with whatever is sent next and misread it.
    out.DiscardData();
    // Checked before Drain, which empties the queue.
    EXPECT_EQ(out.Size(), c.m_LeftAfterPurge.size()) << c.m_Name;
    EXPECT_EQ(Drain(out), c.m_LeftAfterPurge) << c.m_Name;
}

// Two data IACs are FF FF FF FF on the wire. After three bytes the second pair is open and one FF
// must stay; after four nothing is begun and nothing stays.
INSTANTIATE_TEST_SUITE_P(
    Units, OutQueuePurge,
    ::testing::Values(PurgeCase{"nothing sent", Bytes({'a', kIac, 'b'}), 0, ""},
                      PurgeCase{"after a whole pair", Bytes({kIac, 'b'}), 2, ""},
                      PurgeCase{"inside a pair", Bytes({'a', kIac, 'b'}), 2, Bytes({kIac})},
                      PurgeCase{"inside the second of two pairs", Bytes({kIac, kIac}), 3, Bytes({kIac})},
                      PurgeCase{"after two whole pairs", Bytes({kIac, kIac}), 4, ""}),
    scftest::CaseName());

// Commands stay, whole, wherever data around them goes.
TEST(OutQueue, APurgeKeepsCommandsWhole) {
    const std::string command = Bytes({kIac, kSb, kComPortOption, 1, 0, 0, 0x25, 0x80, kIac, kSe});
    OutQueue out;
    out.AppendData(reinterpret_cast<const std::uint8_t*>("ab"), 2);
    // Control bytes are queued as they are: doubling their IACs, as AppendData does, would turn
    // the command into data.
    out.AppendControl(command);
    out.AppendData(reinterpret_cast<const std::uint8_t*>("cd"), 2);
    out.AppendControl(command);
    out.Consume(4);  // "ab" and two bytes of the first command
    // "ab" is already out and "cd" is dropped. The begun command keeps its remaining 8 of 10
    // bytes, since a server left inside a subnegotiation would swallow what follows, and the
    // second command stays complete.
    out.DiscardData();
    EXPECT_EQ(Drain(out), command.substr(2) + command);
}

}  // namespace
