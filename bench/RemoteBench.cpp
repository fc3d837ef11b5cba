// Remote ports through ser2net on loopback, serving a pseudo-terminal whose
// master plays the far end: throughput each way and the one-byte round trip,
// for the transport in clear and over TLS (ser2net's ssl layer, with
// certificates the run makes) and for a raw TCP socket as the floor (one send
// a byte; one recv per burst). Prints JSON rows for bench/remote_report.py, which sets
// them beside pyserial's rfc2217 client (bench/pyserial_rfc2217.py).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchPort.h"
#include "PtyPair.h"
#include "Ser2NetServer.h"
#include "TlsSupport.h"

namespace bench {
std::unique_ptr<BenchPort> MakeSerialScfPort();
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFarToClientBytes = std::size_t{512} * 1024;
constexpr std::size_t kClientToFarBytes = std::size_t{256} * 1024;
constexpr int kRoundTrips = 300;
constexpr int kRepetitions = 3;

// Letters only, so that no implementation pays for doubled IAC bytes.
std::string Letters(std::size_t size) {
    std::string bytes(size, 'a');
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>('a' + index % 26);
    return bytes;
}

// A raw TCP socket to the server: no Telnet at all, the floor of the network path.
class RawTcpPort : public bench::BenchPort {
public:
    ~RawTcpPort() override {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    bool Open(const std::string& port, std::string& error) override {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        const int on = 1;
        if (m_Fd < 0 || ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            error = "cannot connect to 127.0.0.1:" + port;
            return false;
        }
        // The server's own negotiation comes first; it is not data.
        char skip[256];
        pollfd wait{m_Fd, POLLIN, 0};
        while (::poll(&wait, 1, 200) == 1 && ::recv(m_Fd, skip, sizeof skip, MSG_DONTWAIT) > 0) {
        }
        return true;
    }
    bool Send(const char* data, std::size_t length) override {
        for (std::size_t index = 0; index < length; ++index) {
            if (::send(m_Fd, data + index, 1, MSG_NOSIGNAL) != 1) return false;
        }
        return true;
    }
    long Read(char* buffer, std::size_t length, int timeoutMs) override {
        pollfd wait{m_Fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1) return 0;
        const ssize_t got = ::recv(m_Fd, buffer, length, 0);
        return got > 0 ? got : -1;
    }

private:
    int m_Fd = -1;
};

struct Row {
    std::string m_Impl;
    std::string m_Workload;
    double m_Value;
    const char* m_Unit;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Far end writes as fast as the pty takes it; the client reads until all came.
double FarToClient(bench::BenchPort& port, scftest::PtyPair& pty) {
    const std::string bytes = Letters(kFarToClientBytes);
    const auto start = Clock::now();
    std::thread farEnd([&] { pty.WriteAll(bytes.data(), bytes.size(), std::chrono::seconds(60)); });
    std::size_t got = 0;
    char buffer[4096];
    while (got < bytes.size() && Clock::now() - start < std::chrono::seconds(60)) {
        const long read = port.Read(buffer, sizeof buffer, 100);
        if (read < 0) break;
        got += static_cast<std::size_t>(read);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    farEnd.join();
    return got == bytes.size() ? static_cast<double>(bytes.size()) / seconds / 1e6 : 0.0;
}

// The client sends in 4096-byte packets; the far end reads until all came.
double ClientToFar(bench::BenchPort& port, scftest::PtyPair& pty) {
    const std::string bytes = Letters(kClientToFarBytes);
    std::atomic<std::size_t> got{0};
    const auto start = Clock::now();
    std::thread farEnd([&] {
        char buffer[4096];
        while (got < bytes.size() && Clock::now() - start < std::chrono::seconds(60)) {
            got += pty.ReadSome(buffer, sizeof buffer, std::chrono::milliseconds(100));
        }
    });
    for (std::size_t index = 0; index < bytes.size(); index += 4096) {
        if (!port.Send(bytes.data() + index, std::min<std::size_t>(4096, bytes.size() - index))) break;
    }
    farEnd.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return got == bytes.size() ? static_cast<double>(bytes.size()) / seconds / 1e6 : 0.0;
}

// One byte out, echoed by the far end, one byte back: microseconds per trip.
std::vector<double> RoundTrips(bench::BenchPort& port, scftest::PtyPair& pty) {
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char byte = 0;
        while (!stop) {
            if (pty.ReadSome(&byte, 1, std::chrono::milliseconds(20)) == 1) pty.WriteAll(&byte, 1);
        }
    });
    std::vector<double> trips;
    char buffer[16];
    for (int trip = 0; trip < kRoundTrips + 20; ++trip) {
        const auto start = Clock::now();
        if (!port.Send("r", 1)) break;
        long read = 0;
        while (read == 0 && Clock::now() - start < std::chrono::seconds(2))
            read = port.Read(buffer, sizeof buffer, 100);
        if (read <= 0) break;
        if (trip >= 20)
            trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop = true;
    echo.join();
    return trips;
}

enum class Reach { Raw, Clear, Tls };

std::string PortFor(Reach reach, const scftest::Ser2NetServer& server) {
    switch (reach) {
        case Reach::Raw: return std::to_string(server.Port());
        case Reach::Clear: return server.Url();
        case Reach::Tls: break;
    }
    return "rfc2217+tls://localhost:" + std::to_string(server.Port()) + scftest::TlsOptions("ca.pem");
}

void Measure(const std::string& impl, const bench::PortFactory& factory, Reach reach,
             std::vector<Row>& rows) {
    std::vector<double> far, client, trips;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        scftest::PtyPair pty;
        scftest::Ser2NetServer server(pty.SlavePath(), true,
                                      reach == Reach::Tls ? scftest::ServerSsl("localhost") : "");
        if (!server.Start()) {
            std::fprintf(stderr, "ser2net did not start\n");
            return;
        }
        std::unique_ptr<bench::BenchPort> port = factory();
        std::string error;
        if (!port->Open(PortFor(reach, server), error)) {
            std::fprintf(stderr, "%s: %s\n", impl.c_str(), error.c_str());
            return;
        }
        far.push_back(FarToClient(*port, pty));
        client.push_back(ClientToFar(*port, pty));
        const std::vector<double> some = RoundTrips(*port, pty);
        trips.insert(trips.end(), some.begin(), some.end());
    }
    rows.push_back({impl, "far_to_client", Median(far), "MB/s"});
    rows.push_back({impl, "client_to_far", Median(client), "MB/s"});
    if (trips.empty()) return;
    std::sort(trips.begin(), trips.end());
    rows.push_back({impl, "round_trip_p50", trips[trips.size() / 2], "us"});
    rows.push_back({impl, "round_trip_p99", trips[trips.size() * 99 / 100], "us"});
}

void PrintRows(const std::vector<Row>& rows) {
    std::printf("[\n");
    for (std::size_t index = 0; index < rows.size(); ++index) {
        std::printf("  {\"impl\": \"%s\", \"workload\": \"%s\", \"value\": %.3f, \"unit\": \"%s\"}%s\n",
                    rows[index].m_Impl.c_str(), rows[index].m_Workload.c_str(), rows[index].m_Value,
                    rows[index].m_Unit, index + 1 < rows.size() ? "," : "");
    }
    std::printf("]\n");
}

}  // namespace

int main() {
    // A failed set-up (no pseudo-terminal, no thread) ends the run with its
    // cause, not with std::terminate.
    try {
        std::vector<Row> rows;
        Measure("serialscf", bench::MakeSerialScfPort, Reach::Clear, rows);
        Measure("serialscf_tls", bench::MakeSerialScfPort, Reach::Tls, rows);
        Measure(
            "tcp_floor", [] { return std::make_unique<RawTcpPort>(); }, Reach::Raw, rows);
        PrintRows(rows);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "remote bench: %s\n", failure.what());
        return 1;
    }
}
