// What may live here: the Telnet parser, RFC 1143 negotiation and the output
// queue of TelnetSession.h; bytes in, bytes out, no socket.
#include "TelnetSession.h"

#include <algorithm>

namespace platform::remote::telnet {

namespace {

// Built from a list of three chars, so the length is three even for kBinary, whose code is a zero
// byte. Handled as a C string, that command would lose its last byte.
std::string Command(std::uint8_t verb, std::uint8_t option) {
    return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// 255 opens a command on the wire, so a literal 255 goes out twice: 41 FF becomes 41 FF FF.
void AppendEscapedTo(std::string& out, std::uint8_t byte) {
    out.push_back(static_cast<char>(byte));
    if (byte == kIac) out.push_back(static_cast<char>(kIac));
}

}  // namespace

// Whole escaped units join the last data chunk, or a new one behind a control chunk, which keeps
// the order of data and commands. A data chunk thus begins on a unit, which DiscardData relies on.
// m_Size counts wire bytes, doubled IACs included.
void OutQueue::AppendData(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    if (m_Chunks.empty() || m_Chunks.back().m_Control) m_Chunks.push_back(Chunk{false, {}});
    std::string& bytes = m_Chunks.back().m_Bytes;
    const std::size_t before = bytes.size();
    for (std::size_t i = 0; i < size; ++i) AppendEscapedTo(bytes, data[i]);
    m_Size += bytes.size() - before;
}

// The bytes are queued as given, so a caller escapes them first, as Request does.
void OutQueue::AppendControl(const std::string& bytes) {
    if (bytes.empty()) return;
    // Commands queued together leave in one send, and so in one segment: a
    // server that answers each segment alone would hold its next answer for
    // our delayed acknowledgement.
    if (!m_Chunks.empty() && m_Chunks.back().m_Control) {
        m_Chunks.back().m_Bytes += bytes;
    } else {
        m_Chunks.push_back(Chunk{true, bytes});
    }
    m_Size += bytes.size();
}

// The pointer leads into the front chunk's own string; use it before the queue is changed again,
// as an append may reallocate that string. Unless the queue is empty, the size is above zero.
const std::uint8_t* OutQueue::Front(std::size_t& size) const {
    if (m_Chunks.empty()) {
        size = 0;
        return nullptr;
    }
    const std::string& bytes = m_Chunks.front().m_Bytes;
    size = bytes.size() - m_SentOfFront;
    return reinterpret_cast<const std::uint8_t*>(bytes.data()) + m_SentOfFront;
}

// May run across chunks: with 3 and 5 bytes queued and none sent, Consume(4) drops the first chunk
// and leaves the offset at 1 in the second. A count beyond what is queued is ignored.
void OutQueue::Consume(std::size_t sent) {
    while (sent > 0 && !m_Chunks.empty()) {
        const std::size_t left = m_Chunks.front().m_Bytes.size() - m_SentOfFront;
        const std::size_t step = std::min(sent, left);
        m_SentOfFront += step;
        m_Size -= step;
        sent -= step;
        // A finished chunk goes at once, so Empty() means nothing is left to send and the offset
        // stays below the front chunk's size.
        if (m_SentOfFront == m_Chunks.front().m_Bytes.size()) {
            m_Chunks.pop_front();
            m_SentOfFront = 0;
        }
    }
}

void OutQueue::DiscardData() {
    std::deque<Chunk> kept;
    std::size_t size = 0;
    std::size_t sentOfFront = 0;
    for (std::size_t index = 0; index < m_Chunks.size(); ++index) {
        Chunk& chunk = m_Chunks[index];
        if (chunk.m_Control) {
            // A half-sent command stays at the front and resumes where it stopped.
            if (index == 0) sentOfFront = m_SentOfFront;
            size += chunk.m_Bytes.size() - (index == 0 ? m_SentOfFront : 0);
            kept.push_back(std::move(chunk));
            continue;
        }
        // Data of which nothing has been sent goes entirely; just the front chunk can be partly
        // sent.
        if (index != 0 || m_SentOfFront == 0) continue;
        // Escaped data begins on a unit; an odd run of IAC before the send
        // position means the second byte of a pair is still due.
        std::size_t run = 0;
        // For 41 FF FF with two bytes sent, the run is 1 and one FF is still due; with three sent,
        // it is 2 and the pair is complete.
        while (run < m_SentOfFront &&
               static_cast<std::uint8_t>(chunk.m_Bytes[m_SentOfFront - 1 - run]) == kIac) {
            ++run;
        }
        if (run % 2 == 1) {
            // Kept as control, so that another discard leaves it alone and new data starts a chunk
            // of its own.
            kept.push_back(Chunk{true, std::string(1, static_cast<char>(kIac))});
            size += 1;
        }
    }
    m_Chunks = std::move(kept);
    m_SentOfFront = sentOfFront;
    m_Size = size;
}

// Call this before the first Receive: it sets these options to WantYes, so that the server's
// replies settle them without a further answer from us.
void Session::Start(OutQueue& out) {
    Ask(kWill, kBinary, out);
    Ask(kDo, kBinary, out);
    Ask(kWill, kSuppressGoAhead, out);
    Ask(kDo, kSuppressGoAhead, out);
    Ask(kWill, kComPortOption, out);
}

void Session::Ask(std::uint8_t verb, std::uint8_t option, OutQueue& out) {
    (verb == kWill ? m_Us : m_Him)[option] = Q::WantYes;
    out.AppendControl(Command(verb, option));
}

bool Session::WeWant(std::uint8_t option, bool ours) {
    if (option == kBinary || option == kSuppressGoAhead) return true;
    // The server offering the option to us makes no sense; only we speak it as client.
    return ours && option == kComPortOption;
}

// The count may wrap, so compare it for a change from the value taken before the request, not for
// a larger one.
std::uint32_t Session::AnswerCount(ComPort command) const {
    return m_Answers[static_cast<std::size_t>(command)];
}

// Sends the low `width` bytes of the value; `width` is at most 4, as a wider shift of a 32-bit
// value is undefined. 115200 at width 4 gives FF FA 2C 01 00 01 C2 00 FF F0.
std::string Session::Request(ComPort command, std::uint32_t value, std::size_t width) {
    std::string bytes{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPortOption),
                      static_cast<char>(command)};
    for (std::size_t index = width; index-- > 0;) {
        AppendEscapedTo(bytes, static_cast<std::uint8_t>(value >> (8 * index)));
    }
    bytes.push_back(static_cast<char>(kIac));
    bytes.push_back(static_cast<char>(kSe));
    return bytes;
}

// The parser state, the pending verb and the partial subnegotiation are members, so a sequence
// split between two reads continues in the next call.
std::size_t Session::Receive(const std::uint8_t* in, std::size_t size, std::uint8_t* data, OutQueue& out) {
    // An alias of the member, so that OnSubnegotiation can see how many data bytes came before it.
    std::size_t& produced = m_Produced;
    produced = 0;
    m_DataBeforeAnswer = 0;
    for (std::size_t index = 0; index < size; ++index) {
        const std::uint8_t byte = in[index];
        switch (m_Parse) {
            case Parse::Data:
                if (byte == kIac) {
                    m_Parse = Parse::Iac;
                } else {
                    data[produced++] = byte;
                }
                break;
            case Parse::Iac:
                if (byte == kIac) {
                    data[produced++] = byte;
                    m_Parse = Parse::Data;
                } else if (byte >= kWill) {
                    m_Verb = byte;
                    m_Parse = Parse::Verb;
                } else if (byte == kSb) {
                    m_Sub.clear();
                    m_Parse = Parse::Sub;
                } else {
                    // NOP, GA, AYT, a stray SE and the like carry nothing for a serial line.
                    m_Parse = Parse::Data;
                }
                break;
            case Parse::Verb:
                OnVerb(m_Verb, byte, out);
                m_Parse = Parse::Data;
                break;
            case Parse::Sub:
                if (byte == kIac) {
                    m_Parse = Parse::SubIac;
                } else if (m_Sub.size() < kLongestSub) {
                    // Longer ones are cut; no answer we read is that long.
                    m_Sub.push_back(static_cast<char>(byte));
                }
                break;
            case Parse::SubIac:
                if (byte == kIac) {
                    if (m_Sub.size() < kLongestSub) m_Sub.push_back(static_cast<char>(byte));
                    m_Parse = Parse::Sub;
                } else if (byte == kSe) {
                    OnSubnegotiation();
                    m_Parse = Parse::Data;
                } else {
                    // A subnegotiation cut short by another command: dropped,
                    // and the command is read as one.
                    m_Parse = Parse::Iac;
                    // Reads the byte again in the Iac state: in FF FA 2C FF FB 00, the FB is then
                    // taken as WILL. At index 0 the unsigned wrap is undone by the loop's
                    // increment.
                    --index;
                }
                break;
        }
    }
    return produced;
}

// DO and DONT concern our side, WILL and WONT the server's. A verb that merely repeats a settled
// state gets no answer, which keeps the two ends from answering each other forever; an unwanted
// offer is refused.
void Session::OnVerb(std::uint8_t verb, std::uint8_t option, OutQueue& out) {
    const bool ours = verb == kDo || verb == kDont;
    const bool positive = verb == kDo || verb == kWill;
    Q& state = (ours ? m_Us : m_Him)[option];
    const std::uint8_t yes = ours ? kWill : kDo;
    const std::uint8_t no = ours ? kWont : kDont;
    switch (state) {
        case Q::No:
            if (positive) {
                if (WeWant(option, ours)) {
                    state = Q::Yes;
                    out.AppendControl(Command(yes, option));
                } else {
                    out.AppendControl(Command(no, option));
                }
            }
            break;
        case Q::Yes:
            if (!positive) {
                state = Q::No;
                out.AppendControl(Command(no, option));
            }
            break;
        case Q::WantNo: state = Q::No; break;
        case Q::WantYes: state = positive ? Q::Yes : Q::No; break;
    }
    // Follows later changes too: a DONT after agreement turns Agreed into Refused.
    if (ours && option == kComPortOption) {
        m_ComPort = m_Us[option] == Q::Yes ? ComPortState::Agreed : ComPortState::Refused;
    }
}

void Session::OnSubnegotiation() {
    if (m_Sub.size() < 2 || static_cast<std::uint8_t>(m_Sub[0]) != kComPortOption) return;
    const auto code = static_cast<std::uint8_t>(m_Sub[1]);
    // With 13 counters, codes 101 to 112 pass; the lower bound also keeps the subtraction from
    // going below 1.
    if (code <= kServerOffset || static_cast<std::size_t>(code - kServerOffset) >= m_Answers.size()) return;
    const auto command = static_cast<ComPort>(code - kServerOffset);
    const std::string value = m_Sub.substr(2);
    std::uint32_t number = 0;
    // Big-endian: 00 00 25 80 gives 9600. An overlong value loses its high bytes here, but the
    // length check then drops it.
    for (const char byte : value) number = (number << 8) | static_cast<std::uint8_t>(byte);
    // An answer of the wrong length is not an answer.
    const std::size_t width = command == ComPort::SetBaudRate ? 4 : 1;
    if (value.size() != width) return;
    switch (command) {
        case ComPort::SetBaudRate: m_Confirmed.m_BaudRate = number; break;
        case ComPort::SetDataSize: m_Confirmed.m_DataSize = static_cast<std::uint8_t>(number); break;
        case ComPort::SetParity: m_Confirmed.m_Parity = static_cast<std::uint8_t>(number); break;
        case ComPort::SetStopSize: m_Confirmed.m_StopSize = static_cast<std::uint8_t>(number); break;
        case ComPort::SetControl: m_LastControl = static_cast<std::uint8_t>(number); break;
        case ComPort::NotifyModemState: m_ModemState = static_cast<std::uint8_t>(number); break;
        default: break;
    }
    // Counted after the value is stored, and also for commands that store none, such as a purge.
    ++m_Answers[static_cast<std::size_t>(command)];
    // With 5 data bytes, the purge answer and 3 more in one Receive, this is 5 while Receive
    // returns 8. A later purge answer in the same call replaces it.
    if (command == ComPort::PurgeData) m_DataBeforeAnswer = m_Produced;
}

}  // namespace platform::remote::telnet
