// Shared pieces of the POSIX layer's tests: a device opened on a fresh
// pseudo-terminal, overlapped records with their own events, and a wait for
// bytes to reach the device's input queue (the kernel moves them from the
// master side asynchronously).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PtyPair.h"
#include "SerialDevice.h"

namespace scftest {

inline platform::HANDLE OpenDevice(const std::string& path) {
    return platform::CreateFileA(path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                                 platform::OPEN_EXISTING, platform::FILE_FLAG_OVERLAPPED, nullptr);
}

// An overlapped record with a manual-reset event. Given its device, it ends an
// operation still pending when it goes out of scope, so that a failing test
// does not leave the device writing into a dead stack frame.
struct Record {
    explicit Record(platform::HANDLE device = nullptr) : m_Device(device) {
        m_Overlapped.hEvent = platform::CreateEventA(nullptr, platform::TRUE, platform::FALSE, nullptr);
    }
    ~Record() {
        if (m_Device && m_Overlapped.Internal == platform::STATUS_PENDING) {
            platform::CancelIoEx(m_Device, &m_Overlapped);
        }
        if (m_Overlapped.hEvent) platform::CloseHandle(m_Overlapped.hEvent);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    platform::OVERLAPPED* Get() { return &m_Overlapped; }
    platform::HANDLE Event() const { return m_Overlapped.hEvent; }
    platform::HANDLE m_Device;
    platform::OVERLAPPED m_Overlapped{};
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Device = OpenDevice(m_Pty.SlavePath());
        ASSERT_NE(m_Device, platform::INVALID_HANDLE_VALUE) << "error " << platform::GetLastError();
    }

    void TearDown() override {
        if (m_Device != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(m_Device);
    }

    bool WaitForInput(platform::DWORD count,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            platform::COMSTAT status{};
            if (!platform::ClearCommError(m_Device, nullptr, &status)) return false;
            if (status.cbInQue >= count) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void SetTimeouts(platform::DWORD interval, platform::DWORD multiplier, platform::DWORD constant) {
        platform::COMMTIMEOUTS timeouts{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(platform::SetCommTimeouts(m_Device, &timeouts));
    }

    PtyPair m_Pty;
    platform::HANDLE m_Device = platform::INVALID_HANDLE_VALUE;
};

using Milliseconds = std::chrono::milliseconds;

inline long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace scftest
