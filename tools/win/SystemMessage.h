// What may live here: the system's own words for a Windows error code, for
// the tool's Windows files.
#pragma once

#include "WindowsHeader.h"

#include <string>

namespace os {

// "The handle is invalid. (error 6)"; the number alone where the system has
// no text for it.
inline std::string SystemMessage(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

}  // namespace os
