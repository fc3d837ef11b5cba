// What may live here: opening a device (a terminal by path, a remote port by
// URL), taking it for this handle alone (the lock and TIOCEXCL), and giving it
// back at the end. The engine that moves bytes is PosixDevice.cpp's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "ErrnoMap.h"
#include "HighDescriptor.h"
#include "LineSettings.h"
#include "PosixDevice.h"
#include "PosixLine.h"
#include "RemoteLine.h"
#include "RemoteUrl.h"
#include "ReopenAfterClose.h"
#include "TermiosTranslation.h"
#include "UniqueFd.h"

namespace platform::posix {

namespace {

// The multiplexer makes a new pseudo-terminal at each open, whose other side
// nobody holds: what is sent there goes nowhere. Known by its device number,
// under whatever name it is opened.
bool IsPtyMultiplexer(const struct stat& info) {
    struct stat multiplexer {};
    return ::stat("/dev/ptmx", &multiplexer) == 0 && S_ISCHR(multiplexer.st_mode) &&
           info.st_rdev == multiplexer.st_rdev;
}

// Refused before opening: opening a FIFO or some other node can have effects
// of its own.
DWORD CheckNode(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0)
        return errno == ENOENT ? MissingPathError(path) : Win32ErrorFromErrno(errno);
    if (!S_ISCHR(info.st_mode) || IsPtyMultiplexer(info)) return ERROR_NOT_SUPPORTED;
    return ERROR_SUCCESS;
}

// How long the output written before a close may take to leave, as a
// terminal's own closing wait (30 s by default), and how often it is looked at.
constexpr std::chrono::seconds kClosingWait{30};
constexpr std::chrono::milliseconds kDrainLook{10};

// Waits until the driver's output queue is empty, the line hung up or the
// closing wait passed; what is left then is flushed, since it would keep
// close() waiting without bound.
void DrainOutput(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kClosingWait;
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::tcflush(fd, TCOFLUSH);
            return;
        }
        std::this_thread::sleep_for(kDrainLook);
    }
}

// Opens the terminal to others again; the lock would also go with the
// descriptor. Bytes already reported written leave first.
void ReleaseTerminal(int fd) {
    DrainOutput(fd);
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
}

}  // namespace

std::unique_ptr<Device> Device::Open(const char* path, DWORD& error) {
    if (!path) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return remote::IsRemoteUrl(path) ? OpenRemote(path, error) : OpenTerminal(path, error);
}

std::unique_ptr<Device> Device::OpenTerminal(const char* path, DWORD& error) {
    error = CheckNode(path);
    if (error != ERROR_SUCCESS) return nullptr;
    UniqueFd fd = AboveStandardStreams(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        error = OpenErrorFromErrno(OpenStep::Open, errno);
        return nullptr;
    }
    // Everything that can run out comes before the terminal is touched.
    std::unique_ptr<TerminalLine> line(new (std::nothrow) TerminalLine(std::move(fd)));
    TerminalLine* terminal = line.get();
    std::unique_ptr<Device> device = Create(std::move(line), error);
    if (!device) return nullptr;
    error = terminal->Take();
    if (error != ERROR_SUCCESS) return nullptr;
    return device;
}

std::unique_ptr<Device> Device::OpenRemote(const char* text, DWORD& error) {
    remote::RemoteUrl url;
    if (!remote::ParseRemoteUrl(text, url)) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::unique_ptr<RemoteLine> line = remote::OpenAfterOwnClose(
        url.m_Timeout, error, [&url](DWORD& refusal) { return RemoteLine::Open(url, refusal); });
    if (!line) return nullptr;
    return Create(std::move(line), error);
}

std::unique_ptr<Device> Device::Create(std::unique_ptr<Line> line, DWORD& error) {
    std::unique_ptr<Device> device(line ? new (std::nothrow) Device(std::move(line)) : nullptr);
    if (!device || device->m_Input.Resize(ReceiveBuffer::kDefaultSize) != 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    int eventError = 0;
    device->m_Signal = Event::Create(true, false, eventError);
    if (!device->m_Signal) {
        error = Win32ErrorFromErrno(eventError);
        return nullptr;
    }
    return device;
}

Device::Device(std::unique_ptr<Line> line)
    : Object(ObjectKind::Device),
      m_Line(std::move(line)),
      m_Input([this](unsigned char* data, std::size_t size, int& error) {
          return m_Line->Read(data, size, error);
      }) {}

Device::~Device() { AbortOperations(nullptr, true, true, Ending::Aborted); }

// A failure after the lock gives the terminal back.
DWORD TerminalLine::Take() {
    const int fd = m_Fd.Get();
    LineSettings settings{};
    if (const int error = ReadLineSettings(fd, settings); error != 0) {
        return OpenErrorFromErrno(OpenStep::ReadSettings, error);
    }
    // O_NOCTTY keeps the device from becoming the controlling terminal, but it
    // may be that already, and then its hang-up would signal this process.
    if (::tcgetsid(fd) != -1) return ERROR_SHARING_VIOLATION;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return OpenErrorFromErrno(OpenStep::Lock, errno);
    // Keeps out programs that do not take the lock; root passes TIOCEXCL but
    // not the lock.
    DWORD error = ::ioctl(fd, TIOCEXCL) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    if (error == ERROR_SUCCESS) {
        MakeRaw(settings);
        if (const int written = WriteLineSettings(fd, settings); written != 0)
            error = Win32ErrorFromErrno(written);
    }
    if (error != ERROR_SUCCESS) ReleaseTerminal(fd);
    m_Taken = error == ERROR_SUCCESS;
    return error;
}

TerminalLine::~TerminalLine() {
    if (m_Taken) ReleaseTerminal(m_Fd.Get());
}

}  // namespace platform::posix
