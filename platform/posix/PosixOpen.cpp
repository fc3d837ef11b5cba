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
#include <new>

#include "ErrnoMap.h"
#include "HighDescriptor.h"
#include "LineSpeed.h"
#include "PosixDevice.h"
#include "RemoteUrl.h"
#include "TermiosTranslation.h"

namespace platform::posix {

std::unique_ptr<Device> Device::Open(const char* path, DWORD& error) {
    if (!path) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (IsRemoteUrl(path)) return OpenRemote(path, error);
    struct stat info {};
    if (::stat(path, &info) != 0) {
        error = errno == ENOENT ? MissingPathError(path) : Win32ErrorFromErrno(errno);
        return nullptr;
    }
    // Refused before opening: opening a FIFO or some other node can have effects of its own.
    if (!S_ISCHR(info.st_mode)) {
        error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    const int fd = AboveStandardStreams(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) {
        error = OpenErrorFromErrno(OpenStep::kOpen, errno);
        return nullptr;
    }
    std::unique_ptr<Line> line(new (std::nothrow) TerminalLine(fd));
    std::unique_ptr<Device> device(line ? new (std::nothrow) Device(fd, std::move(line)) : nullptr);
    if (!device) {
        ::close(fd);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    error = device->Prepare();
    if (error != ERROR_SUCCESS) device.reset();
    return device;
}

Device::Device(int fd, std::unique_ptr<Line> line)
    : Object(ObjectKind::kDevice),
      m_fd(fd),
      m_line(std::move(line)),
      m_input([this](unsigned char* data, std::size_t size, int& error) {
          return m_line->Read(data, size, error);
      }) {}

std::unique_ptr<Device> Device::OpenRemote(const char* text, DWORD& error) {
    RemoteUrl url;
    if (!ParseRemoteUrl(text, url)) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::unique_ptr<RemoteLine> line = RemoteLine::Open(url, error);
    if (!line) return nullptr;
    RemoteLine* remote = line.get();
    // No descriptor of its own: the engine polls the line's socket.
    std::unique_ptr<Device> device(new (std::nothrow) Device(-1, std::move(line)));
    if (!device || device->m_input.Resize(ReceiveBuffer::kDefaultSize) != 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    device->m_remote = remote;
    int eventError = 0;
    device->m_signal = Event::Create(true, false, eventError);
    if (!device->m_signal) {
        error = Win32ErrorFromErrno(eventError);
        return nullptr;
    }
    return device;
}

DWORD Device::Prepare() {
    LineSettings settings{};
    if (const int error = ReadLineSettings(m_fd, settings); error != 0) {
        return OpenErrorFromErrno(OpenStep::kReadSettings, error);
    }
    // O_NOCTTY keeps the device from becoming the controlling terminal, but it
    // may be that already, and then its hang-up would signal this process.
    if (::tcgetsid(m_fd) != -1) return ERROR_SHARING_VIOLATION;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) return OpenErrorFromErrno(OpenStep::kLock, errno);
    m_locked = true;
    // Keeps out programs that do not take the lock; root passes TIOCEXCL but
    // not the lock.
    if (::ioctl(m_fd, TIOCEXCL) != 0) return Win32ErrorFromErrno(errno);

    MakeRaw(settings);
    if (const int error = WriteLineSettings(m_fd, settings); error != 0) return Win32ErrorFromErrno(error);

    if (m_input.Resize(ReceiveBuffer::kDefaultSize) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    int error = 0;
    m_signal = Event::Create(true, false, error);
    if (!m_signal) return Win32ErrorFromErrno(error);
    return ERROR_SUCCESS;
}

Device::~Device() {
    AbortOperations(nullptr, true, true, Ending::kAborted);
    if (m_locked) {
        // Unsent output would keep close() waiting until it drained.
        FlushOutput();
        ::ioctl(m_fd, TIOCNXCL);
        ::flock(m_fd, LOCK_UN);
    }
    // A remote line closes its own socket.
    if (!m_remote) ::close(m_fd);
}

}  // namespace platform::posix
