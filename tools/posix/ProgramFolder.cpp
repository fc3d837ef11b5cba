// Finding the program's own folder on any POSIX system.
#include "ProgramFolder.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace os {

namespace {

// The first folder of `searchPath` holding an executable `name`; empty if none.
std::filesystem::path SearchFor(const std::string& name, const std::string& searchPath) {
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        // An empty entry is the working folder, as for the shell.
        const std::filesystem::path folder = end == start ? "." : searchPath.substr(start, end - start);
        const std::filesystem::path candidate = folder / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

std::filesystem::path ProgramFolder(const std::filesystem::path& selfLink, const char* startedAs,
                                    const char* searchPath) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink(selfLink, error);
    if (!error) return self.parent_path();
    const std::string name = startedAs != nullptr ? startedAs : "";
    std::filesystem::path program;
    if (name.find('/') != std::string::npos) {
        program = name;
    } else if (!name.empty() && searchPath != nullptr) {
        program = SearchFor(name, searchPath);
    }
    if (!program.empty()) {
        const std::filesystem::path found = std::filesystem::canonical(program, error);
        if (!error) return found.parent_path();
    }
    return std::filesystem::current_path(error);
}

}  // namespace os
