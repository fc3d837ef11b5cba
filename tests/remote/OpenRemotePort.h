// Opens a remote port's URL as the transport does: read and write, overlapped.
#pragma once

#include <string>

#include "PlatformConstants.h"
#include "SerialDevice.h"

namespace scftest {

inline platform::HANDLE OpenRemotePort(const std::string& url) {
    return platform::CreateFileA(url.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace scftest
