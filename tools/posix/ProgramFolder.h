// The folder of the running program, from what the system tells of it. A
// function of its inputs, so that a system without /proc can be stood in for.
#pragma once

#include <filesystem>

namespace os {

// The folder of the target of `selfLink` (Linux's /proc/self/exe) when it can
// be read. Otherwise the folder of `startedAs`, the program's name as it was
// started: taken from the working folder when it has a slash, else looked up
// in `searchPath` (PATH's form) as the shell did. The working folder when
// neither tells.
std::filesystem::path ProgramFolder(const std::filesystem::path& selfLink, const char* startedAs,
                                    const char* searchPath);

}  // namespace os
