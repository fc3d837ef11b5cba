// What may live here: the seam between a device's engine and its line. The
// engine reads, writes and waits through a Line, and asks it for the line
// settings, the purge and the output queue; everything that differs between
// kinds of line sits behind it. A terminal is one kind of line; another (a
// serial port reached over a socket, its protocol decoded in Read) plugs in
// here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "PlatformTypes.h"
#include "ReceiveBuffer.h"
#include "UniqueFd.h"

namespace platform::posix {

// The parts of a PurgeComm that reach the line; the engine ends the pending
// operations itself.
struct LinePurge {
    bool m_ClearInput = false;
    bool m_ClearOutput = false;
    bool m_WritesAborted = false;
};

class Line {
public:
    virtual ~Line() = default;
    // At most `size` bytes without waiting: the count, 0 when none is there
    // yet. `error` is left 0, or set to an errno value (EIO for a hang-up).
    virtual std::size_t Read(unsigned char* data, std::size_t size, int& error) = 0;
    virtual std::size_t Write(const unsigned char* data, std::size_t size, int& error) = 0;
    // Becomes readable or writable when Read or Write can make progress.
    virtual int PollDescriptor() const = 0;
    virtual bool HungUp() = 0;

    // The control steps give ERROR_SUCCESS or a Win32 error code, and
    // ERROR_BROKEN_PIPE when the line has gone.
    // The whole DCB as the line has it; untouched on failure.
    virtual DWORD GetState(DCB& dcb) = 0;
    // `dcb` has passed the checks every kind of line makes.
    virtual DWORD SetState(const DCB& dcb) = 0;
    // `input`, the engine's queue of bytes read from this line, is cleared
    // together with the line's own input, so that no refill comes between.
    virtual DWORD Purge(const LinePurge& purge, ReceiveBuffer& input) = 0;
    // Bytes written and not yet sent.
    virtual DWORD QueuedOutput(DWORD& queued) = 0;
    // One of EscapeCommFunction's codes, already checked to be one.
    virtual DWORD Escape(DWORD function) = 0;
    // GetCommModemStatus's MS_ bits.
    virtual DWORD ModemStatus(DWORD& status) = 0;
    // Data bytes the line took in outside Read (while it awaited an answer),
    // which the poll descriptor no longer shows.
    virtual bool HasHeldData() { return false; }
    // Bytes a write reported done that wait in this process (a remote line's
    // queue) would die with it: such a line is closed at the process's exit
    // as CloseHandle closes it. A terminal's driver sends its own.
    virtual bool ClosedAtExit() const { return false; }
};

// A terminal device's descriptor, opened non-blocking with VMIN 1, so that a
// read of 0 bytes can only mean a hang-up.
class TerminalLine final : public Line {
public:
    explicit TerminalLine(UniqueFd fd) : m_Fd(std::move(fd)) {}
    // Gives the terminal back to others, when Take took it.
    ~TerminalLine() override;
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    // Takes the terminal for this handle alone (the lock and TIOCEXCL) and
    // makes it raw; a failure leaves it as it was found. A Win32 error code.
    DWORD Take();

    std::size_t Read(unsigned char* data, std::size_t size, int& error) override;
    std::size_t Write(const unsigned char* data, std::size_t size, int& error) override;
    int PollDescriptor() const override { return m_Fd.Get(); }
    bool HungUp() override;
    DWORD GetState(DCB& dcb) override;
    DWORD SetState(const DCB& dcb) override;
    DWORD Purge(const LinePurge& purge, ReceiveBuffer& input) override;
    DWORD QueuedOutput(DWORD& queued) override;
    DWORD Escape(DWORD function) override;
    DWORD ModemStatus(DWORD& status) override;

private:
    // What the kernel counts as unsent, or 0 without asking when nothing has
    // been written since it last said 0. 0 or an errno value.
    int QueuedBytes(int& queued);
    int FlushOutput();  // 0 or an errno value
    static DWORD ModemLineError(int error);

    const UniqueFd m_Fd;
    bool m_Taken = false;
    // Counts writes begun and ended, so odd while one is under way; TIOCOUTQ's
    // last 0 holds while the count still equals m_OutputEmptyAt.
    std::atomic<std::uint64_t> m_WriteEpoch{0};
    std::atomic<std::uint64_t> m_OutputEmptyAt{1};
    // DTR and RTS as Escape last set them; an open leaves both on.
    std::atomic<bool> m_DtrOn{true};
    std::atomic<bool> m_RtsOn{true};
};

}  // namespace platform::posix
