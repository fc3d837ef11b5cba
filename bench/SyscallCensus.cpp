// Runs one workload step a given number of times, so that `strace -c` (which
// follows the main thread alone, not the far end's thread) around two runs, N
// steps and 0 steps, gives the system calls of one step.
//   serialscf_syscall_census IMPL STEP COUNT
//   IMPL: serialscf | design_floor | ioctl_floor | floor     STEP: send:N | drain:BURST:LENGTH | wait
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchPort.h"
#include "BenchPty.h"

namespace bench {
std::unique_ptr<BenchPort> MakeSerialScfPort();
}

using bench::BenchPort;
using bench::BenchPty;
using bench::RawSend;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: %s serialscf|design_floor|ioctl_floor|floor send:N|drain:BURST:LENGTH|wait COUNT\n",
            argv[0]);
        return 2;
    }
    const std::string impl = argv[1];
    const std::string step = argv[2];
    // Text that is not a number gives 0 here, which runs no step at all, just like the baseline
    // run.
    const long count = std::atol(argv[3]);
    BenchPty pty;
    const int monitor = pty.Monitor();
    // A name that matches none of the first three selects the port that writes one byte at a time.
    std::unique_ptr<BenchPort> port = impl == "serialscf"      ? bench::MakeSerialScfPort()
                                      : impl == "design_floor" ? bench::MakeRawPort(RawSend::kDesign)
                                      : impl == "ioctl_floor"  ? bench::MakeRawPort(RawSend::kIoctlDesign)
                                                              : bench::MakeRawPort(RawSend::kOneBytePerWrite);
    std::string error;
    if (!port->Open(pty.SlavePath(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<char> buffer(65536, 'x');
    if (step.rfind("send:", 0) == 0) {
        const std::size_t size = std::stoul(step.substr(5));
        std::atomic<bool> stop{false};
        // Keeps emptying the master so that Send is not held up by a full line. The 20 ms poll
        // limits how long the thread takes to notice stop.
        std::thread drainer([&] {
            std::vector<char> sink(65536);
            while (!stop) {
                pollfd wait = {pty.Master(), POLLIN, 0};
                if (poll(&wait, 1, 20) > 0) (void)!read(pty.Master(), sink.data(), sink.size());
            }
        });
        bool sent = true;
        // The first failed send ends the loop, but the drainer is still stopped and joined before
        // the result is looked at: destroying a joinable thread would end the process.
        for (long i = 0; i < count && sent; ++i) sent = port->Send(buffer.data(), size);
        stop = true;
        drainer.join();
        if (!sent) return 1;
    } else if (step.rfind("drain:", 0) == 0) {
        // The search starts just past "drain:", so it finds the second colon. For "drain:256:64"
        // that is index 9, giving a burst of 256 and a length of 64.
        const std::size_t colon = step.find(':', 6);
        const std::size_t burst = std::stoul(step.substr(6, colon - 6));
        const std::size_t length = std::stoul(step.substr(colon + 1));
        for (long i = 0; i < count; ++i) {
            bench::WriteAll(pty.Master(), buffer.data(), burst);
            // Holds the reads back until the burst is queued, or 4095 bytes of it when it is
            // larger, so that the first read finds data waiting.
            while (bench::QueuedBytes(monitor) < static_cast<long>(std::min<std::size_t>(burst, 4095)))
                sched_yield();
            for (std::size_t got = 0; got < burst;) {
                // Reads land from offset 8192 on, clear of the start of the buffer, where the next
                // burst is taken from. The bytes are only counted here, not checked.
                const long r = port->Read(buffer.data() + 8192, length, 1000);
                if (r <= 0) return 1;
                got += static_cast<std::size_t>(r);
            }
        }
    } else if (step == "wait") {
        for (long i = 0; i < count; ++i) {
            // The 300 microsecond sleep gives the main thread time to enter Read first, so that
            // the step measures a read that has to wait.
            std::thread peer([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                bench::WriteAll(pty.Master(), "p", 1);
            });
            const long r = port->Read(buffer.data(), 256, 1000);
            peer.join();
            if (r != 1) return 1;
        }
    } else {
        std::fprintf(stderr, "unknown step %s\n", step.c_str());
        return 2;
    }
    return 0;
}
