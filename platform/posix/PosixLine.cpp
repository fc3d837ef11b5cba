// What may live here: a terminal line's steps, as the engine takes them on a
// held device: reads and writes, the line settings, purges and the output
// queue. Taking the terminal and giving it back are PosixOpen.cpp's.
#include "PosixLine.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ErrnoMap.h"
#include "LineCapabilities.h"
#include "LineSettings.h"
#include "PlatformConstants.h"
#include "TermiosTranslation.h"

namespace platform::posix {

std::size_t TerminalLine::Read(unsigned char* data, std::size_t size, int& error) {
    error = 0;
    const ssize_t result = ::read(m_Fd.Get(), data, size);
    if (result > 0) return static_cast<std::size_t>(result);
    if (result == 0) {
        // 0 is a hang-up, unless another program set VMIN back to 0.
        if (HungUp()) error = EIO;
    } else if (errno != EAGAIN && errno != EINTR) {
        error = errno;
    }
    return 0;
}

std::size_t TerminalLine::Write(const unsigned char* data, std::size_t size, int& error) {
    error = 0;
    m_WriteEpoch.fetch_add(1, std::memory_order_acq_rel);
    const ssize_t result = ::write(m_Fd.Get(), data, size);
    if (result < 0 && errno != EAGAIN && errno != EINTR) error = errno;
    m_WriteEpoch.fetch_add(1, std::memory_order_acq_rel);
    return result >= 0 ? static_cast<std::size_t>(result) : 0;
}

bool TerminalLine::HungUp() {
    pollfd probe{m_Fd.Get(), POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

DWORD TerminalLine::GetState(DCB& dcb) {
    LineSettings settings{};
    if (const int error = ReadLineSettings(m_Fd.Get(), settings); error != 0)
        return Win32ErrorFromErrno(error);
    dcb = DcbFromLineSettings(settings);
    // The lines as this handle last set them: termios does not keep them.
    dcb.fDtrControl = m_DtrOn.load() ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
        dcb.fRtsControl = m_RtsOn.load() ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return ERROR_SUCCESS;
}

DWORD TerminalLine::SetState(const DCB& dcb) {
    // Without CMSPAR a parity bit cannot be held at 1 or 0.
    if (!kMarkSpaceParity && (dcb.Parity == MARKPARITY || dcb.Parity == SPACEPARITY))
        return ERROR_NOT_SUPPORTED;
    // termios has no DSR/DTR handshake, on Linux nor in POSIX.
    if (dcb.fOutxDsrFlow || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) return ERROR_NOT_SUPPORTED;
    LineSettings settings{};
    if (const int error = ReadLineSettings(m_Fd.Get(), settings); error != 0)
        return Win32ErrorFromErrno(error);
    ApplyDcb(dcb, settings);
    return Win32ErrorFromErrno(WriteLineSettings(m_Fd.Get(), settings));
}

// The bytes of aborted writes stay in the kernel's queue, as they stay in a
// Windows driver's buffer.
DWORD TerminalLine::Purge(const LinePurge& purge, ReceiveBuffer& input) {
    if (purge.m_ClearOutput) {
        if (const int error = FlushOutput(); error != 0) return Win32ErrorFromErrno(error);
    }
    if (purge.m_ClearInput) {
        return Win32ErrorFromErrno(
            input.Clear([this] { return ::tcflush(m_Fd.Get(), TCIFLUSH) == 0 ? 0 : errno; }));
    }
    if (!purge.m_ClearOutput) {
        // Aborting alone needs no system call, but a device that has gone must
        // still be reported.
        int queued = 0;
        if (::ioctl(m_Fd.Get(), FIONREAD, &queued) != 0) return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD TerminalLine::QueuedOutput(DWORD& queued) {
    int count = 0;
    const int error = QueuedBytes(count);
    queued = static_cast<DWORD>(std::max(count, 0));
    return Win32ErrorFromErrno(error);
}

// A terminal without modem lines (a pseudo-terminal) refuses their ioctls
// with ENOTTY, or EINVAL on some systems: the line cannot do it.
DWORD TerminalLine::ModemLineError(int error) {
    return error == ENOTTY || error == EINVAL ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(error);
}

DWORD TerminalLine::Escape(DWORD function) {
    const int fd = m_Fd.Get();
    int lines = 0;
    int result = 0;
    switch (function) {
        case SETXOFF: result = ::tcflow(fd, TCOOFF); break;
        case SETXON: result = ::tcflow(fd, TCOON); break;
        case SETBREAK: result = ::ioctl(fd, TIOCSBRK); break;
        case CLRBREAK: result = ::ioctl(fd, TIOCCBRK); break;
        default:
            lines = function == SETDTR || function == CLRDTR ? TIOCM_DTR : TIOCM_RTS;
            result = ::ioctl(fd, function == SETDTR || function == SETRTS ? TIOCMBIS : TIOCMBIC, &lines);
            break;
    }
    if (result != 0) return ModemLineError(errno);
    if (function == SETDTR || function == CLRDTR) m_DtrOn.store(function == SETDTR);
    if (function == SETRTS || function == CLRRTS) m_RtsOn.store(function == SETRTS);
    return ERROR_SUCCESS;
}

DWORD TerminalLine::ModemStatus(DWORD& status) {
    int lines = 0;
    if (::ioctl(m_Fd.Get(), TIOCMGET, &lines) != 0) return ModemLineError(errno);
    status = ((lines & TIOCM_CTS) != 0 ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) != 0 ? MS_DSR_ON : 0) |
             ((lines & TIOCM_RNG) != 0 ? MS_RING_ON : 0) | ((lines & TIOCM_CAR) != 0 ? MS_RLSD_ON : 0);
    return ERROR_SUCCESS;
}

int TerminalLine::FlushOutput() {
    // Only what the kernel still counts as queued is flushed. A pseudo-terminal
    // counts nothing, yet TCOFLUSH drops bytes its peer has not picked up: bytes
    // that, for Windows, have already left the port.
    int queued = 0;
    if (const int error = QueuedBytes(queued); error != 0) return error;
    if (queued > 0 && ::tcflush(m_Fd.Get(), TCOFLUSH) != 0) return errno;
    return 0;
}

int TerminalLine::QueuedBytes(int& queued) {
    queued = 0;
    // Only this handle writes to the device it holds exclusively, so an empty
    // queue stays empty until the next write.
    const std::uint64_t epoch = m_WriteEpoch.load(std::memory_order_acquire);
    if (m_OutputEmptyAt.load(std::memory_order_acquire) == epoch) return 0;
    if (::ioctl(m_Fd.Get(), TIOCOUTQ, &queued) != 0) return errno;
    if (queued == 0 && epoch % 2 == 0) m_OutputEmptyAt.store(epoch, std::memory_order_release);
    return 0;
}

}  // namespace platform::posix
