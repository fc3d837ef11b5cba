// Standard streams, the console and Ctrl-C on Windows.
#include "WindowsHeader.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "Os.h"

namespace os {

namespace {

std::atomic<bool> g_Interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_Interrupted = true;
    return TRUE;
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
int ReadConsoleKeys(HANDLE input, char* buffer, std::size_t size) {
    INPUT_RECORD records[64];
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 64));
    if (!ReadConsoleInputA(input, records, wanted, &count)) return -1;
    int got = 0;
    for (DWORD i = 0; i < count && static_cast<std::size_t>(got) < size; ++i) {
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        if (records[i].EventType == KEY_EVENT && key.bKeyDown && key.uChar.AsciiChar != 0) {
            buffer[got++] = key.uChar.AsciiChar;
        }
    }
    return got;
}

int ReadPipe(HANDLE input, char* buffer, std::size_t size, int timeoutMs) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return -1;  // closed: end of input
    if (available == 0) {
        Sleep(static_cast<DWORD>(std::min(timeoutMs, 10)));
        return 0;
    }
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>({size, available, 65536}));
    return ReadFile(input, buffer, wanted, &got, nullptr) && got > 0 ? static_cast<int>(got) : -1;
}

}  // namespace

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
    DWORD mode;
};

RawInput::RawInput() {
    HANDLE input = StandardHandle(Stream::Input);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    m_Saved = std::make_unique<Saved>(Saved{mode});
    SetConsoleMode(
        input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
}

RawInput::~RawInput() {
    if (m_Saved) SetConsoleMode(StandardHandle(Stream::Input), m_Saved->mode);
}

void UseBinaryStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

int ReadInput(char* buffer, std::size_t size, int timeoutMs) {
    HANDLE input = StandardHandle(Stream::Input);
    switch (GetFileType(input)) {
        case FILE_TYPE_CHAR:
            if (IsTerminal(Stream::Input)) {
                if (WaitForSingleObject(input, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return 0;
                return ReadConsoleKeys(input, buffer, size);
            }
            break;  // NUL and other character devices read as files do
        case FILE_TYPE_PIPE: return ReadPipe(input, buffer, size, timeoutMs);
        default: break;
    }
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 65536));
    return ReadFile(input, buffer, wanted, &got, nullptr) && got > 0 ? static_cast<int>(got) : -1;
}

bool WriteOutput(const char* data, std::size_t size) {
    HANDLE output = StandardHandle(Stream::Output);
    while (size > 0) {
        DWORD put = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 65536));
        if (!WriteFile(output, data, wanted, &put, nullptr) || put == 0) return false;
        data += put;
        size -= put;
    }
    return true;
}

void CatchInterrupts() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool Interrupted() { return g_Interrupted; }

}  // namespace os
