// serialscf open: a terminal session on one port. Standard input goes out
// through SendPacket while a second thread hands what arrives to standard
// output; the base's receive thread does the reading from the device.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Connection.h"
#include "HexDump.h"
#include "LinePacer.h"
#include "LineStamp.h"
#include "Os.h"
#include "SerialDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kReceiveWaitMs = 50;
constexpr int kInputWaitMs = 50;
constexpr unsigned long kSendTimeoutMs = 1000;
constexpr std::size_t kReceiveChunk = 4096;
constexpr auto kLogFlushEvery = std::chrono::seconds(1);
constexpr auto kReconnectEvery = std::chrono::milliseconds(500);
constexpr char kCtrlC = 0x03;
constexpr char kCtrlBracket = 0x1d;

enum class End { Input, InputFailed, Quit, Interrupt, Lost, OutputClosed, SendFailed, NotBack };

const char* EndText(End end) {
    switch (end) {
        case End::Input: return "end of input";
        case End::InputFailed: return "cannot read standard input";
        case End::Quit: return "ended from the keyboard";
        case End::Interrupt: return "interrupted";
        case End::Lost: return "device lost (ReceivePacket: -94 SCF_ERR_NOTCONNECTED)";
        case End::OutputClosed: return "standard output closed";
        case End::SendFailed: return "send failed";
        case End::NotBack: return "device lost, and not back in time";
    }
    return "";
}

// Every byte that arrives, raw, appended to a file: flushed once a second,
// while bytes keep coming as well as when they pause, and at the end.
class Log {
public:
    // False with `error` set when the file cannot be opened.
    bool Open(const std::string& path, std::string& error) {
        m_File = os::OpenToAppend(path);
        if (m_File == nullptr) error = "cannot open the log " + path + ": " + std::strerror(errno);
        return m_File != nullptr;
    }

    void Add(const char* data, std::size_t size) {
        if (m_File == nullptr) return;
        std::fwrite(data, 1, size, m_File.get());
        FlushWhenDue();
    }
    void FlushWhenDue() {
        if (m_File == nullptr || Clock::now() - m_Flushed < kLogFlushEvery) return;
        std::fflush(m_File.get());
        m_Flushed = Clock::now();
    }

private:
    os::File m_File{nullptr, std::fclose};
    Clock::time_point m_Flushed = Clock::now();
};

// Standard output, shared by what arrives and the echo of what is sent.
class Screen {
public:
    Screen(const OpenOptions& options, Log& log) : m_Options(options), m_Log(log) {}

    // False once standard output is closed.
    bool Arrived(const char* data, std::size_t size) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Log.Add(data, size);
        const std::string mapped = m_Options.m_InputMap.Apply(data, size);
        if (m_Options.m_Hex) return Write(m_Dump.Add(mapped.data(), mapped.size()));
        if (m_Options.m_Timestamp)
            return Write(m_Stamp.Add(mapped.data(), mapped.size(), std::chrono::system_clock::now()));
        return Write(mapped);
    }

    bool Echo(const std::string& sent) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return Write(sent);
    }

    // A pause shows the hex line begun.
    bool Pause() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Log.FlushWhenDue();
        return Write(m_Dump.Flush());
    }

private:
    static bool Write(const std::string& text) {
        return text.empty() || os::WriteOutput(text.data(), text.size());
    }

    const OpenOptions& m_Options;
    Log& m_Log;
    std::mutex m_Mutex;
    HexDump m_Dump;
    LineStamp m_Stamp;
};

// The connection and who may use it: a send and a reconnect never overlap.
struct Link {
    Link(Connection& connection, const LineSettings& line) : m_Connection(connection), m_Line(line) {}

    Connection& m_Connection;
    const LineSettings& m_Line;
    std::mutex m_Mutex;
    std::atomic<bool> m_Up{true};
};

// Hands every byte that arrives to the screen until stopped, the device is
// lost (and, with --reconnect, not back in time) or the output closes.
class Receiver {
public:
    Receiver(Link& link, Screen& screen, const OpenOptions& options)
        : m_Link(link), m_Screen(screen), m_Options(options), m_Thread([this] { Run(); }) {}
    ~Receiver() { Stop(); }

    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    bool Finished() const { return m_Finished; }
    End Why() const { return m_End; }
    unsigned long long Received() const { return m_Received; }
    Clock::time_point LastArrival() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_LastArrival;
    }

private:
    void Run() {
        char buffer[kReceiveChunk];
        while (!m_Stop && !m_Finished) {
            const int got =
                m_Link.m_Connection.Transport().ReceivePacket(buffer, sizeof buffer, kReceiveWaitMs);
            if (got > 0) {
                Arrived(buffer, static_cast<std::size_t>(got));
            } else if (got == SCF_ERR_NOTCONNECTED) {
                Lost();
            } else if (!m_Screen.Pause()) {
                Finish(End::OutputClosed);
            }
        }
        m_Screen.Pause();
    }

    void Finish(End end) {
        m_End = end;
        m_Finished = true;
    }

    void Arrived(const char* data, std::size_t size) {
        m_Received += size;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_LastArrival = Clock::now();
        }
        if (!m_Screen.Arrived(data, size)) Finish(End::OutputClosed);
    }

    void Lost() {
        if (!m_Options.m_Reconnect) return Finish(End::Lost);
        m_Link.m_Up = false;
        std::fprintf(stderr, "serialscf: device lost; waiting for %s to come back\n",
                     m_Link.m_Line.m_Port.c_str());
        const Clock::time_point lost = Clock::now();
        for (;;) {
            if (m_Stop) return;
            if (m_Options.m_ReconnectTimeoutS &&
                Clock::now() - lost >= std::chrono::seconds(*m_Options.m_ReconnectTimeoutS)) {
                std::fprintf(stderr, "serialscf: %s not back within %lu s\n", m_Link.m_Line.m_Port.c_str(),
                             *m_Options.m_ReconnectTimeoutS);
                return Finish(End::NotBack);
            }
            if (TryReconnect()) return;
            std::this_thread::sleep_for(kReconnectEvery);
        }
    }

    bool TryReconnect() {
        std::lock_guard<std::mutex> guard(m_Link.m_Mutex);
        std::string error;
        if (!m_Link.m_Connection.Reconnect(error)) return false;
        m_Link.m_Connection.Transport().StartThread();
        m_Link.m_Up = true;
        std::fprintf(stderr, "serialscf: reconnected to %s\n", m_Link.m_Line.m_Port.c_str());
        return true;
    }

    Link& m_Link;
    Screen& m_Screen;
    const OpenOptions& m_Options;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<End> m_End{End::Lost};
    std::atomic<unsigned long long> m_Received{0};
    mutable std::mutex m_Mutex;
    Clock::time_point m_LastArrival{};
    std::thread m_Thread;  // last: it starts once everything above stands
};

class Session {
public:
    Session(Link& link, Screen& screen, const OpenOptions& options)
        : m_Link(link),
          m_Screen(screen),
          m_Pacer(link.m_Line),
          m_Options(options),
          m_Keyboard(os::IsTerminal(os::Stream::Input)),
          m_Receiver(link, screen, options) {}

    End Run() {
        End end = PumpInput();
        if (end == End::Input) end = Linger();
        m_Receiver.Stop();
        return end;
    }

    // A send that failed at a keyboard was reported when it came: the user's
    // own end of the session is still a success.
    int Summarise(End end) const {
        const std::string why =
            end == End::InputFailed ? std::string(EndText(end)) + ": " + m_InputError : EndText(end);
        std::fprintf(stderr, "serialscf: %llu bytes sent, %llu bytes received, %lu errors; %s\n", m_Sent,
                     m_Receiver.Received(), m_Errors, why.c_str());
        const bool failed =
            end == End::Lost || end == End::NotBack || end == End::SendFailed || end == End::InputFailed;
        return failed ? kExitFailure : kExitOk;
    }

private:
    End PumpInput() {
        std::vector<char> chunk(PacedChunk(m_Link.m_Line));
        char* buffer = chunk.data();
        for (;;) {
            if (os::Interrupted()) return End::Interrupt;
            if (m_Receiver.Finished()) return m_Receiver.Why();
            const int got = os::ReadInput(buffer, chunk.size(), kInputWaitMs, m_InputError);
            if (got == os::kInputFailed) return End::InputFailed;
            if (got < 0) return End::Input;
            std::size_t length = static_cast<std::size_t>(got);
            const char* quit = m_Keyboard ? FindQuitKey(buffer, length) : nullptr;
            if (quit != nullptr) length = static_cast<std::size_t>(quit - buffer);
            if (!Send(buffer, length)) return End::SendFailed;
            if (quit != nullptr) return End::Quit;
        }
    }

    static const char* FindQuitKey(const char* data, std::size_t size) {
        const char* end = data + size;
        const char* found = std::find_if(data, end, [](char c) { return c == kCtrlC || c == kCtrlBracket; });
        return found == end ? nullptr : found;
    }

    // False when the session must end: a failed send of piped input leaves
    // a hole in what the far end gets.
    bool Send(const char* data, std::size_t size) {
        if (size == 0) return true;
        if (m_Keyboard && !m_Link.m_Up) {
            std::fprintf(stderr, "serialscf: not connected; %zu key%s dropped\n", size, size == 1 ? "" : "s");
            return true;
        }
        const std::string mapped = m_Options.m_OutputMap.Apply(data, size);
        if (!m_Pacer.Wait()) return true;  // interrupted: the loop ends the session
        const int result = SendLocked(mapped);
        if (result == static_cast<int>(mapped.size())) {
            m_Sent += mapped.size();
            if (m_Options.m_Echo) m_Screen.Echo(mapped);
            return true;
        }
        ++m_Errors;
        std::fprintf(stderr, "serialscf: send failed: %s; %s\n",
                     DescribeSendFailure(result, platform::GetLastError()).c_str(),
                     DescribeSendOutcome(m_Sent, mapped.size()).c_str());
        return m_Keyboard;
    }

    int SendLocked(const std::string& data) {
        std::lock_guard<std::mutex> guard(m_Link.m_Mutex);
        const LinePacer::Clock::time_point handedAt = LinePacer::Clock::now();
        platform::SetLastError(0);  // the error read after a failure is this call's
        const int result = m_Link.m_Connection.Transport().SendPacket(
            data.data(), static_cast<unsigned long>(data.size()), kSendTimeoutMs);
        if (result == static_cast<int>(data.size())) m_Pacer.Sent(data.size(), handedAt);
        return result;
    }

    // Bytes may still be on their way after the input ended, out and in: the
    // session ends once the last sent can have left and none has come for
    // the linger time.
    End Linger() {
        const Clock::time_point inputEnded = Clock::now();
        const auto linger = std::chrono::milliseconds(m_Options.m_LingerMs);
        for (;;) {
            if (os::Interrupted()) return End::Interrupt;
            if (m_Receiver.Finished()) return m_Receiver.Why();
            const Clock::time_point now = Clock::now();
            if (m_Pacer.Done() && now - std::max(inputEnded, m_Receiver.LastArrival()) >= linger)
                return End::Input;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    Link& m_Link;
    Screen& m_Screen;
    LinePacer m_Pacer;
    const OpenOptions& m_Options;
    const bool m_Keyboard;
    unsigned long long m_Sent = 0;
    unsigned long m_Errors = 0;
    std::string m_InputError;
    Receiver m_Receiver;  // last: its thread starts once the session stands
};

}  // namespace

int RunOpen(const LineSettings& line, const OpenOptions& options) {
    os::CatchInterrupts();
    std::string error;
    std::unique_ptr<Connection> connection = Connection::Open(options.m_Plugin, line, error);
    if (!connection) {
        std::fprintf(stderr, "serialscf: %s\n", error.c_str());
        return kExitFailure;
    }
    // Made only once connected, so that a failed connect leaves no file behind.
    Log log;
    if (!options.m_LogPath.empty() && !log.Open(options.m_LogPath, error)) {
        std::fprintf(stderr, "serialscf: %s\n", error.c_str());
        return kExitFailure;
    }
    connection->Transport().StartThread();
    os::RawInput raw;
    if (os::IsTerminal(os::Stream::Input)) {
        std::fprintf(stderr, "serialscf: connected to %s at %s; Ctrl-] or Ctrl-C ends\n", line.m_Port.c_str(),
                     DescribeLine(line).c_str());
    }
    Link link(*connection, line);
    Screen screen(options, log);
    Session session(link, screen, options);
    return session.Summarise(session.Run());
}
