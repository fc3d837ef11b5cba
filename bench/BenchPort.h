// What every measured implementation offers the workloads: one port on a
// slave path, used through that implementation's own calls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class BenchPort {
public:
    virtual ~BenchPort() = default;
    // Opens `path` at 115200 8N1; on failure says why in `error`.
    virtual bool Open(const std::string& path, std::string& error) = 0;
    // Sends every byte the way the implementation is meant to be used.
    virtual bool Send(const char* data, std::size_t length) = 0;
    // Returns bytes already queued (at most `length`), or else waits up to
    // `timeoutMs` for some; 0 when none came, -1 on failure.
    virtual long Read(char* buffer, std::size_t length, int timeoutMs) = 0;
    // Waits `timeoutMs` for data that does not come; an implementation whose
    // Read cannot time out overrides this with its own timed wait.
    virtual long WaitIdle(char* buffer, std::size_t length, int timeoutMs) {
        return Read(buffer, length, timeoutMs);
    }
    // Whether one thread may Send while another Reads.
    virtual bool FullDuplex() const { return true; }
};

using PortFactory = std::function<std::unique_ptr<BenchPort>()>;

enum Workload : unsigned {
    kSend = 1,
    kDrain = 2,
    kLatency = 4,
    kIdle = 8,
    kScale = 16,
    kAllWorkloads = 31,
};

struct Implementation {
    std::string m_Name;
    PortFactory m_Factory;
    unsigned m_Workloads = kAllWorkloads;
};

// Registers every workload of every implementation, the implementations side
// by side for each case, so that a change in the machine's load between cases
// touches them alike.
void RegisterWorkloads(const std::vector<Implementation>& implementations);

// Raw descriptors: the floor every implementation is held against. kDesign
// makes exactly the system calls the transport's design makes over the POSIX
// layer's cheapest implementation (a status query that reads the line only
// when its input queue is empty and asks TIOCOUTQ only after a write, reads
// served from that queue, the non-blocking attempt before a wait), so that
// what lies between it and the transport is user-space work alone.
// kIoctlDesign makes the same design's calls over the layer as it was before
// its input queue: FIONREAD and TIOCOUTQ for every status query and purge.
enum class RawSend { kOneBytePerWrite, kBatched, kDesign, kIoctlDesign };
std::unique_ptr<BenchPort> MakeRawPort(RawSend mode);

}  // namespace bench
