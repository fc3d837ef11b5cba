// Standard streams, the terminal and signals on POSIX hosts.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Os.h"

namespace os {

namespace {

volatile std::sig_atomic_t g_Interrupted = 0;

extern "C" void OnInterrupt(int) { g_Interrupted = 1; }

int Descriptor(Stream stream) {
    switch (stream) {
        case Stream::Input: return STDIN_FILENO;
        case Stream::Output: return STDOUT_FILENO;
        case Stream::Error: return STDERR_FILENO;
    }
    return -1;
}

}  // namespace

bool IsTerminal(Stream stream) { return isatty(Descriptor(stream)) == 1; }

int TerminalColumns(Stream stream) {
    winsize size = {};
    if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

struct RawInput::Saved {
    termios settings;
};

// Keystrokes go out one by one and unchanged, Ctrl-C included; output
// processing stays, so that a bare line feed from the device still starts a
// new line on the screen.
RawInput::RawInput() {
    termios settings = {};
    if (!IsTerminal(Stream::Input) || tcgetattr(STDIN_FILENO, &settings) != 0) return;
    m_Saved = std::make_unique<Saved>(Saved{settings});
    settings.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

RawInput::~RawInput() {
    if (m_Saved) tcsetattr(STDIN_FILENO, TCSANOW, &m_Saved->settings);
}

void UseBinaryStreams() {}

int ReadInput(char* buffer, std::size_t size, int timeoutMs) {
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    const int polled = poll(&ready, 1, timeoutMs);
    if (polled == 0 || (polled < 0 && errno == EINTR)) return 0;
    if (polled < 0 || (ready.revents & POLLNVAL) != 0) return -1;
    const ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return got > 0 ? static_cast<int>(got) : -1;
}

bool WriteOutput(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(STDOUT_FILENO, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// A write to a closed output then fails with EPIPE instead of ending the
// program before the terminal is restored.
void CatchInterrupts() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return g_Interrupted != 0; }

}  // namespace os
