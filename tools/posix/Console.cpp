// Standard streams, the terminal and signals on POSIX hosts.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Os.h"

namespace os {

namespace {

// Atomics, not volatile flags: a handler may run on any of the program's
// threads, and two handlers at once. Lock-free atomics are safe in handlers.
std::atomic<int> g_Interrupt{0};  // the signal's number
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The terminal's settings as found and in raw mode, for the handlers of the
// job control signals; set before g_RawWanted is.
termios g_Found = {};
termios g_Raw = {};
std::atomic<bool> g_RawWanted{false};
std::atomic<bool> g_RawApplied{false};
// The stop handler and whoever takes raw mode back (the continue handler, the
// session's loop): the stop handler raises g_Suspending and waits while one
// of them is between its check and its tcsetattr, so raw mode is never taken
// back between the stop handler's restore and the stop. A continue handler
// that runs late, once the next stop is under way, then leaves raw mode alone.
std::atomic<bool> g_Suspending{false};
std::atomic<int> g_Applying{0};

#ifdef SERIALSCF_TEST_SEAMS
// The tests' stand-in for a continue handler that comes late (as under a
// thread sanitizer): with SERIALSCF_TEST_LATE_CONTINUE set, it leaves raw
// mode to the session's loop.
const bool kLateContinue = std::getenv("SERIALSCF_TEST_LATE_CONTINUE") != nullptr;
#else
constexpr bool kLateContinue = false;
#endif

extern "C" void OnInterrupt(int signal) { g_Interrupt = signal; }

// A background job that changes the terminal is stopped with SIGTTOU; so is
// the standard input that is not this process's controlling terminal.
bool InForeground() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

void ApplyRaw() {
    if (!g_RawWanted || !InForeground()) return;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_Raw) == 0) g_RawApplied = true;
}

// Counted, since the continue handler and the loop may be at it together.
void ApplyRawUnlessStopping() {
    ++g_Applying;
    if (!g_Suspending) ApplyRaw();
    --g_Applying;
}

void RestoreFound() {
    if (!g_RawApplied.exchange(false)) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_Found);
}

extern "C" void OnContinue(int) {
    if (kLateContinue) return;
    const int saved = errno;
    ApplyRawUnlessStopping();
    errno = saved;
}

// Stops as the default action would, with the terminal given back first;
// SIGCONT takes raw mode again.
extern "C" void OnSuspend(int signal) {
    const int saved = errno;
    g_Suspending = true;
    while (g_Applying > 0) {
        // The check and tcsetattr run on another thread and end soon: the
        // continue handler holds this signal back, the loop both.
    }
    RestoreFound();
    std::signal(signal, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(signal);
    std::signal(signal, OnSuspend);
    g_Suspending = false;
    errno = saved;
}

void Handle(int signal, void (*handler)(int), int held = 0) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (held != 0) sigaddset(&action.sa_mask, held);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

int Descriptor(Stream stream) {
    switch (stream) {
        case Stream::Input: return STDIN_FILENO;
        case Stream::Output: return STDOUT_FILENO;
        case Stream::Error: return STDERR_FILENO;
    }
    return -1;
}

// The lowest free descriptor is the closed one, so opening puts it there.
bool GuardDescriptor(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
    }
    return true;
}

}  // namespace

ClosedStreams GuardStandardStreams() {
    ClosedStreams closed;
    closed.m_Input = GuardDescriptor(STDIN_FILENO);
    closed.m_Output = GuardDescriptor(STDOUT_FILENO);
    closed.m_Error = GuardDescriptor(STDERR_FILENO);
    return closed;
}

bool IsTerminal(Stream stream) { return isatty(Descriptor(stream)) == 1; }

int TerminalColumns(Stream stream) {
    winsize size = {};
    if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

struct RawInput::Saved {};

// Keystrokes go out one by one and unchanged, Ctrl-C and Ctrl-Z included;
// output processing stays, so that a bare line feed from the device still
// starts a new line on the screen.
RawInput::RawInput() {
    if (!IsTerminal(Stream::Input) || tcgetattr(STDIN_FILENO, &g_Found) != 0) return;
    m_Saved = std::make_unique<Saved>();
    g_Raw = g_Found;
    g_Raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    g_Raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    g_Raw.c_cc[VMIN] = 1;
    g_Raw.c_cc[VTIME] = 0;
    g_RawWanted = true;
    Handle(SIGTSTP, OnSuspend);
    Handle(SIGCONT, OnContinue, SIGTSTP);
    ApplyRaw();
}

RawInput::~RawInput() { GiveBack(); }

// The stop and continue signals are held back in this thread meanwhile, so
// that the stop handler, which waits for g_Applying to fall, never runs here.
void RawInput::Keep() {
    if (!m_Saved || !g_RawWanted || g_RawApplied || g_Suspending || !InForeground()) return;
    sigset_t held, before;
    sigemptyset(&held);
    for (int signal : {SIGTSTP, SIGCONT}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    ApplyRawUnlessStopping();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// SIGTTOU is held back meanwhile: a job in the background gives the terminal
// back too.
void RawInput::GiveBack() {
    if (!m_Saved) return;
    sigset_t held, before;
    sigemptyset(&held);
    for (int signal : {SIGTSTP, SIGCONT, SIGTTOU}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    g_RawWanted = false;
    RestoreFound();
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    m_Saved.reset();
}

void UseBinaryStreams() {}

int ReadInput(char* buffer, std::size_t size, int timeoutMs, std::string& error) {
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    const int polled = poll(&ready, 1, timeoutMs);
    if (polled == 0 || (polled < 0 && errno == EINTR)) return 0;
    if (polled < 0 || (ready.revents & POLLNVAL) != 0) {
        error = polled < 0 ? std::strerror(errno) : "standard input is no open descriptor";
        return kInputFailed;
    }
    const ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (got < 0) {
        error = std::strerror(errno);
        return kInputFailed;
    }
    return got > 0 ? static_cast<int>(got) : kInputEnded;
}

File OpenToAppend(const std::string& path) { return File(std::fopen(path.c_str(), "abe"), std::fclose); }

bool WriteOutput(const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t put = write(STDOUT_FILENO, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = std::strerror(put < 0 ? errno : EIO);
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Every signal whose default ends the program is caught, so that the terminal
// is restored first. A write to a closed output then fails with EPIPE instead
// of ending the program before the terminal is restored.
void CatchInterrupts() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
        Handle(signal, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return g_Interrupt != 0; }

int EndInterrupted() {
    const int signal = g_Interrupt;
    if (signal == 0) return 1;
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    return 128 + signal;
}

void EndNow(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace os
