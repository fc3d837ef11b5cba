// What serialscf needs from the operating system. Each host has its own
// definitions in posix/ or win/; the rest of the tool is the same everywhere.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace os {

// A shared library loaded at run time, the way a host loads a plug-in.
class Library {
public:
    using Symbol = void (*)();

    virtual ~Library() = default;
    // Null when the library does not export `name`.
    virtual Symbol Find(const char* name) const = 0;
};

// Null with `error` set when the library cannot be loaded.
std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error);

// Where the running program's file is, for finding what was installed beside it.
std::filesystem::path ExecutableDirectory();

// A virtual null-modem cable: PortPath() is the near end, opened like any
// serial port, and the far end is read and written here.
class NullModem {
public:
    virtual ~NullModem() = default;
    virtual const std::string& PortPath() const = 0;
    // Bytes read from the far end; 0 when none came within `timeoutMs`, -1
    // when the far end has gone.
    virtual int ReadFar(char* buffer, std::size_t size, int timeoutMs) = 0;
    virtual bool WriteFar(const char* data, std::size_t size) = 0;
    // Closes the far end: to the near end the line has hung up.
    virtual void HangUp() = 0;
};

// Null with `error` set where the system cannot make one.
std::unique_ptr<NullModem> MakeNullModem(std::string& error);

// The name the system opens a port under (COM10 is \\.\COM10 on Windows).
std::string DevicePath(const std::string& port);

// Why this user may not open the local port `path` ("permission denied: is
// the user in the dialout group?"); empty when the user may, or the system
// cannot tell (Windows, where a port refused is a port in use).
std::string AccessProblem(const std::string& path);

struct PortInfo {
    std::string m_Device;
    std::vector<std::pair<std::string, std::string>> m_Details;  // what is known of it, in a fixed order
};
// The machine's ports; `problem` is set when the system's port information
// could not be read at all (none found is no problem).
std::vector<PortInfo> ListPorts(std::string& problem);

enum class Stream { Input, Output, Error };
bool IsTerminal(Stream stream);
// Columns of the terminal behind `stream`; 80 when it cannot be told.
int TerminalColumns(Stream stream);

// Puts a terminal standard input into raw mode for its lifetime; does nothing
// when standard input is no terminal. A job stopped from the shell gives the
// terminal back as it was and takes raw mode again when continued; a job in
// the background leaves the terminal alone until it is brought forward.
class RawInput {
public:
    RawInput();
    ~RawInput();
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

    // Raw mode again when it is wanted, the job is in the foreground and it
    // is not applied: continued by a shell whose SIGCONT came late or not at
    // all. Never between a stop giving the terminal back and the stop itself.
    // Called from the session's loop.
    void Keep();
    // The terminal as it was found, for good; what the destructor does.
    void GiveBack();

private:
    struct Saved;
    std::unique_ptr<Saved> m_Saved;
};

// Which standard descriptors were closed when the program started.
struct ClosedStreams {
    bool m_Input = false;
    bool m_Output = false;
    bool m_Error = false;
};

// Puts the null device on each standard descriptor that is closed, so that
// nothing the program opens later takes its place and gets its messages.
// Call first of all.
ClosedStreams GuardStandardStreams();

// Standard streams carry bytes unchanged (no newline translation).
void UseBinaryStreams();

constexpr int kInputEnded = -1;
constexpr int kInputFailed = -2;

// Reads what standard input has, waiting up to `timeoutMs`: the byte count, 0
// when nothing came, kInputEnded at end of input, kInputFailed on a read
// error with `error` set to its cause.
int ReadInput(char* buffer, std::size_t size, int timeoutMs, std::string& error);

// A C stream of the tool's own, closed when it goes.
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens a file to append to that no program started later inherits; null
// with errno set when it cannot be opened.
File OpenToAppend(const std::string& path);

// Writes all of `data` to standard output; false with `error` set to the
// cause ("No space left on device", "Broken pipe") when it cannot.
bool WriteOutput(const char* data, std::size_t size, std::string& error);

// From then on an interrupt (Ctrl-C, a termination request, a hang-up) only
// raises the flag that Interrupted() reads, so that the program can end in
// order.
void CatchInterrupts();
bool Interrupted();

// Ends the program as the interrupt that came would have ended it, once the
// program has put everything in order: the exit status is 128 + the signal's
// number. Returns that status where the system cannot end the program so.
int EndInterrupted();

// Ends the program at once with `status`, standard streams written out, and
// nothing else run: no destructor, no handler. For a SendPacket that is
// still waiting on a stalled line, whose transport may not be released
// while it runs; the system then closes the port.
[[noreturn]] void EndNow(int status);

}  // namespace os
