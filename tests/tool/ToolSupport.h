// What the tests of the built serialscf share: the terminal they type at,
// an open session proven connected, files and byte patterns they make.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PtyPair.h"
#include "ToolProcess.h"
#include "UniqueFd.h"

namespace scftest {

using namespace std::chrono_literals;
using platform::posix::UniqueFd;

inline const std::string kNoSuchPort = "/dev/serialscf-no-such-port";

inline ToolSetup Streams(int terminalInput, int terminalError, std::string plugin = {}) {
    ToolSetup setup;
    setup.m_TerminalInput = terminalInput;
    setup.m_TerminalError = terminalError;
    setup.m_Plugin = std::move(plugin);
    return setup;
}

// Every byte value, the session's own keys (Ctrl-C, Ctrl-]) and line ends
// among them: from a pipe they are data like any other.
inline std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + seed + i / 256) & 0xFF);
    return data;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the program sends on the line. Until it has opened the port, the
// master side reads as hung up, so an empty read is tried again.
inline std::string ReadLine(PtyPair& pty, std::size_t count, std::chrono::milliseconds timeout = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    while (data.size() < count && std::chrono::steady_clock::now() < deadline) {
        const std::string got = pty.ReadExactly(count - data.size(), 100ms);
        if (got.empty()) std::this_thread::sleep_for(5ms);
        data += got;
    }
    return data;
}

class TempFile {
public:
    explicit TempFile(const std::string& contents) {
        char pattern[] = "/tmp/serialscf-test-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        m_Path = pattern;
        std::ofstream(m_Path, std::ios::binary) << contents;
    }
    ~TempFile() { std::remove(m_Path.c_str()); }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// A terminal for the program's standard streams: a pseudo-terminal pair set
// up as a login terminal is, the test typing at and reading the master side.
class Terminal {
public:
    Terminal() {
        termios cooked = m_Pty.PeerAttributes();
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        m_Pty.SetPeerAttributes(cooked);
        m_Fd.Reset(open(m_Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!m_Fd.Valid()) throw std::runtime_error("cannot open the terminal " + m_Pty.SlavePath());
    }

    int Fd() const { return m_Fd.Get(); }
    PtyPair& Pty() { return m_Pty; }
    bool Cooked() const {
        return (m_Pty.PeerAttributes().c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
    }
    bool BecomesRaw() const {
        const auto deadline = std::chrono::steady_clock::now() + 5000ms;
        while (Cooked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return (m_Pty.PeerAttributes().c_lflag & (ICANON | ECHO | ISIG)) == 0;
    }

private:
    PtyPair m_Pty;
    UniqueFd m_Fd;
};

// An open session whose connection is proven: a byte it was given came out
// on the line.
class OpenSession {
public:
    explicit OpenSession(PtyPair& pty, std::vector<std::string> extra = {})
        : m_Tool(Args(pty, std::move(extra))) {
        m_Tool.Write("!");
        m_Connected = ReadLine(pty, 1) == "!";
    }
    bool Connected() const { return m_Connected; }
    ToolProcess& Tool() { return m_Tool; }
    ToolResult End() {
        m_Tool.CloseInput();
        return m_Tool.Wait();
    }

private:
    static std::vector<std::string> Args(PtyPair& pty, std::vector<std::string> extra) {
        std::vector<std::string> args = {"open", "--port", pty.SlavePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ToolProcess m_Tool;
    bool m_Connected = false;
};

// Waits until the line holds bytes nobody reads and has taken no more for a
// while: the program's next SendPacket waits on a stalled line.
inline bool WaitStalled(PtyPair& pty, std::chrono::milliseconds timeout = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int held = -1;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        int now = 0;
        if (ioctl(pty.MasterFd(), FIONREAD, &now) != 0) return false;
        if (now != held) {
            held = now;
            since = std::chrono::steady_clock::now();
        } else if (held > 0 && std::chrono::steady_clock::now() - since >= 300ms) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// `mark` in the arguments stands for what the test made: a file, a port.
inline std::vector<std::string> Filled(std::vector<std::string> args, const std::string& mark,
                                       const std::string& value) {
    for (std::string& arg : args) {
        if (arg == mark) arg = value;
    }
    return args;
}

inline std::string FileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace scftest
