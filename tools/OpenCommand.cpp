// serialscf open: a terminal session on one port. Standard input goes out
// through SendPacket while a second thread hands what arrives to standard
// output; the base's receive thread does the reading from the device.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Connection.h"
#include "HexDump.h"
#include "LinePacer.h"
#include "Os.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kReceiveWaitMs = 50;
constexpr int kInputWaitMs = 50;
constexpr unsigned long kSendTimeoutMs = 1000;
constexpr std::size_t kReceiveChunk = 4096;
constexpr char kCtrlC = 0x03;
constexpr char kCtrlBracket = 0x1d;

enum class End { Input, Quit, Interrupt, Lost, OutputClosed };

const char* EndText(End end) {
    switch (end) {
        case End::Input: return "end of input";
        case End::Quit: return "ended from the keyboard";
        case End::Interrupt: return "interrupted";
        case End::Lost: return "device lost (ReceivePacket: -94 SCF_ERR_NOTCONNECTED)";
        case End::OutputClosed: return "standard output closed";
    }
    return "";
}

// Hands every byte that arrives to standard output until stopped, the device
// is lost or the output closes.
class Receiver {
public:
    Receiver(SCF& transport, bool hex) : m_Transport(transport), m_Hex(hex), m_Thread([this] { Run(); }) {}
    ~Receiver() { Stop(); }

    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    bool Finished() const { return m_Finished; }
    End Why() const { return m_Lost ? End::Lost : End::OutputClosed; }
    unsigned long long Received() const { return m_Received; }
    Clock::time_point LastArrival() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_LastArrival;
    }

private:
    void Run() {
        char buffer[kReceiveChunk];
        while (!m_Stop && !m_Finished) {
            const int got = m_Transport.ReceivePacket(buffer, sizeof buffer, kReceiveWaitMs);
            if (got > 0) {
                Arrived(buffer, static_cast<std::size_t>(got));
            } else if (got == SCF_ERR_NOTCONNECTED) {
                m_Lost = true;
                m_Finished = true;
            } else {
                Write(m_Dump.Flush());  // a pause shows the hex line begun
            }
        }
        Write(m_Dump.Flush());
    }

    void Arrived(const char* data, std::size_t size) {
        m_Received += size;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_LastArrival = Clock::now();
        }
        if (m_Hex) {
            Write(m_Dump.Add(data, size));
        } else if (!os::WriteOutput(data, size)) {
            m_Finished = true;
        }
    }

    void Write(const std::string& text) {
        if (!text.empty() && !os::WriteOutput(text.data(), text.size())) m_Finished = true;
    }

    SCF& m_Transport;
    const bool m_Hex;
    HexDump m_Dump;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<bool> m_Lost{false};
    std::atomic<unsigned long long> m_Received{0};
    mutable std::mutex m_Mutex;
    Clock::time_point m_LastArrival{};
    std::thread m_Thread;  // last: it starts once everything above stands
};

class Session {
public:
    Session(SCF& transport, const LineSettings& line, const OpenOptions& options)
        : m_Transport(transport),
          m_Line(line),
          m_Pacer(line),
          m_Options(options),
          m_Keyboard(os::IsTerminal(os::Stream::Input)),
          m_Receiver(transport, options.hex) {}

    End Run() {
        End end = PumpInput();
        if (end == End::Input) end = Linger();
        m_Receiver.Stop();
        return end;
    }

    int Summarise(End end) const {
        std::fprintf(stderr, "serialscf: %llu bytes sent, %llu bytes received, %lu errors; %s\n", m_Sent,
                     m_Receiver.Received(), m_Errors, EndText(end));
        return end == End::Lost || m_Errors != 0 ? kExitFailure : kExitOk;
    }

private:
    End PumpInput() {
        std::vector<char> chunk(PacedChunk(m_Line));
        char* buffer = chunk.data();
        for (;;) {
            if (os::Interrupted()) return End::Interrupt;
            if (m_Receiver.Finished()) return m_Receiver.Why();
            if (!m_Pacer.Wait()) return End::Interrupt;
            const int got = os::ReadInput(buffer, chunk.size(), kInputWaitMs);
            if (got < 0) return End::Input;
            std::size_t length = static_cast<std::size_t>(got);
            const char* quit = m_Keyboard ? FindQuitKey(buffer, length) : nullptr;
            if (quit != nullptr) length = static_cast<std::size_t>(quit - buffer);
            Send(buffer, length);
            if (quit != nullptr) return End::Quit;
        }
    }

    static const char* FindQuitKey(const char* data, std::size_t size) {
        const char* end = data + size;
        const char* found = std::find_if(data, end, [](char c) { return c == kCtrlC || c == kCtrlBracket; });
        return found == end ? nullptr : found;
    }

    void Send(const char* data, std::size_t size) {
        if (size == 0) return;
        const int result = m_Transport.SendPacket(data, static_cast<unsigned long>(size), kSendTimeoutMs);
        if (result == static_cast<int>(size)) {
            m_Sent += size;
            m_Pacer.Sent(size);
            return;
        }
        if (m_Errors++ == 0) {
            std::fprintf(stderr, "serialscf: %zu bytes could not be sent (SendPacket: %s)\n", size,
                         DescribeResult(result).c_str());
        }
    }

    // Bytes may still be on their way after the input ended, out and in: the
    // session ends once the last sent can have left and none has come for
    // the linger time.
    End Linger() {
        const Clock::time_point inputEnded = Clock::now();
        const auto linger = std::chrono::milliseconds(m_Options.lingerMs);
        for (;;) {
            if (os::Interrupted()) return End::Interrupt;
            if (m_Receiver.Finished()) return m_Receiver.Why();
            const Clock::time_point now = Clock::now();
            if (m_Pacer.Done() && now - std::max(inputEnded, m_Receiver.LastArrival()) >= linger)
                return End::Input;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    SCF& m_Transport;
    const LineSettings& m_Line;
    LinePacer m_Pacer;
    const OpenOptions& m_Options;
    const bool m_Keyboard;
    unsigned long long m_Sent = 0;
    unsigned long m_Errors = 0;
    Receiver m_Receiver;  // last: its thread starts once the session stands
};

}  // namespace

int RunOpen(const LineSettings& line, const OpenOptions& options) {
    os::CatchInterrupts();
    std::string error;
    std::unique_ptr<Connection> connection = Connection::Open(options.plugin, line, error);
    if (!connection) {
        std::fprintf(stderr, "serialscf: %s\n", error.c_str());
        return kExitFailure;
    }
    SCF& transport = connection->Transport();
    transport.StartThread();
    os::RawInput raw;
    if (os::IsTerminal(os::Stream::Input)) {
        std::fprintf(stderr, "serialscf: connected to %s at %s; Ctrl-] or Ctrl-C ends\n", line.port.c_str(),
                     DescribeLine(line).c_str());
    }
    Session session(transport, line, options);
    return session.Summarise(session.Run());
}
