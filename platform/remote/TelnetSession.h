// What may live here: the Telnet side of a remote port (RFC 854, RFC 1143,
// RFC 2217), with no socket: bytes from the server go in, data bytes and the
// server's answers come out, and everything to send is queued in an OutQueue.
// Pure, so that it can be tested with tables and fuzzed alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace platform::remote::telnet {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPortOption = 44;

// Client-to-server command codes of the COM-PORT-OPTION; the server answers
// with the code plus kServerOffset.
enum class ComPort : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyModemState = 7,
    PurgeData = 12,
};
constexpr std::uint8_t kServerOffset = 100;
constexpr std::uint8_t kPurgeReceive = 1;  // PURGE-DATA: the server's receive buffer
// SET-CONTROL's values for the outbound (or both) flow control, the lines and the break.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kXonXoffFlowControl = 2;
constexpr std::uint8_t kHardwareFlowControl = 3;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kDsrFlowControl = 19;
// The start and stop characters of XON/XOFF flow control, which SET-CONTROL cannot change.
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Bytes waiting to be sent, in whole units: an escaped data byte or a whole
// command. A send may stop inside a unit; purging data then keeps the rest of
// that unit, so that the wire never carries half an IAC pair or half a command.
class OutQueue {
public:
    void AppendData(const std::uint8_t* data, std::size_t size);
    void AppendControl(const std::string& bytes);

    bool Empty() const { return m_Chunks.empty(); }
    std::size_t Size() const { return m_Size; }
    // The first contiguous run of bytes to send.
    const std::uint8_t* Front(std::size_t& size) const;
    void Consume(std::size_t sent);
    // Drops every queued data byte except the rest of a unit already begun.
    void DiscardData();

private:
    struct Chunk {
        bool m_Control = false;
        std::string m_Bytes;
    };
    std::deque<Chunk> m_Chunks;
    std::size_t m_SentOfFront = 0;
    std::size_t m_Size = 0;
};

// The four line settings as RFC 2217 codes; 0 stands for "not known yet".
struct ComPortSettings {
    std::uint32_t m_BaudRate = 0;
    std::uint8_t m_DataSize = 0;
    std::uint8_t m_Parity = 0;
    std::uint8_t m_StopSize = 0;
};

class Session {
public:
    enum class ComPortState : std::uint8_t { Asked, Agreed, Refused };

    // Queues our opening requests.
    void Start(OutQueue& out);

    // Parses bytes from the server: data bytes go to `data` (never more than
    // `size` of them, so a buffer of `size` always suffices), answers to
    // negotiation go to `out`. Returns the number of data bytes.
    std::size_t Receive(const std::uint8_t* in, std::size_t size, std::uint8_t* data, OutQueue& out);

    ComPortState GetComPortState() const { return m_ComPort; }
    const ComPortSettings& Confirmed() const { return m_Confirmed; }
    // The value of the server's last SET-CONTROL answer, and the modem state
    // it last notified (its upper four bits are the lines, its lower four
    // their changes); 0 before any.
    std::uint8_t LastControl() const { return m_LastControl; }
    std::uint8_t ModemState() const { return m_ModemState; }
    // Counts the server's answers to each command, so a waiter can tell a new one.
    std::uint32_t AnswerCount(ComPort command) const;
    // How many of the last Receive's data bytes came before the last purge answer in it.
    std::size_t DataBeforePurgeAnswer() const { return m_DataBeforeAnswer; }

    // A COM-PORT-OPTION request with its value big-endian, escaped.
    static std::string Request(ComPort command, std::uint32_t value, std::size_t width);

private:
    enum class Parse : std::uint8_t { Data, Iac, Verb, Sub, SubIac };
    // RFC 1143's states of one side of an option; we never change our mind,
    // so its queue bit is not needed.
    enum class Q : std::uint8_t { No, Yes, WantNo, WantYes };
    static constexpr std::size_t kLongestSub = 32;

    void OnVerb(std::uint8_t verb, std::uint8_t option, OutQueue& out);
    void OnSubnegotiation();
    static bool WeWant(std::uint8_t option, bool ours);
    void Ask(std::uint8_t verb, std::uint8_t option, OutQueue& out);

    Parse m_Parse = Parse::Data;
    std::uint8_t m_Verb = 0;
    std::string m_Sub;
    std::array<Q, 256> m_Us{};
    std::array<Q, 256> m_Him{};
    ComPortState m_ComPort = ComPortState::Asked;
    ComPortSettings m_Confirmed;
    std::uint8_t m_LastControl = 0;
    std::uint8_t m_ModemState = 0;
    std::array<std::uint32_t, 13> m_Answers{};
    std::size_t m_Produced = 0;
    std::size_t m_DataBeforeAnswer = 0;
};

}  // namespace platform::remote::telnet
