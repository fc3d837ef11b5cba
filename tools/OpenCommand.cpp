// serialscf open: a terminal session on one port. The main thread reads
// standard input and hands it to a Sender, whose thread calls SendPacket; a
// second thread hands what arrives to standard output, the base's receive
// thread doing the reading from the device. So the keys are heard while a
// send waits on a stalled line.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "CommandKeys.h"
#include "Commands.h"
#include "Connection.h"
#include "HexDump.h"
#include "LineStamp.h"
#include "Os.h"
#include "Progress.h"
#include "Sender.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kReceiveWaitMs = 50;
constexpr int kInputWaitMs = 50;
constexpr unsigned long kSendTimeoutMs = 1000;
constexpr std::size_t kReceiveChunk = 4096;
constexpr std::size_t kInputChunk = 4096;
constexpr auto kLogFlushEvery = std::chrono::seconds(1);
constexpr auto kReconnectEvery = std::chrono::milliseconds(500);
constexpr auto kWait = std::chrono::milliseconds(50);
// How long the keys typed before a quit may take to go out: a quit ends the
// session within a second, whatever is queued.
constexpr auto kQuitGrace = std::chrono::milliseconds(500);
constexpr auto kReceiverGrace = std::chrono::milliseconds(200);
// How long an end waits for a line-control key's call under way: a break's
// time, not a remote port's timeout.
constexpr auto kLineCallGrace = std::chrono::milliseconds(300);
constexpr std::size_t kPipedChunksAhead = 4;  // read from a pipe ahead of the line
constexpr unsigned long kLargestBaud = 4294967295UL;
constexpr unsigned long kBreakMs = 250;        // Ctrl-T k
constexpr std::size_t kLongestHeld = 1 << 20;  // what a prompt keeps back at most

enum class End { Input, InputFailed, Quit, Interrupt, Lost, OutputFailed, SendFailed, NotBack };

const char* EndText(End end) {
    switch (end) {
        case End::Input: return "end of input";
        case End::InputFailed: return "cannot read standard input";
        case End::Quit: return "ended from the keyboard";
        case End::Interrupt: return "interrupted";
        case End::Lost: return "device lost (ReceivePacket: -94 SCF_ERR_NOTCONNECTED)";
        case End::OutputFailed: return "what arrived could not all be written";
        case End::SendFailed: return "send failed";
        case End::NotBack: return "device lost, and not back in time";
    }
    return "";
}

bool IsFailure(End end) { return end != End::Input && end != End::Quit && end != End::Interrupt; }

// Every byte that arrives, raw, appended to a file: flushed once a second,
// while bytes keep coming as well as when they pause, and at the end. The
// first failed write ends the logging, with its cause kept.
class Log {
public:
    // False with `error` set when the file cannot be opened.
    bool Open(const std::string& path, std::string& error) {
        m_Path = path;
        m_File = os::OpenToAppend(path);
        if (m_File == nullptr) error = "cannot open the log " + path + ": " + std::strerror(errno);
        return m_File != nullptr;
    }

    bool Add(const char* data, std::size_t size) {
        if (m_File == nullptr) return m_Problem.empty();
        if (std::fwrite(data, 1, size, m_File.get()) != size) return Failed();
        return FlushWhenDue();
    }
    bool FlushWhenDue() {
        if (m_File == nullptr || Clock::now() - m_Flushed < kLogFlushEvery) return m_Problem.empty();
        return Flush();
    }
    bool Flush() {
        if (m_File == nullptr) return m_Problem.empty();
        m_Flushed = Clock::now();
        return std::fflush(m_File.get()) == 0 || Failed();
    }
    const std::string& Problem() const { return m_Problem; }

private:
    bool Failed() {
        m_Problem = "log " + m_Path + ": " + std::strerror(errno);
        m_File.reset();
        return false;
    }

    std::string m_Path;
    os::File m_File{nullptr, std::fclose};
    Clock::time_point m_Flushed = Clock::now();
    std::string m_Problem;
};

// Standard output, shared by what arrives and the echo of what is typed. Its
// modes can be toggled from the keyboard.
class Screen {
public:
    Screen(const OpenOptions& options, Log& log)
        : m_Log(log),
          m_InputMap(options.m_InputMap),
          m_EchoMap(options.m_EchoMap),
          m_Hex(options.m_Hex),
          m_Timestamp(options.m_Timestamp),
          m_Echo(options.m_Echo) {}

    // False once what arrived could not be written, to the screen or the log.
    bool Arrived(const char* data, std::size_t size) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Log.Add(data, size)) return Failed(m_Log.Problem());
        const std::string mapped = m_InputMap.Apply(data, size);
        if (m_Hex) return Write(m_Dump.Add(mapped.data(), mapped.size()));
        if (m_Timestamp)
            return Write(m_Stamp.Add(mapped.data(), mapped.size(), std::chrono::system_clock::now()));
        return Write(mapped);
    }

    // The keys as typed, through the echo map; a backspace erases.
    void Echo(const char* typed, std::size_t size) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Echo) return;
        std::string shown;
        for (char c : m_EchoMap.Apply(typed, size))
            shown += c == '\b' ? std::string("\b \b") : std::string(1, c);
        Write(shown);
    }

    // A pause shows the hex line begun.
    bool Pause() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Log.FlushWhenDue()) return Failed(m_Log.Problem());
        return Write(m_Dump.Flush());
    }

    // The end: what a prompt held, the hex line begun and the log written out.
    bool Close() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Holding = false;
        std::string kept;
        kept.swap(m_Held);
        if (!Write(kept) || !Write(m_Dump.Flush())) return false;
        return m_Log.Flush() || Failed(m_Log.Problem());
    }

    // What the toggle did, in words. Typed keys have no place in a hex dump.
    std::string ToggleEcho() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_Hex && !m_Echo) return "echo stays off: hex is on (Ctrl-T h)";
        m_Echo = !m_Echo;
        return m_Echo ? "echo on" : "echo off";
    }
    std::string ToggleHex() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Hex && (m_Echo || m_Timestamp))
            return "hex stays off: echo or timestamps are on (Ctrl-T e, t)";
        if (m_Hex) Write(m_Dump.Flush());
        m_Hex = !m_Hex;
        return m_Hex ? "hex on" : "hex off";
    }
    std::string ToggleTimestamp() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_Hex && !m_Timestamp) return "timestamps stay off: hex is on (Ctrl-T h)";
        m_Timestamp = !m_Timestamp;
        return m_Timestamp ? "timestamps on" : "timestamps off";
    }
    std::string Modes() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return std::string("echo ") + (m_Echo ? "on" : "off") + ", hex " + (m_Hex ? "on" : "off") +
               ", timestamps " + (m_Timestamp ? "on" : "off");
    }

    // While a prompt is open, what arrives is kept back and shown once it
    // closes, so that it neither splits nor overwrites what is typed. Past a
    // bound it is shown anyway: nothing is ever dropped.
    bool Hold(bool held) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Holding = held;
        if (held) return true;
        std::string kept;
        kept.swap(m_Held);
        return Write(kept);
    }

    // False when the last byte shown left a line unfinished.
    bool AtLineStart() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_AtLineStart;
    }
    std::string Problem() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Problem;
    }

private:
    bool Write(const std::string& text) {
        if (text.empty()) return m_Problem.empty();
        if (!m_Problem.empty()) return false;
        if (m_Holding && m_Held.size() + text.size() <= kLongestHeld) {
            m_Held += text;
            return true;
        }
        std::string error;
        if (!os::WriteOutput(text.data(), text.size(), error)) return Failed("standard output: " + error);
        m_AtLineStart = text.back() == '\n';
        return true;
    }
    bool Failed(const std::string& problem) {
        if (m_Problem.empty()) m_Problem = problem;
        return false;
    }

    Log& m_Log;
    const ByteMap m_InputMap;
    const ByteMap m_EchoMap;
    mutable std::mutex m_Mutex;
    bool m_Hex;
    bool m_Timestamp;
    bool m_Echo;
    bool m_AtLineStart = true;
    bool m_Holding = false;
    std::string m_Held;  // what arrived while a prompt was open
    std::string m_Problem;
    HexDump m_Dump;
    LineStamp m_Stamp;
};

// The connection and who may use it: a send and a reconnect never overlap,
// nor a reconnect and a key's line control, which never waits for a send.
struct Link {
    Link(Connection& connection, const LineSettings& line) : m_Connection(connection), m_Line(line) {}

    // Before a reconnect, under both mutexes: DTR and RTS as the keys left
    // them are asked for again.
    void TakeKeyedLines() {
        if (m_KeyedDtr) m_Line.m_Dtr = m_KeyedDtr;
        if (m_KeyedRts) m_Line.m_Rts = m_KeyedRts;
        m_Connection.SetLine(m_Line);
    }

    Connection& m_Connection;
    std::mutex m_Mutex;
    LineSettings m_Line;  // as asked for; under m_Mutex
    std::atomic<bool> m_Up{true};
    std::mutex m_ControlMutex;
    std::optional<bool> m_KeyedDtr;  // under m_ControlMutex
    std::optional<bool> m_KeyedRts;
};

// Hands every byte that arrives to the screen until stopped, the device is
// lost (and, with --reconnect, not back in time) or the output fails. A new
// speed is set from here too, since a Connect may not overlap a receive.
class Receiver {
public:
    Receiver(Link& link, Screen& screen, const OpenOptions& options)
        : m_Link(link), m_Screen(screen), m_Options(options), m_Thread([this] { Run(); }) {}
    ~Receiver() { Stop(); }

    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    // Without a join, for an end that cannot wait for a reconnect behind a
    // stalled send; true once the thread has left its loop.
    bool StopSoon(Clock::time_point deadline) {
        m_Stop = true;
        while (!m_Left && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_Left;
    }
    bool Finished() const { return m_Finished; }
    End Why() const { return m_End; }
    unsigned long long Received() const { return m_Received; }
    Clock::time_point LastArrival() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_LastArrival;
    }
    void AskForLine(const LineSettings& line) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Asked = line;
    }

private:
    void Run() {
        char buffer[kReceiveChunk];
        while (!m_Stop && !m_Finished) {
            SetAskedLine();
            const int got =
                m_Link.m_Connection.Transport().ReceivePacket(buffer, sizeof buffer, kReceiveWaitMs);
            if (got > 0) {
                Arrived(buffer, static_cast<std::size_t>(got));
            } else if (got == SCF_ERR_NOTCONNECTED) {
                Lost();
            } else if (!m_Screen.Pause()) {
                Finish(End::OutputFailed);
            }
        }
        m_Screen.Pause();
        m_Left = true;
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
        if (!m_Screen.Arrived(data, size)) Finish(End::OutputFailed);
    }

    void SetAskedLine() {
        std::optional<LineSettings> asked;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            asked = std::exchange(m_Asked, std::nullopt);
        }
        if (!asked) return;
        // Said once the link is free again: a key typed on seeing it is heard.
        std::fprintf(stderr, "serialscf: %s\n", ConnectAgain(*asked).c_str());
    }

    // The words for what came of it; a failure leaves the next receive to
    // find no device, a lost device's way.
    std::string ConnectAgain(const LineSettings& asked) {
        std::lock_guard<std::mutex> guard(m_Link.m_Mutex);
        std::lock_guard<std::mutex> control(m_Link.m_ControlMutex);
        m_Link.m_Line = asked;
        m_Link.TakeKeyedLines();
        std::string error;
        if (!m_Link.m_Connection.Reconnect(error)) return error;
        m_Link.m_Connection.Transport().StartThread();
        return "connected again, asked for " + DescribeLine(asked) +
               DescribeReported(m_Link.m_Connection, m_Link.m_Line);
    }

    void Lost() {
        if (!m_Options.m_Reconnect) return Finish(End::Lost);
        m_Link.m_Up = false;
        const std::string port = m_Link.m_Line.m_Port;
        std::fprintf(stderr, "serialscf: device lost; waiting for %s to come back\n", port.c_str());
        const Clock::time_point lost = Clock::now();
        const auto timeout = std::chrono::duration<double>(m_Options.m_ReconnectTimeoutS.value_or(0));
        for (;;) {
            if (m_Stop) return;
            if (m_Options.m_ReconnectTimeoutS && Clock::now() - lost >= timeout) {
                std::fprintf(stderr, "serialscf: %s not back within %g s\n", port.c_str(),
                             *m_Options.m_ReconnectTimeoutS);
                return Finish(End::NotBack);
            }
            if (TryReconnect()) return;
            std::this_thread::sleep_for(kReconnectEvery);
        }
    }

    bool TryReconnect() {
        {
            std::lock_guard<std::mutex> guard(m_Link.m_Mutex);
            std::lock_guard<std::mutex> control(m_Link.m_ControlMutex);
            m_Link.TakeKeyedLines();
            std::string error;
            if (!m_Link.m_Connection.Reconnect(error)) return false;
            m_Link.m_Connection.Transport().StartThread();
            m_Link.m_Up = true;
        }
        std::fprintf(stderr, "serialscf: reconnected to %s\n", m_Link.m_Line.m_Port.c_str());
        return true;
    }

    Link& m_Link;
    Screen& m_Screen;
    const OpenOptions& m_Options;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Left{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<End> m_End{End::Lost};
    std::atomic<unsigned long long> m_Received{0};
    mutable std::mutex m_Mutex;
    Clock::time_point m_LastArrival{};
    std::optional<LineSettings> m_Asked;
    std::thread m_Thread;  // last: it starts once everything above stands
};

// Runs the line-control keys' calls, one at a time, on a thread of its own:
// a call on a remote port waits for the server's answer, and the keys must
// be heard meanwhile. Each call says what it did when it is done.
class LineKeys {
public:
    using Call = std::function<void()>;

    LineKeys() : m_Thread([this] { Run(); }) {}
    ~LineKeys() {
        StopBy(Clock::time_point::max());
        if (m_Thread.joinable()) m_Thread.join();
    }
    LineKeys(const LineKeys&) = delete;
    LineKeys& operator=(const LineKeys&) = delete;

    void Add(Call call) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Queue.push_back(std::move(call));
        m_Wake.notify_all();
    }
    // Drops the calls not begun; true once none is under way, waiting until
    // `deadline` for one that is.
    bool StopBy(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Stop = true;
        m_Queue.clear();
        m_Wake.notify_all();
        return m_Wake.wait_until(lock, deadline, [this] { return !m_Busy; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Wake.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
            if (m_Stop) return;
            Call call = std::move(m_Queue.front());
            m_Queue.pop_front();
            m_Busy = true;
            lock.unlock();
            call();
            lock.lock();
            m_Busy = false;
            m_Wake.notify_all();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Call> m_Queue;
    bool m_Stop = false;
    bool m_Busy = false;
    std::thread m_Thread;  // last: it starts once everything above stands
};

class Session {
public:
    Session(Link& link, Screen& screen, const OpenOptions& options, os::RawInput& raw)
        : m_Link(link),
          m_Screen(screen),
          m_Options(options),
          m_Raw(raw),
          m_Keyboard(os::IsTerminal(os::Stream::Input)),
          m_Remote(IsRemotePort(link.m_Line.m_Port)),
          m_Sender(link.m_Line, [this](const std::string& chunk) { return SendLocked(chunk); }),
          m_Receiver(link, screen, options) {}

    End Run() {
        End end = Pump();
        if (end == End::Input || end == End::InputFailed) end = DrainThen(end);
        if (end == End::Input) end = Linger();
        WindDown(end);
        if (!m_Screen.Close() && !IsFailure(end)) end = End::OutputFailed;
        return end;
    }

    // A SendPacket, or a line-control key's call, is still waiting on the
    // line: the transport may not be released while it runs, so the program
    // must end without releasing it.
    bool SendUnderWay() const { return m_InFlight > 0 || m_LineCallUnderWay; }

    // A send that failed at a keyboard was reported when it came: the user's
    // own end of the session is still a success.
    int Summarise(End end) const {
        std::string why = EndText(end);
        if (end == End::InputFailed) why += ": " + m_InputError;
        if (end == End::OutputFailed) why += ": " + m_Screen.Problem();
        if (m_NotSent > 0) {
            why += "; " + std::to_string(m_NotSent) + (m_Keyboard ? " typed bytes" : " bytes of input") +
                   " not sent";
        }
        if (m_InFlight > 0) {
            why += "; of the " + std::to_string(m_InFlight) +
                   " in the send under way, any number may or may not " +
                   (m_Remote ? "have been handed over" : "have left");
        }
        std::fprintf(stderr, "%sserialscf: %s %s, %s received, %s; %s\n", LineBreak(),
                     CountOf(m_Sender.Sent(), "byte", "bytes").c_str(),
                     m_Remote ? "handed to the device server" : "sent",
                     CountOf(m_Receiver.Received(), "byte", "bytes").c_str(),
                     CountOf(m_Errors, "error", "errors").c_str(), why.c_str());
        return IsFailure(end) ? kExitFailure : kExitOk;
    }

    // For an end without the receiver's join: see SendUnderWay.
    void StopReceivingSoon() { m_Receiver.StopSoon(Clock::now() + kReceiverGrace); }

private:
    End Pump() {
        std::vector<char> buffer(kInputChunk);
        const std::size_t ahead = kPipedChunksAhead * PacedChunk(m_Link.m_Line);
        for (;;) {
            if (os::Interrupted()) return End::Interrupt;
            if (m_Receiver.Finished()) return m_Receiver.Why();
            if (!CheckSends()) return End::SendFailed;
            if (!m_Screen.Problem().empty()) return End::OutputFailed;
            m_Raw.Keep();
            // A pipe is read only as far ahead of the line as the sender needs.
            if (!m_Keyboard && !m_Sender.WaitQueuedBelow(ahead, Clock::now() + kWait)) continue;
            const int got = os::ReadInput(buffer.data(), buffer.size(), kInputWaitMs, m_InputError);
            if (got == os::kInputFailed) return End::InputFailed;
            if (got < 0) return End::Input;
            if (got == 0) continue;
            if (!m_Keyboard) {
                Queue(buffer.data(), static_cast<std::size_t>(got));
            } else if (Keys(buffer.data(), static_cast<std::size_t>(got))) {
                return End::Quit;
            }
        }
    }

    // True when the keys end the session.
    bool Keys(const char* keys, std::size_t size) {
        using Kind = KeyAction::Kind;
        for (const KeyAction& action : m_Keys.Feed(keys, size)) {
            switch (action.m_Kind) {
                case Kind::Send: Queue(action.m_Text.data(), action.m_Text.size()); break;
                case Kind::Quit: return true;
                case Kind::ToggleEcho: Note(m_Screen.ToggleEcho()); break;
                case Kind::ToggleHex: Note(m_Screen.ToggleHex()); break;
                case Kind::ToggleTimestamp: Note(m_Screen.ToggleTimestamp()); break;
                case Kind::ShowSettings: Note(Settings()); break;
                case Kind::ListKeys: Note(CommandKeys::Help()); break;
                case Kind::SendBreak: LineControl(&Session::SendBreak); break;
                case Kind::ToggleDtr: LineControl(&Session::ToggleDtr); break;
                case Kind::ToggleRts: LineControl(&Session::ToggleRts); break;
                case Kind::ShowModemLines: LineControl(&Session::ModemLines); break;
                case Kind::AskBaud:
                    m_Screen.Hold(true);
                    std::fprintf(
                        stderr,
                        "%sserialscf: new speed (Enter sets it; Esc or Enter alone keeps it): ", LineBreak());
                    break;
                case Kind::Prompt: std::fputs(action.m_Text.c_str(), stderr); break;
                case Kind::Baud:
                    NewSpeed(action.m_Text);
                    m_Screen.Hold(false);
                    break;
                case Kind::BaudCancelled:
                    std::fputs("\nserialscf: speed kept\n", stderr);
                    m_Screen.Hold(false);
                    break;
                case Kind::Unknown:
                    Note("Ctrl-T " + action.m_Text + " is no command; Ctrl-T ? lists the keys");
                    break;
            }
            std::fflush(stderr);
        }
        return false;
    }

    void Note(const std::string& text) const {
        std::fprintf(stderr, "%sserialscf: %s\n", LineBreak(), text.c_str());
    }

    // A message on a screen where what arrived left a line unfinished starts
    // on a line of its own.
    const char* LineBreak() const {
        const bool shared = os::IsTerminal(os::Stream::Output) && os::IsTerminal(os::Stream::Error);
        return shared && !m_Screen.AtLineStart() ? "\n" : "";
    }

    std::string Settings() const {
        LineSettings line;
        {
            std::lock_guard<std::mutex> guard(m_Link.m_Mutex);
            line = m_Link.m_Line;
        }
        std::string reported;
        std::unique_lock<std::mutex> control(m_Link.m_ControlMutex, std::try_to_lock);
        if (control.owns_lock() && m_Link.m_Up) reported = DescribeReported(m_Link.m_Connection, line);
        return line.m_Port + ", asked for " + DescribeLine(line) + reported + "; " +
               CountOf(m_Sender.Sent(), "byte", "bytes") +
               (m_Remote ? " handed to the device server, " : " sent, ") +
               CountOf(m_Receiver.Received(), "byte", "bytes") + " received, " +
               CountOf(m_Errors, "error", "errors") + "; " + m_Screen.Modes();
    }

    // A line-control key's call, never behind a send nor during a
    // reconnect, which it waits for; what it did is said when it is done.
    void LineControl(std::string (Session::*call)(Connection&)) {
        m_LineKeys.Add([this, call] {
            std::unique_lock<std::mutex> control(m_Link.m_ControlMutex);
            Note(m_Link.m_Up ? (this->*call)(m_Link.m_Connection) : "not connected; the key does nothing");
            std::fflush(stderr);
        });
    }

    std::string SendBreak(Connection& connection) {
        std::string error;
        if (!connection.SendBreak(kBreakMs, error)) return error;
        return "break sent (" + std::to_string(kBreakMs) + " ms)";
    }

    std::string ToggleDtr(Connection& connection) { return ToggleLine(connection, true); }
    std::string ToggleRts(Connection& connection) { return ToggleLine(connection, false); }

    // The line's state as the plug-in reports it, turned over; kept for a
    // reconnect.
    std::string ToggleLine(Connection& connection, bool dtr) {
        const char* name = dtr ? "DTR" : "RTS";
        std::string error;
        const std::optional<SerialSCFLineState> state = connection.LineState(error);
        if (!state) return error;
        const unsigned long now = dtr ? state->m_Dtr : state->m_Rts;
        if (now != SERIALSCF_LINE_ON && now != SERIALSCF_LINE_OFF)
            return std::string(name) + " stays " + OutputLineWord(now) + ": the flow control drives it";
        const bool on = now == SERIALSCF_LINE_OFF;
        if (!(dtr ? connection.SetDtr(on, error) : connection.SetRts(on, error))) return error;
        (dtr ? m_Link.m_KeyedDtr : m_Link.m_KeyedRts) = on;
        return std::string(name) + (on ? " on" : " off");
    }

    std::string ModemLines(Connection& connection) {
        std::string error;
        const std::optional<unsigned long> lines = connection.ModemLines(error);
        return lines ? DescribeModemLines(*lines) : error;
    }

    void NewSpeed(const std::string& typed) {
        std::fputs("\n", stderr);
        std::string problem;
        const std::optional<unsigned long> baud = ParseCount(typed, kLargestBaud, problem);
        if (!baud || *baud == 0)
            return Note("speed '" + typed + "' is not from 1 to " + std::to_string(kLargestBaud));
        LineSettings line;
        {
            std::lock_guard<std::mutex> guard(m_Link.m_Mutex);
            line = m_Link.m_Line;
        }
        line.m_BaudRate = *baud;
        m_Sender.SetLine(line);
        m_Receiver.AskForLine(line);
    }

    // Piped input, or a key: out through the output map, echoed as typed.
    void Queue(const char* data, std::size_t size) {
        if (size == 0) return;
        if (m_Keyboard && !m_Link.m_Up) {
            std::fprintf(stderr, "serialscf: not connected; %zu key%s dropped\n", size, size == 1 ? "" : "s");
            return;
        }
        m_Screen.Echo(data, size);
        m_Sender.Add(m_Options.m_OutputMap.Apply(data, size));
    }

    // False when the session must end: a failed send of piped input leaves a
    // hole in what the far end gets. At a keyboard the keys typed behind the
    // failed send are dropped, and the session goes on.
    bool CheckSends() {
        const std::optional<Sender::Failure> failure = m_Sender.TakeFailure();
        if (!failure) return true;
        ++m_Errors;
        std::fprintf(stderr, "%sserialscf: send failed: %s; %s\n", LineBreak(),
                     DescribeSendFailure(failure->m_Result, failure->m_Error).c_str(),
                     DescribeSendOutcome(failure->m_Before, failure->m_Chunk, m_Remote).c_str());
        if (!m_Keyboard) return false;
        const std::size_t dropped = m_Sender.Drop();
        if (dropped > 0) std::fprintf(stderr, "serialscf: %zu typed bytes behind it dropped\n", dropped);
        m_Sender.Resume();
        return true;
    }

    int SendLocked(const std::string& data) {
        std::lock_guard<std::mutex> guard(m_Link.m_Mutex);
        return m_Link.m_Connection.Transport().SendPacket(
            data.data(), static_cast<unsigned long>(data.size()), kSendTimeoutMs);
    }

    // Everything read goes out before the end of input counts.
    End DrainThen(End end) {
        for (;;) {
            if (os::Interrupted()) return End::Interrupt;
            if (m_Receiver.Finished()) return m_Receiver.Why();
            // Drained first: a failure cannot come after it, and is caught below.
            const bool drained = m_Sender.Drained();
            if (!CheckSends()) return End::SendFailed;
            if (drained) return end;
            m_Sender.WaitDrained(Clock::now() + kWait);
        }
    }

    // Bytes may still be on their way in after the input ended: the session
    // ends once none has come for the linger time.
    End Linger() {
        const Clock::time_point inputEnded = Clock::now();
        const auto linger = std::chrono::milliseconds(m_Options.m_LingerMs);
        for (;;) {
            if (os::Interrupted()) return End::Interrupt;
            if (m_Receiver.Finished()) return m_Receiver.Why();
            if (Clock::now() - std::max(inputEnded, m_Receiver.LastArrival()) >= linger) return End::Input;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // What was typed before a quit or an interrupt goes out if the line takes
    // it in time; the rest is dropped and counted. A send still under way is
    // left to the caller (SendUnderWay).
    void WindDown(End end) {
        if (end == End::Quit || end == End::Interrupt) m_Sender.WaitDrained(Clock::now() + kQuitGrace);
        if (end != End::SendFailed) CheckSends();
        m_NotSent = m_Sender.Drop();
        m_InFlight = m_Sender.InFlight();
        m_LineCallUnderWay = !m_LineKeys.StopBy(Clock::now() + kLineCallGrace);
        if (m_InFlight == 0 && !m_LineCallUnderWay) {
            m_Sender.Stop();
            m_Receiver.Stop();
        }
    }

    Link& m_Link;
    Screen& m_Screen;
    const OpenOptions& m_Options;
    os::RawInput& m_Raw;
    const bool m_Keyboard;
    const bool m_Remote;
    CommandKeys m_Keys;
    unsigned long m_Errors = 0;
    std::size_t m_NotSent = 0;
    std::size_t m_InFlight = 0;
    std::string m_InputError;
    bool m_LineCallUnderWay = false;
    Sender m_Sender;
    LineKeys m_LineKeys;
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
    // What the line reports after set-up, where the plug-in can say: a
    // setting the device refused leaves the line as it was.
    if (os::IsTerminal(os::Stream::Input)) {
        std::fprintf(
            stderr,
            "serialscf: connected to %s, asked for %s%s; Ctrl-] or Ctrl-C ends, Ctrl-T ? lists the keys\n",
            line.m_Port.c_str(), DescribeLine(line).c_str(), DescribeReported(*connection, line).c_str());
    }
    Link link(*connection, line);
    Screen screen(options, log);
    Session session(link, screen, options, raw);
    const End end = session.Run();
    if (!session.SendUnderWay()) return session.Summarise(end);
    session.StopReceivingSoon();
    screen.Close();
    raw.GiveBack();
    const int status = session.Summarise(end);
    if (os::Interrupted()) os::EndInterrupted();
    os::EndNow(status);
}
