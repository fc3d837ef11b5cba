// A pseudo-terminal pair for the benchmarks: the master stays with the
// benchmark (the far end of the line), the slave path is what a port opens.
#pragma once

#include <cstddef>
#include <string>

#include "PtyPair.h"
#include "UniqueFd.h"

namespace bench {

class BenchPty {
public:
    BenchPty();
    BenchPty(const BenchPty&) = delete;
    BenchPty& operator=(const BenchPty&) = delete;

    // Non-blocking.
    int Master() const { return m_Pair.MasterFd(); }
    const std::string& SlavePath() const { return m_Pair.SlavePath(); }
    // A read-only slave descriptor, opened before any port, used only to ask
    // how many bytes the slave has queued.
    int Monitor();

    // Called with every new slave path, before any port opens it.
    static void (*s_OnCreated)(const std::string& slavePath);

private:
    scftest::PtyPair m_Pair;
    platform::posix::UniqueFd m_Monitor;
};

// Bytes queued for reading on `fd` (FIONREAD), or -1.
long QueuedBytes(int fd);
// Writes all of `length` bytes to a blocking or non-blocking descriptor.
bool WriteAll(int fd, const char* data, std::size_t length);

}  // namespace bench
