// serialscf demo: the typical road of a host through the transport, one call
// a step, each with its result, the result's name and its time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "Connection.h"
#include "Os.h"
#include "SerialDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPacket[] = "hello, line!";
// Leaves out the closing NUL that sizeof counts: 13 - 1 = 12 bytes go over the line.
constexpr unsigned long kPacketLength = sizeof kPacket - 1;
constexpr unsigned long kReadSize = 64;
constexpr unsigned long kEchoWaitMs = 1000;
constexpr unsigned long kQuietWaitMs = 100;
constexpr double kQuietAtLeastMs = 90;  // the wait ends on a whole millisecond, so allow for rounding
constexpr unsigned long kLostWaitMs = 1000;
// Also bounds how long an idle peer takes to notice that it must stop.
constexpr int kPeerPollMs = 20;

// The far end of the null-modem: sends back whatever comes, until told to go
// away, when it hangs up.
class EchoPeer {
public:
    // The thread uses the modem from the start until GoAway has joined it, so the modem must
    // outlive the peer.
    explicit EchoPeer(os::NullModem& modem) : m_Modem(modem), m_Thread([this] { Run(); }) {}
    ~EchoPeer() { GoAway(); }

    // Waits for the total echoed since the peer started, not for new bytes. The predicate is
    // checked before the first wait, so an echo that finished earlier returns true at once; false
    // means the time ran out.
    bool WaitEchoed(std::size_t count, unsigned long timeoutMs) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_Echoed >= count; });
    }

    // Joins the thread before the hang-up, so that the far end is not closed under a read or write
    // in progress. After the first call the thread is no longer joinable, which makes the later
    // call from the destructor do nothing.
    void GoAway() {
        if (!m_Thread.joinable()) return;
        m_Stop = true;
        m_Thread.join();
        m_Modem.HangUp();
    }

private:
    void Run() {
        char buffer[256];
        while (!m_Stop) {
            const int got = m_Modem.ReadFar(buffer, sizeof buffer, kPeerPollMs);
            // The thread ends here, but stays joinable, so GoAway still joins it and hangs up.
            if (got < 0) return;
            // Zero means that nothing came within the poll; going round again is what gets m_Stop
            // looked at.
            if (got == 0 || !m_Modem.WriteFar(buffer, static_cast<std::size_t>(got))) continue;
            std::lock_guard<std::mutex> guard(m_Mutex);
            // Counted only after the write succeeded, so WaitEchoed does not report bytes that
            // were read but not yet sent back.
            m_Echoed += static_cast<std::size_t>(got);
            m_Changed.notify_all();
        }
    }

    os::NullModem& m_Modem;
    // Atomic because the demo's thread sets it while the peer's thread reads it without the mutex.
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // Guarded by m_Mutex.
    std::size_t m_Echoed = 0;
    std::thread m_Thread;  // last: it starts once everything above stands
};

// What one step gave, as the texts for its line in the table.
struct Outcome {
    std::string result;  // the code, or "-" for a call that returns nothing
    std::string name;
    // Whether the step went as the demo wants, which is not the same as success: the quiet read is
    // expected to give SCF_ERR_NODATA.
    bool expected;
    std::string note;
};

// Runs the steps in order and prints one aligned line for each as it ends.
class Road {
public:
    Road() {
        // The widths here match those of the format in Step; change both together or the columns
        // drift apart.
        std::printf("%4s  %-36s %7s  %-24s %9s  %s\n", "step", "call", "result", "name", "time ms", "check");
        std::fflush(stdout);
    }

    // False once a step has not given the expected result: the road ends there.
    bool Step(const std::string& call, const std::function<Outcome()>& run) {
        // The time covers the call of `run` alone, without the printing.
        const Clock::time_point start = Clock::now();
        const Outcome outcome = run();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("%4d  %-36s %7s  %-24s %9.2f  %s%s%s\n", ++m_Steps, call.c_str(), outcome.result.c_str(),
                    outcome.name.c_str(), ms, outcome.expected ? "ok" : "FAILED",
                    outcome.note.empty() ? "" : ": ", outcome.note.c_str());
        // Flushed so that a finished step is visible while the next one may still be waiting.
        std::fflush(stdout);
        // Sticks once set: a later step that goes well, such as the release, does not turn the
        // exit status back to success.
        m_Failed = m_Failed || !outcome.expected;
        return outcome.expected;
    }

    int Finish() const {
        if (m_Failed) {
            std::printf("\ndemo: a step did not give the expected result\n");
            return kExitFailure;
        }
        std::printf("\ndemo: all %d steps gave the expected result\n", m_Steps);
        return kExitOk;
    }

private:
    int m_Steps = 0;
    bool m_Failed = false;
};

Outcome Result(int result, bool expected, std::string note = {}) {
    return {std::to_string(result), GetResultName(result), expected, std::move(note)};
}

std::string Call(const char* name, unsigned long size, unsigned long timeoutMs) {
    return std::string(name) + "(" + std::to_string(size) + " bytes, " + std::to_string(timeoutMs) + " ms)";
}

// Reads until the whole echo is in: a byte may still be on its way when the
// first read looks.
Outcome ReadEcho(SCF& transport) {
    std::string echo;
    int reads = 0;
    int result = 0;
    // The deadline is checked only between reads, and a read may itself wait kEchoWaitMs, so the
    // loop can run for up to about twice that time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kEchoWaitMs);
    char buffer[kReadSize];
    while (echo.size() < kPacketLength && Clock::now() < deadline) {
        result = transport.ReceivePacket(buffer, sizeof buffer, kEchoWaitMs);
        ++reads;
        if (result <= 0) break;
        echo.append(buffer, static_cast<std::size_t>(result));
    }
    if (result <= 0) return Result(result, false, "no echo");
    // The whole text must match, so a part of the echo, or extra bytes after it, fails the step.
    const bool same = echo == kPacket;
    std::string note = same ? "the echo" : "not the bytes sent";
    // With 5 bytes in one read and 7 in the next, the note is "the echo in 2 reads".
    note += reads == 1 ? ", queued, at once" : " in " + std::to_string(reads) + " reads";
    // The result shown is the total over the reads, 12 for a full echo, and not that of the last
    // read.
    return Result(static_cast<int>(echo.size()), same, note);
}

// Walks one transport through its life, each call a step of m_Road. The plug-in and the peer are
// borrowed and must outlive it.
class Demo {
public:
    Demo(const Plugin& plugin, const std::string& port, EchoPeer* peer)
        : m_Plugin(plugin), m_Port(port), m_Peer(peer) {}

    int Run() {
        if (m_Road.Step("GetSCF()", [&] { return Get(); })) Walk();
        // Released even when the walk broke off early; without a transport there is nothing to
        // give back and the step is left out.
        if (m_Transport != nullptr) {
            m_Road.Step("ReleseSCF(transport)", [&] {
                m_Plugin.ReleseSCF(m_Transport);
                return Outcome{"-", "-", true, {}};
            });
        }
        return m_Road.Finish();
    }

private:
    Outcome Get() {
        std::string error;
        m_Transport = m_Plugin.GetSCF(error);
        return {m_Transport ? "ok" : "null", "a transport", m_Transport != nullptr, error};
    }

    void Walk() {
        LineSettings line;
        line.port = m_Port;
        if (!m_Road.Step("Connect(" + m_Port + ", " + DescribeLine(line) + ")",
                         [&] { return Connect(line); })) {
            return;
        }
        if (Exchange()) LoseDevice();
        // Runs whatever came of the exchange, so a transport that connected is disconnected before
        // Run releases it.
        m_Road.Step("Disconnect()", [&] { return Disconnect(); });
    }

    bool Exchange() {
        if (!m_Road.Step(Call("SendPacket", kPacketLength, kEchoWaitMs), [&] { return Send(); }))
            return false;
        // The echo is let in whole first, so that the read shows queued bytes
        // handed over at once.
        if (m_Peer != nullptr) m_Peer->WaitEchoed(kPacketLength, kEchoWaitMs);
        // The order matters: the quiet read can find an empty queue only after ReadEcho has taken
        // the echo, and && skips it when that failed.
        return m_Road.Step(Call("ReceivePacket", kReadSize, kEchoWaitMs), [&] {
            return ReadEcho(*m_Transport);
        }) && m_Road.Step(Call("ReceivePacket", kReadSize, kQuietWaitMs), [&] { return ReadQuiet(); });
    }

    void LoseDevice() {
        // With a real port there is no peer to hang up, so the loss is not tried.
        if (m_Peer == nullptr || !m_Road.Step("far end hangs up", [&] { return HangUp(); })) return;
        m_Road.Step(Call("ReceivePacket", kReadSize, kLostWaitMs), [&] { return ReadLost(); });
    }

    Outcome Connect(const LineSettings& line) {
        ResDataObject config = MakeConfig(line);
        // Keeps a code from an earlier call out of the failure's description.
        platform::SetLastError(0);
        const int result = m_Transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
        if (result == SCF_SUCCESS)
            return Result(result, true, std::string("channel ") + m_Transport->GetName());
        return Result(result, false, DescribeConnectFailure(result, platform::GetLastError()));
    }

    Outcome Send() {
        const int result = m_Transport->SendPacket(kPacket, kPacketLength, kEchoWaitMs);
        return Result(result, result == static_cast<int>(kPacketLength), "\"" + std::string(kPacket) + "\"");
    }

    Outcome ReadQuiet() {
        char buffer[kReadSize];
        const Clock::time_point start = Clock::now();
        const int result = m_Transport->ReceivePacket(buffer, sizeof buffer, kQuietWaitMs);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The code alone is not enough: SCF_ERR_NODATA after 5 ms fails the step, while after 99.7
        // ms it passes, as the wait was then really kept.
        const bool waited = ms >= kQuietAtLeastMs;
        return Result(result, result == SCF_ERR_NODATA && waited,
                      waited ? "nothing queued" : "returned too soon");
    }

    Outcome HangUp() {
        // Returns only when the peer's side is closed, so the read that follows meets a line
        // already lost.
        m_Peer->GoAway();
        return {"-", "-", true, "the echo peer closed its side"};
    }

    Outcome ReadLost() {
        char buffer[kReadSize];
        const int result = m_Transport->ReceivePacket(buffer, sizeof buffer, kLostWaitMs);
        // Here the error is the success: the step passes only if the transport reports the loss as
        // SCF_ERR_NOTCONNECTED, and a plain timeout fails it.
        return Result(result, result == SCF_ERR_NOTCONNECTED, "device lost");
    }

    Outcome Disconnect() {
        m_Transport->Disconnect();
        // The call returns nothing, so isConnected is asked to tell whether it worked.
        const bool connected = m_Transport->isConnected();
        return {"-", connected ? "isConnected() true" : "isConnected() false", !connected, {}};
    }

    const Plugin& m_Plugin;
    const std::string m_Port;
    // Null when the port was given by the user.
    EchoPeer* m_Peer;
    Road m_Road;
    // Null until Get has run, and after it if the plug-in gave none.
    SCF* m_Transport = nullptr;
};

}  // namespace

int RunDemo(const DemoOptions& options) {
    std::string error;
    std::unique_ptr<Plugin> plugin = Plugin::Load(options.plugin, error);
    if (!plugin) {
        std::fprintf(stderr, "serialscf: %s\n", error.c_str());
        return kExitFailure;
    }
    // Declared in this order because destruction runs backwards: the peer joins its thread and
    // hangs up while the modem still exists.
    std::unique_ptr<os::NullModem> modem;
    std::unique_ptr<EchoPeer> peer;
    std::string port = options.port;
    if (port.empty()) {
        modem = os::MakeNullModem(error);
        if (!modem) {
            std::fprintf(stderr, "serialscf: %s; give --port with a line whose far end echoes\n",
                         error.c_str());
            return kExitFailure;
        }
        port = modem->PortPath();
        peer = std::make_unique<EchoPeer>(*modem);
    }
    std::printf("plug-in  %s\n", plugin->Path().string().c_str());
    std::printf("line     %s (%s)\n\n", port.c_str(),
                peer ? "virtual null-modem, an echo peer on the far end" : "its far end must echo");
    // The peer is passed as null for a given port, which leaves out the wait for its echo and the
    // loss of the device.
    return Demo(*plugin, os::DevicePath(port), peer.get()).Run();
}
