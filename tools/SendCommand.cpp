// serialscf send: a file (or standard input) out through SendPacket, from
// byte --skip on, with a progress line on standard error when that is a
// terminal. The sends run on the Sender's thread, so that an interrupt is
// heard during a stall.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Commands.h"
#include "Connection.h"
#include "Os.h"
#include "Progress.h"
#include "Sender.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kSendTimeoutMs = 1000;
constexpr int kInputWaitMs = 100;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr auto kWait = std::chrono::milliseconds(50);

// Where the bytes come from: the count read, 0 for nothing yet, os::kInputEnded
// at the end, os::kInputFailed with the cause set when a read failed.
using Source = std::function<int(char*, std::size_t, std::string& cause)>;

class Transfer {
public:
    Transfer(SCF& transport, const LineSettings& line, std::optional<std::uint64_t> total,
             std::uint64_t skipped)
        : m_Remote(IsRemotePort(line.m_Port)),
          m_Chunk(PacedChunk(line)),
          m_Total(total),
          m_Skipped(skipped),
          m_ShowProgress(os::IsTerminal(os::Stream::Error)),
          m_Sender(line, [&transport](const std::string& chunk) {
              return transport.SendPacket(chunk.data(), static_cast<unsigned long>(chunk.size()),
                                          kSendTimeoutMs);
          }) {}

    // `name` is what the bytes are read from, for a read error's message.
    int Run(const Source& source, const std::string& name) {
        std::vector<char> buffer(m_Chunk);
        std::string cause;
        for (;;) {
            if (os::Interrupted()) return Interrupted();
            if (std::optional<Sender::Failure> failure = m_Sender.TakeFailure()) return Failed(*failure);
            Redraw(false);
            // Read only a little ahead of the line, so that an interrupt drops little.
            if (!m_Sender.WaitQueuedBelow(2 * m_Chunk, Clock::now() + kWait)) continue;
            const int got = source(buffer.data(), buffer.size(), cause);
            if (got == os::kInputFailed) return Drain(("cannot read " + name + ": " + cause).c_str());
            if (got < 0) return Drain(nullptr);
            if (got > 0) m_Sender.Add(std::string(buffer.data(), static_cast<std::size_t>(got)));
        }
    }

private:
    // Everything handed over goes out, and has had its line time, before the
    // run ends with `why` (null: the whole input was sent).
    int Drain(const char* why) {
        for (;;) {
            if (os::Interrupted()) return Interrupted();
            // Drained first: a failure cannot come after it, and is caught below.
            const bool drained = m_Sender.Drained();
            if (std::optional<Sender::Failure> failure = m_Sender.TakeFailure()) return Failed(*failure);
            if (drained) return Finish(why);
            m_Sender.WaitDrained(Clock::now() + kWait);
            Redraw(false);
        }
    }

    int Failed(const Sender::Failure& failure) {
        return Finish(("send failed: " + DescribeSendFailure(failure.m_Result, failure.m_Error) + "; " +
                       Outcome(failure.m_Before, failure.m_Chunk))
                          .c_str());
    }

    // The interrupt is the cause, also during a stall. A send still under way
    // may not be waited for, nor may its transport be released: the program
    // ends at once, and the system closes the port.
    int Interrupted() {
        m_Sender.Drop();
        const std::size_t inFlight = m_Sender.InFlight();
        if (inFlight == 0) return Finish("interrupted");
        Finish(("interrupted; " + Outcome(m_Sender.Sent(), inFlight)).c_str());
        os::EndInterrupted();
        os::EndNow(kExitFailure);
    }

    std::string Outcome(unsigned long long before, std::size_t chunk) const {
        // The report's first words gave the count already.
        return DescribeInDoubt(chunk, m_Remote) + "; " + DescribeResume(m_Skipped + before, chunk, m_Remote);
    }

    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_Start).count(); }

    void Redraw(bool last) {
        if (!m_ShowProgress || (!last && Clock::now() - m_LastDrawn < kRedrawEvery)) return;
        m_LastDrawn = Clock::now();
        const int columns = os::TerminalColumns(os::Stream::Error);
        const std::string line = FormatProgress(m_Sender.Sent(), m_Total, Seconds(), columns);
        std::fprintf(stderr, "\r%-*s%s", columns - 1, line.c_str(), last ? "\n" : "");
        std::fflush(stderr);
    }

    int Finish(const char* failure) {
        Redraw(true);
        const double seconds = Seconds();
        const unsigned long long sent = m_Sender.Sent();
        const std::string rate = FormatBytes(seconds > 0 ? static_cast<double>(sent) / seconds : 0) + "/s";
        std::fprintf(stderr, "serialscf: %s %s in %.1f s (%s)%s%s\n", CountOf(sent, "byte", "bytes").c_str(),
                     m_Remote ? "handed to the device server" : "sent", seconds, rate.c_str(),
                     failure ? "; " : "", failure ? failure : "");
        return failure ? kExitFailure : kExitOk;
    }

    const bool m_Remote;
    const std::size_t m_Chunk;
    const std::optional<std::uint64_t> m_Total;
    const std::uint64_t m_Skipped;
    const bool m_ShowProgress;
    const Clock::time_point m_Start = Clock::now();
    Clock::time_point m_LastDrawn{};
    Sender m_Sender;  // last: its thread starts once the transfer stands
};

using os::File;

// A read error is told once the bytes read before it are handed on.
Source FileSource(std::FILE* file) {
    auto failure = std::make_shared<std::string>();
    return [file, failure](char* buffer, std::size_t size, std::string& cause) {
        const std::size_t got = std::fread(buffer, 1, size, file);
        if (std::ferror(file) && failure->empty()) *failure = std::strerror(errno);
        if (got > 0) return static_cast<int>(got);
        cause = *failure;
        return failure->empty() ? os::kInputEnded : os::kInputFailed;
    };
}

Source InputSource() {
    return [](char* buffer, std::size_t size, std::string& cause) {
        return os::ReadInput(buffer, size, kInputWaitMs, cause);
    };
}

// Opens the file to send and tells its size; false with `problem` set when it
// cannot be read.
bool OpenFile(const std::string& path, File& file, std::optional<std::uint64_t>& total,
              std::string& problem) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        problem = "it is a directory";
        return false;
    }
    file = File(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) total = size;
    return true;
}

// Reads past the first `count` bytes of the input; false with `problem` set
// when it ends or fails before.
bool SkipInput(const Source& source, std::uint64_t count, std::string& problem) {
    std::vector<char> buffer(65536);
    std::uint64_t skipped = 0;
    std::string cause;
    while (skipped < count) {
        if (os::Interrupted()) {
            problem = "interrupted";
            return false;
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - skipped));
        const int got = source(buffer.data(), wanted, cause);
        if (got == os::kInputFailed) {
            problem = cause;
            return false;
        }
        if (got < 0) {
            problem = "it ends after " + std::to_string(skipped) + " bytes, before byte " +
                      std::to_string(count) + " that --skip starts at";
            return false;
        }
        skipped += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

int RunSend(const LineSettings& line, const SendOptions& options) {
    os::CatchInterrupts();
    File file(nullptr, std::fclose);
    std::optional<std::uint64_t> total;
    std::string error;
    if (!options.m_File.empty() && !OpenFile(options.m_File, file, total, error)) {
        std::fprintf(stderr, "serialscf: cannot read %s: %s\n", options.m_File.c_str(), error.c_str());
        return kExitFailure;
    }
    const Source source = options.m_File.empty() ? InputSource() : FileSource(file.get());
    const std::string name = options.m_File.empty() ? "standard input" : options.m_File;
    // Skipped before the port is opened: a skip past the end touches no line.
    if (!SkipInput(source, options.m_Skip, error)) {
        std::fprintf(stderr, "serialscf: cannot skip %llu bytes of %s: %s\n",
                     static_cast<unsigned long long>(options.m_Skip), name.c_str(), error.c_str());
        return kExitFailure;
    }
    if (total) total = *total - options.m_Skip;
    std::unique_ptr<Connection> connection = Connection::Open(options.m_Plugin, line, error);
    if (!connection) {
        std::fprintf(stderr, "serialscf: %s\n", error.c_str());
        return kExitFailure;
    }
    Transfer transfer(connection->Transport(), line, total, options.m_Skip);
    return transfer.Run(source, name);
}
