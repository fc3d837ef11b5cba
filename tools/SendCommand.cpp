// serialscf send: a file (or standard input) out through SendPacket, with a
// progress line on standard error when that is a terminal.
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
#include "LinePacer.h"
#include "Os.h"
#include "Progress.h"
#include "SerialDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kSendTimeoutMs = 1000;
constexpr int kInputWaitMs = 100;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// Where the bytes come from: the count read, 0 for nothing yet, os::kInputEnded
// at the end, os::kInputFailed with the cause set when a read failed.
using Source = std::function<int(char*, std::size_t, std::string& cause)>;

class Transfer {
public:
    Transfer(SCF& transport, const LineSettings& line, std::optional<std::uint64_t> total)
        : m_Transport(transport),
          m_Pacer(line),
          m_Chunk(PacedChunk(line)),
          m_Total(total),
          m_ShowProgress(os::IsTerminal(os::Stream::Error)) {}

    // `name` is what the bytes are read from, for a read error's message.
    int Run(const Source& source, const std::string& name) {
        std::vector<char> buffer(m_Chunk);
        std::string cause;
        for (;;) {
            if (os::Interrupted()) return Finish("interrupted");
            const int got = source(buffer.data(), buffer.size(), cause);
            if (got == os::kInputFailed) return Finish(("cannot read " + name + ": " + cause).c_str());
            if (got < 0) return m_Pacer.Wait() ? Finish(nullptr) : Finish("interrupted");
            if (got == 0) continue;
            if (!m_Pacer.Wait()) return Finish("interrupted");
            if (!Send(buffer.data(), static_cast<unsigned long>(got))) return Finish(m_Failure.c_str());
            Redraw(false);
        }
    }

private:
    bool Send(const char* data, unsigned long size) {
        const LinePacer::Clock::time_point handedAt = LinePacer::Clock::now();
        platform::SetLastError(0);  // the error read after a failure is this call's
        const int result = m_Transport.SendPacket(data, size, kSendTimeoutMs);
        if (result == static_cast<int>(size)) {
            m_Sent += size;
            m_Pacer.Sent(size, handedAt);
            return true;
        }
        m_Failure = "send failed: " + DescribeSendFailure(result, platform::GetLastError()) + "; " +
                    DescribeSendOutcome(m_Sent, size);
        return false;
    }

    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_Start).count(); }

    void Redraw(bool last) {
        if (!m_ShowProgress || (!last && Clock::now() - m_LastDrawn < kRedrawEvery)) return;
        m_LastDrawn = Clock::now();
        const int columns = os::TerminalColumns(os::Stream::Error);
        const std::string line = FormatProgress(m_Sent, m_Total, Seconds(), columns);
        std::fprintf(stderr, "\r%-*s%s", columns - 1, line.c_str(), last ? "\n" : "");
        std::fflush(stderr);
    }

    int Finish(const char* failure) {
        Redraw(true);
        const double seconds = Seconds();
        const std::string rate = FormatBytes(seconds > 0 ? static_cast<double>(m_Sent) / seconds : 0) + "/s";
        std::fprintf(stderr, "serialscf: %llu bytes sent in %.1f s (%s)%s%s\n",
                     static_cast<unsigned long long>(m_Sent), seconds, rate.c_str(), failure ? "; " : "",
                     failure ? failure : "");
        return failure ? kExitFailure : kExitOk;
    }

    SCF& m_Transport;
    LinePacer m_Pacer;
    const std::size_t m_Chunk;
    const std::optional<std::uint64_t> m_Total;
    const bool m_ShowProgress;
    const Clock::time_point m_Start = Clock::now();
    Clock::time_point m_LastDrawn{};
    std::uint64_t m_Sent = 0;
    std::string m_Failure;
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
    std::unique_ptr<Connection> connection = Connection::Open(options.m_Plugin, line, error);
    if (!connection) {
        std::fprintf(stderr, "serialscf: %s\n", error.c_str());
        return kExitFailure;
    }
    Transfer transfer(connection->Transport(), line, total);
    if (options.m_File.empty()) return transfer.Run(InputSource(), "standard input");
    return transfer.Run(FileSource(file.get()), options.m_File);
}
