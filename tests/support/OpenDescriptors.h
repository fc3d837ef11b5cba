// The one count of this process's open descriptors, for the checks that a
// path leaves no descriptor open. It reads /proc/self/fd; where that cannot be
// read, the calling test fails and says why, as a count of 0 or a guess would
// let every such check pass.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace scftest {

// The descriptors open in this process, not counting the one the count itself
// holds while it reads; -1, with the test failed, when they cannot be counted.
inline int OpenDescriptors() {
    constexpr const char* kFolder = "/proc/self/fd";
    DIR* folder = ::opendir(kFolder);
    if (folder == nullptr) {
        ADD_FAILURE() << "cannot count open descriptors: " << kFolder << ": " << std::strerror(errno);
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) != 0) ++count;
    }
    ::closedir(folder);
    return count - 1;  // the folder's own descriptor
}

}  // namespace scftest
