// One host holding many ports at once, as a plant's or a test rack's host
// does: the time to connect them all and to release them all, what the whole
// process costs at rest and per exchange, and what it holds (memory, threads,
// descriptors or handles). Every exchange is checked. The far end of each
// port echoes what it gets (bench/scale.py runs it, and ser2net for remote
// ports); this program is the host alone, so that its CPU time is the host's.
//
//   serialscf_bench_scale_host PORTS_FILE [IDLE_SECONDS [ROUNDS]]
//
// PORTS_FILE names one port a line (a device path, COMn, or an rfc2217://
// URL). Prints "phase idle-begin" and "phase idle-end" around the idle time,
// so that a driver can measure other processes over the same span (Wine's
// server), then "result {...}", one JSON object.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which they need.
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SerialSCF.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long kExchangeBytes = 15;
constexpr auto kRound = std::chrono::milliseconds(1000);
constexpr auto kRoundDue = std::chrono::milliseconds(950);  // an exchange later than this missed its round
constexpr auto kLateBound = std::chrono::milliseconds(3000);

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

#ifdef _WIN32
// User and kernel time of the whole process, in seconds.
double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}
long ResidentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}
long Threads() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    long count = 0;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}
long Descriptors() {
    DWORD handles = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &handles) ? static_cast<long>(handles) : -1;
}
std::string RaiseDescriptorLimit() { return "no descriptor limit on Windows"; }
#else
double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}
long ResidentKiB() { return StatusField("VmRSS:"); }
long Threads() { return StatusField("Threads:"); }
long Descriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(folder);
    return count - 1;  // the folder's own
}
// A connected port holds four descriptors: the soft limit goes up to the hard one.
std::string RaiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    const bool raised = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    return "descriptor limit " + std::to_string(before) + " raised to " +
           (raised ? std::to_string(limit.rlim_cur) : std::string("(refused)"));
}
#endif

std::vector<std::string> ReadPorts(const char* path) {
    std::vector<std::string> ports;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) ports.push_back(line);
    }
    return ports;
}

// Letters only, different for every port and round, so that a byte in the
// wrong place shows.
std::string Payload(std::size_t port, int round) {
    std::string bytes(kExchangeBytes, 'a');
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<char>('a' + (port * 7 + static_cast<std::size_t>(round) * 3 + index) % 26);
    return bytes;
}

struct Exchanges {
    long m_Done = 0;
    long m_Late = 0;  // back, but after the round's due time
    long m_Lost = 0;  // not back, or not the bytes sent
    double m_CpuSeconds = 0;
};

// Reads what port `index` echoes until `bytes` are back or `until` passes.
std::string Collect(SCF* transport, std::size_t size, Clock::time_point until) {
    std::string got;
    char buffer[64];
    while (got.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        const int read = transport->ReceivePacket(buffer, sizeof buffer, static_cast<unsigned long>(left));
        if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
        if (read == SCF_ERR_NOTCONNECTED) break;
    }
    return got;
}

Exchanges Exchange(const std::vector<SCF*>& transports, int rounds) {
    Exchanges result;
    const double cpuBefore = ProcessCpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        for (std::size_t index = 0; index < transports.size(); ++index) {
            const std::string payload = Payload(index, round);
            transports[index]->SendPacket(payload.data(), kExchangeBytes, 1000);
        }
        for (std::size_t index = 0; index < transports.size(); ++index) {
            const std::string payload = Payload(index, round);
            std::string got = Collect(transports[index], kExchangeBytes, start + kRoundDue);
            const bool late = got.size() < kExchangeBytes;
            if (late) got += Collect(transports[index], kExchangeBytes - got.size(), start + kLateBound);
            if (got != payload) {
                ++result.m_Lost;
            } else {
                ++result.m_Done;
                result.m_Late += late ? 1 : 0;
            }
        }
        std::this_thread::sleep_until(start + kRound);
    }
    result.m_CpuSeconds = ProcessCpuSeconds() - cpuBefore;
    return result;
}

void Phase(const char* name) {
    std::printf("phase %s\n", name);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORTS_FILE [IDLE_SECONDS [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const std::string limit = RaiseDescriptorLimit();
    const std::vector<std::string> ports = ReadPorts(argv[1]);
    const int idleSeconds = argc > 2 ? std::stoi(argv[2]) : 10;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    const long residentBefore = ResidentKiB();

    std::vector<SCF*> transports;
    long failed = 0;
    std::string firstFailure;
    Clock::time_point start = Clock::now();
    for (const std::string& port : ports) {
        SCF* transport = GetSCF();
        if (transport == nullptr) {
            ++failed;
            if (firstFailure.empty())
                firstFailure = "GetSCF: last error " + std::to_string(platform::GetLastError());
            continue;
        }
        ResDataObject config;
        config.Add("type", "COM").Add("port", port.c_str()).Add("baudrate", 115200).Add("bytesize", 8);
        config.Add("parity", 0).Add("stopbits", 0);
        const int connected = transport->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
        if (connected != SCF_SUCCESS || !transport->StartThread()) {
            ++failed;
            if (firstFailure.empty())
                firstFailure = port + ": " + GetResultName(connected) + ", last error " +
                               std::to_string(platform::GetLastError());
            ReleseSCF(transport);
            continue;
        }
        transports.push_back(transport);
    }
    const double connectSeconds = SecondsSince(start);
    const long resident = ResidentKiB();
    const long threads = Threads();
    const long descriptors = Descriptors();

    Phase("idle-begin");
    const double idleCpuBefore = ProcessCpuSeconds();
    start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idleCpu = ProcessCpuSeconds() - idleCpuBefore;
    const double idleSpan = SecondsSince(start);
    Phase("idle-end");

    const Exchanges exchanges = Exchange(transports, rounds);

    start = Clock::now();
    for (SCF* transport : transports) {
        transport->Disconnect();
        ReleseSCF(transport);
    }
    const double releaseSeconds = SecondsSince(start);

    const double exchangeCount = static_cast<double>(std::max<long>(1, exchanges.m_Done + exchanges.m_Lost));
    const double perPortKiB = transports.empty() ? 0
                                                 : static_cast<double>(resident - residentBefore) /
                                                       static_cast<double>(transports.size());
    std::printf(
        "result {\"ports\": %zu, \"connected\": %zu, \"failed\": %ld, \"first_failure\": \"%s\", "
        "\"limit\": \"%s\", \"connect_s\": %.3f, \"idle_cpu_ms_per_s\": %.2f, "
        "\"exchange_cpu_us\": %.1f, \"exchanges\": %ld, \"late\": %ld, \"lost\": %ld, "
        "\"rss_kib\": %ld, \"rss_per_port_kib\": %.1f, \"threads\": %ld, \"descriptors\": %ld, "
        "\"release_s\": %.3f}\n",
        ports.size(), transports.size(), failed, firstFailure.c_str(), limit.c_str(), connectSeconds,
        idleCpu * 1000.0 / idleSpan, exchanges.m_CpuSeconds * 1e6 / exchangeCount, exchanges.m_Done,
        exchanges.m_Late, exchanges.m_Lost, resident, perPortKiB, threads, descriptors, releaseSeconds);
    std::fflush(stdout);
    return exchanges.m_Lost == 0 && failed == 0 ? 0 : 1;
}
