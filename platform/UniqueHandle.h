// Owns one platform handle (a device or an event) and closes it with
// CloseHandle when it goes out of scope, so that an early return cannot leak
// it. Null and INVALID_HANDLE_VALUE hold nothing.
#pragma once

#include <utility>

#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace platform {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_Handle(handle) {}
    ~UniqueHandle() { Reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : m_Handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return m_Handle; }
    bool Valid() const { return m_Handle != nullptr && m_Handle != INVALID_HANDLE_VALUE; }

    // Hands the handle to the caller, who closes it from now on.
    HANDLE Release() { return std::exchange(m_Handle, nullptr); }

    // Closes what is held (its close result is of no use to an owner that lets
    // go) and holds `handle` instead.
    void Reset(HANDLE handle = nullptr) {
        if (Valid()) platform::CloseHandle(m_Handle);
        m_Handle = handle;
    }

private:
    HANDLE m_Handle = nullptr;
};

}  // namespace platform
