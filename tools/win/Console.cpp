// Standard streams, the console and Ctrl-C on Windows.
#include "WindowsHeader.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "Os.h"
#include "SystemMessage.h"

namespace os {

namespace {

std::atomic<bool> g_Interrupted{false};

// Wine, at a Unix terminal, leaves the terminal's signal keys on whatever the
// console's mode: a Ctrl-C typed there reaches the program as CTRL_C_EVENT,
// never as the key. On Windows, with processed input off, the key is a key,
// and the event can only come from another program.
bool CtrlCKeyComesAsEvent() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
const bool kCtrlCKeyComesAsEvent = CtrlCKeyComesAsEvent();

// While the console is read raw there, such an event is handed to ReadInput
// as the key 0x03 it was, so that it means what it means on Windows (an end,
// or after Ctrl-T a byte for the device).
std::atomic<bool> g_ReadingKeys{false};
std::atomic<int> g_CtrlCKeys{0};
HANDLE g_CtrlCKeyCame = kCtrlCKeyComesAsEvent ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            if (g_CtrlCKeyCame != nullptr && g_ReadingKeys) {
                ++g_CtrlCKeys;
                SetEvent(g_CtrlCKeyCame);
                return TRUE;
            }
            [[fallthrough]];
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: g_Interrupted = true; return TRUE;
        default: return FALSE;
    }
}

// The Ctrl-C keys that came as events, after what the console holds.
int AddCtrlCKeys(char* buffer, std::size_t size, int got) {
    while (static_cast<std::size_t>(got) < size) {
        int pending = g_CtrlCKeys;
        if (pending == 0 || !g_CtrlCKeys.compare_exchange_weak(pending, pending - 1)) break;
        buffer[got++] = '\x03';
    }
    return got;
}

HANDLE StandardHandle(Stream stream) {
    switch (stream) {
        case Stream::Input: return GetStdHandle(STD_INPUT_HANDLE);
        case Stream::Output: return GetStdHandle(STD_OUTPUT_HANDLE);
        case Stream::Error: return GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

// The characters of the key presses waiting in the console's input queue;
// other events (mouse, focus, key releases) are taken out and dropped.
int ReadConsoleKeys(HANDLE input, char* buffer, std::size_t size, std::string& error) {
    INPUT_RECORD records[64];
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 64));
    if (!ReadConsoleInputA(input, records, wanted, &count)) {
        error = SystemMessage(GetLastError());
        return kInputFailed;
    }
    int got = 0;
    for (DWORD i = 0; i < count && static_cast<std::size_t>(got) < size; ++i) {
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        if (records[i].EventType == KEY_EVENT && key.bKeyDown && key.uChar.AsciiChar != 0) {
            buffer[got++] = key.uChar.AsciiChar;
        }
    }
    return got;
}

// Standard input that is no console, read by a thread of its own: a read of a
// pipe has no timeout, and not every system can peek into one. Never
// destroyed, since its thread may still wait in a read when the program ends.
class InputPump {
public:
    static InputPump& Get() {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never freed, as said above
        static InputPump* pump = new InputPump();
        return *pump;
    }

    // What came before a read error is handed out first.
    int Read(char* buffer, std::size_t size, int timeoutMs, std::string& error) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !m_Data.empty() || m_Ended; });
        if (m_Data.empty() && m_Ended && !m_Error.empty()) error = m_Error;
        if (m_Data.empty()) return m_Ended ? (m_Error.empty() ? kInputEnded : kInputFailed) : 0;
        const std::size_t taken = std::min({size, m_Data.size(), kReadAhead});
        std::copy_n(m_Data.begin(), taken, buffer);
        m_Data.erase(m_Data.begin(), m_Data.begin() + static_cast<std::ptrdiff_t>(taken));
        m_Changed.notify_all();
        return static_cast<int>(taken);
    }

private:
    static constexpr std::size_t kReadAhead = 65536;

    InputPump() {
        std::thread([this] { Run(); }).detach();
    }

    void Run() {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            const BOOL done = ReadFile(input, buffer, sizeof buffer, &got, nullptr);
            const DWORD failure = done ? ERROR_SUCCESS : GetLastError();
            const bool read = done && got > 0;
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (!read) {
                // A pipe whose writer closed ends as a file does, at its end.
                if (failure != ERROR_SUCCESS && failure != ERROR_BROKEN_PIPE && failure != ERROR_HANDLE_EOF)
                    m_Error = SystemMessage(failure);
                m_Ended = true;
                m_Changed.notify_all();
                return;
            }
            m_Data.insert(m_Data.end(), buffer, buffer + got);
            m_Changed.notify_all();
            m_Changed.wait(lock, [&] { return m_Data.size() < kReadAhead; });
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<char> m_Data;
    bool m_Ended = false;
    std::string m_Error;  // why the input ended, when a read failed
};

}  // namespace

// A process that Windows starts without a standard handle gets none that a
// later open could take over: there is nothing to guard.
ClosedStreams GuardStandardStreams() { return {}; }

bool IsTerminal(Stream stream) {
    DWORD mode = 0;
    return GetConsoleMode(StandardHandle(stream), &mode) != 0;
}

int TerminalColumns(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(StandardHandle(stream), &info)) return 80;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

struct RawInput::Saved {
    DWORD m_Mode;
};

RawInput::RawInput() {
    HANDLE input = StandardHandle(Stream::Input);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    m_Saved = std::make_unique<Saved>(Saved{mode});
    SetConsoleMode(
        input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
    g_ReadingKeys = true;
}

RawInput::~RawInput() { GiveBack(); }

// A console has no job control: raw mode, once set, stays.
void RawInput::Keep() {}

void RawInput::GiveBack() {
    g_ReadingKeys = false;
    if (m_Saved) SetConsoleMode(StandardHandle(Stream::Input), m_Saved->m_Mode);
    m_Saved.reset();
}

void UseBinaryStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

int ReadInput(char* buffer, std::size_t size, int timeoutMs, std::string& error) {
    HANDLE input = StandardHandle(Stream::Input);
    if (!IsTerminal(Stream::Input)) return InputPump::Get().Read(buffer, size, timeoutMs, error);
    const HANDLE waits[] = {input, g_CtrlCKeyCame};
    const DWORD count = g_CtrlCKeyCame != nullptr ? 2 : 1;
    const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, static_cast<DWORD>(timeoutMs));
    if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1) return 0;
    // The lowest signalled handle is the one named: the console had nothing
    // when the event woke the wait.
    const int got = woke == WAIT_OBJECT_0 ? ReadConsoleKeys(input, buffer, size, error) : 0;
    return got < 0 ? got : AddCtrlCKeys(buffer, size, got);
}

// 'N': the handle is not inherited.
File OpenToAppend(const std::string& path) { return File(std::fopen(path.c_str(), "abN"), std::fclose); }

bool WriteOutput(const char* data, std::size_t size, std::string& error) {
    HANDLE output = StandardHandle(Stream::Output);
    while (size > 0) {
        DWORD put = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 65536));
        const BOOL written = WriteFile(output, data, wanted, &put, nullptr);
        if (!written || put == 0) {
            error = SystemMessage(written ? ERROR_WRITE_FAULT : GetLastError());
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

void CatchInterrupts() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool Interrupted() { return g_Interrupted; }

// Windows ends no process by a signal; the status is the one a POSIX shell
// gives a program ended by Ctrl-C.
int EndInterrupted() { return 128 + 2; }

// TerminateProcess runs no DLL's detach code, which could wait for the send.
void EndNow(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

}  // namespace os
