// The Windows host on remote ports: through the loaded plug-in as hosts use
// it, and at the Win32 layer where a case names its exact error. Each
// scenario asks remote_peer for the server it needs ("peer url ...").
//
//   road         the typical road at 921,600 baud, Winsock's start and end,
//                a timed-out read, a second client refused, 128 KiB each way
//   bulk N       N bytes each way, every byte value, once each and in order
//   killed       the server killed mid-transfer: a prefix, then a lost device
//   restart      a new Connect after the server came back
//   trickle      single bytes at random gaps read by timing-out reads: none lost
//   errors       each failure of a Connect, and a lost connection, with its Win32 error
//   fake         the fake server's misbehaviours
//   tls          rfc2217+tls:// against ser2net's TLS layer: the road by name
//                and by address, a client certificate, and each refusal
//   tls-bulk N   N bytes each way over TLS
//   tls-table    the TLS policy's table (tests/remote/tls_cases.txt), row by row,
//                remote_peer judging each
//   hangup       the far end hangs up behind ser2net, in clear and over TLS: a lost device
//   close [tls]  60 KiB at once, then more once what TLS held went out; and
//                256 KiB through a slow path, then at once Disconnect and
//                ReleseSCF, ReleseSCF alone, or nothing for a while: every
//                byte arrives
//   close-exit [tls]  a child host sends 256 KiB through the slow path and
//                exits at once, without a release or during another thread's
//                Disconnect: every byte arrives
//   exit-send URL, exit-closing URL   those children
#include "RemoteHost.h"

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostSupport.h"
#include "SerialDevice.h"

namespace scfhost {

namespace {

// The platform interface's records, which are its own types beside <windows.h>'s.
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DCB;
using platform::OVERLAPPED;

// Default of the Connect overload below. The "speed 921600" requests to the peer repeat the number
// as text, so the two change together.
constexpr int kFastBaud = 921600;

// The Linux remote tests' pattern (tests/remote/RemoteFixture.h): every byte
// value, in an order that is not a simple count.
std::string EveryByte(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // Unsigned 32-bit arithmetic wraps modulo 2 to the 32, so one seed gives the same bytes on
    // each machine. The transfers below rely on that: both ends make the pattern from a seed
    // alone, and no data crosses the driver's pipe.
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a sequence repeat after a few steps.
        // With seed 21 the first state is 21 * 1664525 + 1013904223 = 1048859248, and its top byte
        // is 62.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Takes ints because a braced list of char would refuse 255 as narrowing where char is signed.
// Appending one at a time also keeps zero bytes, at which a string made from a literal would end.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Winsock is started in this process exactly when a socket can be made.
bool WinsockStarted() {
    // Making a socket does not itself start Winsock, so the probe leaves unchanged what it
    // measures.
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // A socket can be refused for other reasons, such as a lack of resources. Those still mean
    // that Winsock is running, so one error alone counts as "not started".
    if (probe == INVALID_SOCKET) return ::WSAGetLastError() != WSANOTINITIALISED;
    ::closesocket(probe);
    return true;
}

// Hides the Connect of HostSupport.h for the code in this namespace: a call with a std::string URL
// comes here and gets the fast default speed, not 9600.
int Connect(SCF* serial, const std::string& url, int baud = kFastBaud) {
    // The qualification is needed. Unqualified, the call would find this same function, since a
    // const char* converts back to std::string, and would recurse without end.
    return scfhost::Connect(serial, url.c_str(), baud);
}

// What ReceivePacket hands over within `timeout`, until `count` bytes came.
std::string ReceiveAll(SCF* serial, std::size_t count, std::chrono::milliseconds timeout) {
    std::string got;
    char buffer[4096];
    const Clock::time_point deadline = Clock::now() + timeout;
    while (got.size() < count && Clock::now() < deadline) {
        // Each read waits at most 100 ms, so the deadline is looked at often and is overrun by
        // about one read. A read may also bring more than `count` asks for; the surplus is kept,
        // so a caller that compares for equality sees it.
        const int read = serial->ReceivePacket(buffer, sizeof buffer, 100);
        if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
        // A read of nothing is part of waiting and the loop goes on. Any other error ends it, and
        // the caller gets what came before.
        if (read < 0 && read != SCF_ERR_NODATA) break;
    }
    return got;
}

// Two checks of one send: the transport must report the whole length as taken, then the far end
// must have got the same bytes. Peer ends the process when the answer is not "done", so returning
// means both held.
void SendAndExpect(SCF* serial, const std::string& bytes, const std::string& what) {
    Expect(serial->SendPacket(bytes.data(), static_cast<unsigned long>(bytes.size()), 2000),
           static_cast<int>(bytes.size()), what);
    Peer("expect " + Hex(bytes));
}

void SendAndReceive(SCF* serial, const std::string& bytes, const std::string& what) {
    // The request goes first and is answered before reading starts, so the three seconds below are
    // not spent on the driver's own work.
    Peer("send " + Hex(bytes));
    Check(ReceiveAll(serial, bytes.size(), std::chrono::seconds(3)) == bytes, what);
}

// `size` bytes each way at once: the far end checks what it got, we check what came.
void BothWays(SCF* serial, std::size_t size) {
    // The seeds differ by direction, so bytes that were echoed or mixed between the directions
    // would not pass as the right ones.
    const std::string toFar = EveryByte(size, 22);
    const std::string fromFar = EveryByte(size, 21);
    // The first seed is for what the far end sends, the second for what it should get: 21 matches
    // fromFar and 22 matches toFar. Swapping them on one side makes both comparisons fail.
    Peer("bulk " + std::to_string(size) + " 21 22");
    // Both the sender's result and its stop flag: the first chunk not taken whole makes it false
    // and ends the loop. It starts true so that a size of 0, which sends nothing, passes.
    std::atomic<bool> sent{true};
    std::atomic<long long> sentMs{0};
    const Clock::time_point started = Clock::now();
    std::thread sender([&] {
        for (std::size_t index = 0; index < size && sent; index += 4096) {
            // The last chunk is what remains: 10000 bytes go as 4096, 4096 and 1808.
            const auto chunk = static_cast<unsigned long>(std::min<std::size_t>(4096, size - index));
            sent = serial->SendPacket(toFar.data() + index, chunk, 10000) == static_cast<int>(chunk);
        }
        sentMs = MillisecondsSince(started);
    });
    std::string got;
    char buffer[8192];
    // The limit is ten seconds without a byte, not a total time, so a large transfer may take as
    // long as it needs while it keeps moving.
    Clock::time_point lastByte = Clock::now();
    while (got.size() < size && Clock::now() - lastByte < std::chrono::seconds(10)) {
        // Reads through ReadData while the other thread is in SendPacket on the same transport, so
        // both directions are in use at once.
        const int read = ReadDataCaller::Call(serial, buffer, sizeof buffer, 100);
        if (read > 0) {
            got.append(buffer, static_cast<std::size_t>(read));
            lastByte = Clock::now();
        } else if (read != SCF_ERR_NODATA) {
            break;
        }
    }
    // Taken before the join, so that a sender that finishes later does not lengthen the reading
    // time.
    const long long readMs = MillisecondsSince(started);
    // The join comes before the checks: a failed one exits the process, and the sender still uses
    // this function's locals. After it, `sent` and `sentMs` are final.
    sender.join();
    std::printf("both ways: %zu bytes in, %lld ms; out, %lld ms\n", got.size(), readMs, sentMs.load());
    Check(sent, "every SendPacket of " + std::to_string(size) + " bytes took its whole chunk");
    Check(got == fromFar, std::to_string(got.size()) + " of " + std::to_string(size) +
                              " bytes came, each once and in order: " + (got == fromFar ? "yes" : "no"));
    // Asked once our own side is known to be complete. Peer does not return on an answer other
    // than "done", so the line after it merely prints the success.
    Peer("bulk-check");
    Check(true, "the far end got all " + std::to_string(size) + " bytes, each once and in order");
}

// The 0 is what RemoteScenario hands back for a scenario that ran to its end. A failed check does
// not come this far, as Fail exits with 1.
int Passed(const std::string& name) {
    std::printf("remote %s: every step passed\n", name.c_str());
    std::fflush(stdout);
    return 0;
}

int Road() {
    const std::string url = Peer("url ser2net");
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    // Has to be looked at before the first Connect, which is expected to start Winsock.
    Check(!WinsockStarted(), "creating the transport does not start Winsock");
    Expect(Connect(serial, url), SCF_SUCCESS, "Connect to " + url + " at 921600 8N1");
    Check(serial->isConnected(), "the transport is connected");
    Check(WinsockStarted(), "an open remote port has Winsock started");
    Peer("speed 921600");
    // Read from the socket itself on the Linux side: what Wine made of our options.
    Check(Peer("socket-options") == "nodelay=1 keepalive=1 idle=10 interval=5",
          "the connection has TCP_NODELAY, and keepalive after 10 s idle, 5 s apart");

    SCFPacket packet(Pattern(12, 0).data(), 12);
    Expect(serial->SendPacket(&packet, 1000), 12, "SendPacket of a 12-byte packet");
    Peer("expect " + Hex(Pattern(12, 0)));
    SendAndReceive(serial, Pattern(64, 1), "ReceivePacket gives the 64 bytes the far end sent");

    char buffer[64] = {};
    const Clock::time_point start = Clock::now();
    Expect(serial->ReceivePacket(buffer, sizeof buffer, 100), SCF_ERR_NODATA, "a 100 ms read of nothing");
    const long long waited = MillisecondsSince(start);
    // The bound is 90, not 100, so a wait that ends a few milliseconds early by this clock still
    // passes. A read that returned at once would not.
    Check(waited >= 90, "the read of nothing waited its 100 ms (" + std::to_string(waited) + " ms)");

    // The first transport stays open through all of this: the server must be held for the second
    // Connect to be refused.
    SCF* second = plugin.m_Create();
    Expect(Connect(second, url), SCF_ERR_OPEN, "a second client of the server");
    Check(platform::GetLastError() == ERROR_ACCESS_DENIED, "the second client is told the port is held");
    plugin.m_Release(second);
    // The refusal must not have disturbed the connection that holds the port.
    SendAndExpect(serial, Pattern(5, 2), "the first client still sends");

    BothWays(serial, 128 * 1024);
    // The second transport was released above, so this is the last one and its release should
    // bring Winsock's start count back to zero.
    plugin.m_Release(serial);
    Check(!WinsockStarted(), "the last remote port closed ends our use of Winsock");

    // A host that uses Winsock itself keeps it across our open and close.
    WSADATA data{};
    // Winsock counts its starts, and each needs its own cleanup. The host's start makes the count
    // 1, the open port adds to it, and the release must take back just what the port added. This
    // start has to follow the check above, which it would otherwise make fail.
    Check(::WSAStartup(MAKEWORD(2, 2), &data) == 0, "the host starts Winsock for itself");
    serial = plugin.m_Create();
    Expect(Connect(serial, url), SCF_SUCCESS, "Connect again");
    plugin.m_Release(serial);
    // A release that cleaned up once too often would end Winsock here, under a host still using
    // it.
    Check(WinsockStarted(), "the host's Winsock outlives the port");
    ::WSACleanup();
    return Passed("road");
}

int Bulk(const std::string& argument) {
    const std::string url = Peer("url ser2net");
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, url), SCF_SUCCESS, "Connect to " + url + " at 921600");
    // The argument must begin with a decimal number: std::stoul throws on anything else, and the
    // scenarios do not catch it.
    BothWays(serial, std::stoul(argument));
    plugin.m_Release(serial);
    return Passed("bulk");
}

int Killed() {
    const std::string url = Peer("url ser2net");
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, url), SCF_SUCCESS, "Connect to " + url);
    // 4 MiB, far more than the 64 KiB after which the server is killed, so that the kill falls
    // inside the transfer. It divides evenly by the 64-byte packets below, which therefore need no
    // shorter last one.
    const std::size_t size = 4 << 20;
    const std::string toFar = EveryByte(size, 32);
    const std::string fromFar = EveryByte(size, 31);
    Peer("bulk " + std::to_string(size) + " 31 32");
    std::thread sender([&] {
        for (std::size_t index = 0; index < size; index += 64) {
            // A short or failed send is expected once the server is gone. It ends the sender
            // without failing the scenario; the reader's result is what gets judged.
            if (serial->SendPacket(toFar.data() + index, 64, 1000) != 64) break;
        }
    });
    // `got` and `read` belong to the reader until it is joined. The main thread follows the
    // progress through the atomic count instead, as looking at the string while it grows would be
    // a data race.
    std::string got;
    std::atomic<std::size_t> gotCount{0};
    int read = 0;
    std::thread reader([&] {
        char buffer[4096];
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        // The deadline keeps a loss that goes unnoticed from hanging the scenario: `read` then
        // holds some other result, and the Expect after the join fails.
        while (Clock::now() < deadline) {
            read = ReadDataCaller::Call(serial, buffer, sizeof buffer, 50);
            // Bytes that arrived before the loss are still collected, because the loop goes on
            // until a read reports that the connection is gone.
            if (read == SCF_ERR_NOTCONNECTED) break;
            if (read > 0) got.append(buffer, static_cast<std::size_t>(read));
            gotCount = got.size();
        }
    });
    // Killed once 64 KiB came here and reached the far end: mid-transfer by
    // what moved, not by a time a busy machine stretches.
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
    // Gives up after 20 s, sooner than the reader's 30 s, so a stalled transfer still reaches the
    // kill and is reported by the checks below.
    while (gotCount < 65536 && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Peer("bulk-kill 65536");
    // The reader ends on the loss, the sender on its first failed packet. Both must be done before
    // the transport is released and before `got` is read here.
    reader.join();
    sender.join();
    Expect(read, SCF_ERR_NOTCONNECTED, "a read after the server was killed");
    Check(got.size() < size, "the kill cut the transfer");
    // The size alone would not show a gap or a doubled byte. Comparing with the start of the
    // pattern does, as whatever follows the fault would then be shifted.
    Check(!got.empty() && got == fromFar.substr(0, got.size()),
          "the " + std::to_string(got.size()) + " bytes that came are a prefix of what the far end sent");
    // The driver's answer is the count the far end wrote. It may exceed what came here, since
    // bytes under way are lost with the server, but it can't be smaller.
    const std::size_t wrote = std::stoul(Peer("bulk-prefix"));
    Check(got.size() <= wrote, "no more came than the far end wrote");
    plugin.m_Release(serial);
    return Passed("killed");
}

int Restart() {
    const std::string url = Peer("url ser2net");
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, url), SCF_SUCCESS, "Connect to " + url);
    Peer("kill");
    char buffer[16];
    int read = SCF_ERR_NODATA;
    // The loss may take a moment to show. Up to 40 reads of 50 ms give it about two seconds, and
    // the first result other than "no data" ends the loop and is judged below.
    for (int attempt = 0; attempt < 40 && read == SCF_ERR_NODATA; ++attempt) {
        read = serial->ReceivePacket(buffer, sizeof buffer, 50);
    }
    Expect(read, SCF_ERR_NOTCONNECTED, "a read once the server is gone");
    Peer("restart");
    // The same transport connects again without being released first, so a lost connection must
    // leave it fit for another Connect.
    Expect(Connect(serial, url), SCF_SUCCESS, "Connect again once the server is back");
    SendAndExpect(serial, "ok", "the new connection sends");
    SendAndReceive(serial, "back", "the new connection receives");
    plugin.m_Release(serial);
    return Passed("restart");
}

int Trickle() {
    const std::string url = Peer("url ser2net");
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, url), SCF_SUCCESS, "Connect to " + url);
    // The same bytes go through both ways of reading, so the two reports can be compared.
    const std::string sent = Pattern(kTrickleBytes, 6);
    // Short, varied waits and lengths, so that most reads time out around arriving bytes.
    std::mt19937 random(std::random_device{}());
    // Direct reads come before StartThread, while this scenario has not yet asked for the base's
    // thread. The generator is captured by reference and used on Trickled's reading thread, which
    // is joined before Trickled returns.
    const std::string direct = Trickled(sent, [&](char* buffer, unsigned long room) {
        // `room` is 64, the size of Trickled's buffer, so each read asks for 1 to 64 bytes and
        // waits with a timeout of 0, 1 or 2.
        return ReadDataCaller::Call(serial, buffer, 1 + random() % room, random() % 3);
    });
    std::printf("trickle through ReadData: %s\n", TrickleReport(sent, direct).c_str());
    Check(serial->StartThread(), "the base's receive thread starts");
    const std::string framed = Trickled(
        sent, [&](char* buffer, unsigned long room) { return serial->ReceivePacket(buffer, room, 100); });
    std::printf("trickle through ReceivePacket: %s\n", TrickleReport(sent, framed).c_str());
    // Checked after both reports are printed: a failure exits at once, and the output would
    // otherwise lack the second way's figures.
    Check(direct == sent, "ReadData returned every trickled byte once, in order");
    Check(framed == sent, "ReceivePacket with the base's thread returned every trickled byte once, in order");
    plugin.m_Release(serial);
    return Passed("trickle");
}

// ---- the Win32 layer ----

HANDLE Open(const std::string& url) {
    // Opened as overlapped, so each read and write on the handle needs an OVERLAPPED record and
    // may end later than its call.
    return platform::CreateFileA(url.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
}

void ExpectOpenFails(const std::string& what, const std::string& url, DWORD error) {
    const Clock::time_point start = Clock::now();
    const HANDLE device = Open(url);
    // Fetched right after the open, before CloseHandle or anything else can replace it.
    const DWORD got = platform::GetLastError();
    const long long took = MillisecondsSince(start);
    if (device != INVALID_HANDLE_VALUE) platform::CloseHandle(device);
    Check(device == INVALID_HANDLE_VALUE && got == error,
          what + ": the open fails with " + std::to_string(got) + ", wanted " + std::to_string(error));
    // The bound holds for servers that do not answer as well: the open has to give up by itself
    // within it.
    Check(took < 2000, what + ": within 2 s (" + std::to_string(took) + " ms)");
}

// The same through the loaded plug-in, as a host meets it.
void ExpectConnectFails(const Plugin& plugin, const std::string& what, const std::string& url, DWORD error) {
    SCF* serial = plugin.m_Create();
    const Clock::time_point start = Clock::now();
    Expect(Connect(serial, url), SCF_ERR_OPEN, what + ": Connect");
    // The plug-in's result says just that the open failed. The reason is read from the last error,
    // on the same thread that called Connect.
    const DWORD got = platform::GetLastError();
    const long long took = MillisecondsSince(start);
    Check(got == error, what + ": the cause is " + std::to_string(got) + ", wanted " + std::to_string(error));
    Check(took < 2000, what + ": within 2 s (" + std::to_string(took) + " ms)");
    Check(!serial->isConnected(), what + ": the transport holds nothing");
    plugin.m_Release(serial);
}

// Reads until `count` bytes came or two seconds passed.
std::string ReadBytes(HANDLE device, std::size_t count) {
    COMMTIMEOUTS timeouts{};
    // With the interval and the multiplier both at MAXDWORD, a read returns at once with whatever
    // has arrived, or waits up to the constant, 100 ms, for a first byte. The settings stay on the
    // device after this function.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 100;
    platform::SetCommTimeouts(device, &timeouts);
    std::string got;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (got.size() < count && Clock::now() < deadline) {
        char buffer[256];
        DWORD read = 0;
        OVERLAPPED record{};
        record.hEvent = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL done = platform::ReadFile(device, buffer, sizeof buffer, &read, &record);
        if (!done && platform::GetLastError() == ERROR_IO_PENDING) {
            // The wait has no limit of its own because the timeouts set above end the read. The
            // record, the buffer and the event must stay in place until then, so the event is
            // closed only after the result is fetched.
            platform::WaitForSingleObject(record.hEvent, INFINITE);
            done = platform::GetOverlappedResult(device, &record, &read, FALSE);
        }
        platform::CloseHandle(record.hEvent);
        if (!done) break;
        // A read that timed out succeeds with 0 bytes: it adds nothing, and the loop tries again
        // until the deadline.
        got.append(buffer, read);
    }
    return got;
}

bool WriteBytes(HANDLE device, const std::string& bytes) {
    DWORD written = 0;
    // The record has no event, so GetOverlappedResult waits on the device handle itself. That is
    // reliable while this is the one operation under way on the handle.
    OVERLAPPED record{};
    BOOL done =
        platform::WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &record);
    if (!done && platform::GetLastError() == ERROR_IO_PENDING)
        done = platform::GetOverlappedResult(device, &record, &written, TRUE);
    // A write that ends well but short counts as failed too.
    return done && written == bytes.size();
}

int Errors() {
    const Plugin plugin = Load();
    ExpectConnectFails(plugin, "no port number", "rfc2217://127.0.0.1", ERROR_INVALID_NAME);
    // A label longer than 63 bytes: refused by the resolver without asking any server.
    ExpectConnectFails(plugin, "a host name no resolver takes",
                       "rfc2217://" + std::string(64, 'a') + ".invalid:4000", ERROR_BAD_NETPATH);
    ExpectConnectFails(plugin, "nothing listens", Peer("url closed"), ERROR_CONNECTION_REFUSED);
    ExpectConnectFails(plugin, "the server never answers", Peer("url silent"), ERROR_SEM_TIMEOUT);
    ExpectConnectFails(plugin, "plain Telnet", Peer("url plain"), ERROR_NOT_SUPPORTED);

    const std::string url = Peer("url ser2net");
    // Opened directly at the Win32 layer, while the refused client below comes through the loaded
    // plug-in.
    const HANDLE holder = Open(url);
    Check(holder != INVALID_HANDLE_VALUE, "the first client opens " + url);
    ExpectConnectFails(plugin, "held by another client", url, ERROR_ACCESS_DENIED);
    Check(WriteBytes(holder, "still"), "the first client still writes");
    Peer("expect " + Hex("still"));

    // A write that ends at once sets its event, also after the host reset it.
    // Looked at with kernel32's own wait, so that only the reset goes through the layer.
    OVERLAPPED write{};
    // A manual-reset event, so the zero-length wait in the loop looks at it without clearing it.
    // Just the explicit ResetEvent does that, which makes the second round a real test and not a
    // leftover of the first.
    write.hEvent = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    for (const char* step : {"first", "second"}) {
        Check(platform::WriteFile(holder, "w", 1, &written, &write) && written == 1 &&
                  ::WaitForSingleObject(write.hEvent, 0) == WAIT_OBJECT_0,
              std::string("the ") + step + " write ends at once, its event set");
        platform::ResetEvent(write.hEvent);
    }
    platform::CloseHandle(write.hEvent);
    // One "w" for each round of the loop.
    Peer("expect " + Hex("ww"));

    // A read cancelled after it took some bytes ends with them, and only it has them.
    COMMTIMEOUTS timeouts{};
    // With the interval at 0, a read ends when it has all its bytes or when the 10 s are over.
    // Three bytes out of ten therefore leave it pending, which the cancel needs.
    timeouts.ReadTotalTimeoutConstant = 10000;
    platform::SetCommTimeouts(holder, &timeouts);
    char buffer[16] = {};
    DWORD read = 0;
    OVERLAPPED record{};
    record.hEvent = platform::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Check(!platform::ReadFile(holder, buffer, 10, &read, &record) &&
              platform::GetLastError() == ERROR_IO_PENDING,
          "a read of 10 bytes within 10 s is pending");
    Peer("send " + Hex("abc"));
    // Gives the three bytes time to arrive and be taken into the pending read, so that the cancel
    // finds it partly filled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Check(platform::WaitForSingleObject(record.hEvent, 0) == WAIT_TIMEOUT, "3 bytes in, the read goes on");
    Check(platform::CancelIoEx(holder, &record), "CancelIoEx finds the read");
    // Waits, since a cancel merely asks the read to end, and the buffer and the count are final
    // once it has. The call fails and still fills in the count: both parts matter to a caller that
    // must not lose the 3 bytes.
    Check(!platform::GetOverlappedResult(holder, &record, &read, TRUE) &&
              platform::GetLastError() == ERROR_OPERATION_ABORTED && read == 3 &&
              std::string(buffer, 3) == "abc",
          "the cancelled read ends aborted with the 3 bytes it took");
    COMSTAT status{};
    DWORD errors = 0;
    Check(platform::ClearCommError(holder, &errors, &status) && status.cbInQue == 0,
          "no byte is left to be read twice");
    Check(!platform::CancelIoEx(holder, &record) && platform::GetLastError() == ERROR_NOT_FOUND,
          "a second cancel finds nothing");

    // A read pending when the server goes ends with the loss, its event set.
    timeouts = COMMTIMEOUTS{};
    // All zero means no time limit, so the loss of the server is the one thing left that can end
    // the read, short of 16 bytes arriving.
    platform::SetCommTimeouts(holder, &timeouts);
    Check(!platform::ReadFile(holder, buffer, sizeof buffer, &read, &record) &&
              platform::GetLastError() == ERROR_IO_PENDING,
          "a read with no timeouts is pending");
    // The record and its event are those of the cancelled read, and nothing here has reset the
    // event since. Starting the new read must have cleared it, or this wait would return at once.
    Check(platform::WaitForSingleObject(record.hEvent, 200) == WAIT_TIMEOUT,
          "its event is not set before the read ends");
    Peer("kill");
    Check(platform::WaitForSingleObject(record.hEvent, 5000) == WAIT_OBJECT_0,
          "the loss sets the read's event");
    Check(!platform::GetOverlappedResult(holder, &record, &read, FALSE) &&
              platform::GetLastError() == ERROR_BROKEN_PIPE,
          "the read ends with ERROR_BROKEN_PIPE");
    Check(!WriteBytes(holder, "x") && platform::GetLastError() == ERROR_BROKEN_PIPE,
          "a write after the loss fails with ERROR_BROKEN_PIPE");
    platform::CloseHandle(record.hEvent);
    Check(platform::CloseHandle(holder), "the lost port closes");
    // The handle's value must be forgotten by the first close, so that a second one is refused and
    // does not act on the port again.
    Check(!platform::CloseHandle(holder) && platform::GetLastError() == ERROR_INVALID_HANDLE,
          "a closed remote handle is refused");
    return Passed("errors");
}

int Fake() {
    ExpectOpenFails("a server that refuses the option", Peer("url fake refuses"), ERROR_NOT_SUPPORTED);
    ExpectOpenFails("a server that never answers the queries", Peer("url fake silent"), ERROR_SEM_TIMEOUT);
    ExpectOpenFails("a server that hangs up on the offer", Peer("url fake hangs-up"), ERROR_ACCESS_DENIED);

    // Unknown options, truncated subnegotiations and every IAC split across reads.
    HANDLE device = Open(Peer("url fake noisy"));
    Check(device != INVALID_HANDLE_VALUE, "a noisy server's port opens");
    DCB dcb{};
    Check(platform::GetCommState(device, &dcb) && dcb.BaudRate == 0x0001FF00 && dcb.ByteSize == 8 &&
              dcb.Parity == NOPARITY && dcb.StopBits == ONESTOPBIT,
          "the settings in force are the server's, an IAC inside the speed");
    Peer("fake-raw " +
         Hex(Bytes({'a', 255, 255, 'b', 255, 253, 1, 'c', 255, 250, 44, 107, 0x30, 255, 240, 255, 255})));
    Check(ReadBytes(device, 5) == Bytes({'a', 255, 'b', 'c', 255}),
          "data bytes come through commands inside them, nothing else");
    Check(WriteBytes(device, Bytes({255, 0, 13, 10, 255})), "bytes with IAC in them are written");
    Peer("fake-data " + Hex(Bytes({255, 0, 13, 10, 255})));
    platform::CloseHandle(device);

    device = Open(Peer("url fake stubborn"));
    Check(device != INVALID_HANDLE_VALUE, "a stubborn server's port opens");
    Check(platform::GetCommState(device, &dcb), "GetCommState");
    dcb.BaudRate = 115200;
    Check(!platform::SetCommState(device, &dcb) && platform::GetLastError() == ERROR_INVALID_PARAMETER,
          "a speed answered with another value is refused");
    Check(platform::GetCommState(device, &dcb) && dcb.BaudRate == 19200,
          "the state is what the server confirmed");
    platform::CloseHandle(device);

    device = Open(Peer("url fake plain"));
    Check(device != INVALID_HANDLE_VALUE, "a well-behaved server's port opens");
    Check(Peer("fake-requests") == "1:0;2:0;3:0;4:0;", "the open asked for each setting in force");
    dcb.BaudRate = 57600;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    Check(platform::SetCommState(device, &dcb), "SetCommState at 57600 7E2");
    Check(Peer("fake-requests") == "1:0;2:0;3:0;4:0;1:57600;2:7;3:3;4:2;",
          "the settings went as RFC 2217 codes");
    Check(platform::PurgeComm(device, PURGE_TXCLEAR | PURGE_TXABORT), "a transmit purge");
    Check(Peer("fake-requests").size() == std::string("1:0;2:0;3:0;4:0;1:57600;2:7;3:3;4:2;").size(),
          "a transmit purge asks nothing of the server");
    Check(platform::PurgeComm(device, PURGE_RXCLEAR), "a receive purge");
    Check(Peer("fake-requests") == "1:0;2:0;3:0;4:0;1:57600;2:7;3:3;4:2;12:1;",
          "a receive purge is sent to the server and answered");
    // What came before the loss is read whole and in order, then the loss.
    std::string last = EveryByte(3000, 41);
    for (char& byte : last) byte = byte == '\xff' ? '\xfe' : byte;  // raw bytes: no IAC among them
    Peer("fake-hang-up " + Hex(last));
    COMSTAT status{};
    DWORD errors = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(3);
    while (platform::ClearCommError(device, &errors, &status) && status.cbInQue < last.size() &&
           Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Check(ReadBytes(device, last.size()) == last,
          "bytes queued before the server hung up are read, in order");
    char byte = 0;
    DWORD read = 0;
    Check(!platform::ReadFile(device, &byte, 1, &read, nullptr) &&
              platform::GetLastError() == ERROR_BROKEN_PIPE,
          "then the loss is reported");
    platform::CloseHandle(device);

    device = Open(Peer("url fake purge-late"));
    Check(device != INVALID_HANDLE_VALUE, "a port opens");
    Check(platform::PurgeComm(device, PURGE_RXCLEAR), "a receive purge whose answer comes late");
    Check(ReadBytes(device, 5) == "fresh", "bytes between the purge's request and its answer are dropped");
    platform::CloseHandle(device);
    return Passed("fake");
}

// ---- over TLS ----

DWORD Security(HRESULT code) { return static_cast<DWORD>(code); }

// A Connect that must succeed, with the cause when it does not.
void ExpectConnected(SCF* serial, const std::string& url, const std::string& what) {
    // Kept in a variable so that Connect has run before the last error is read for the message.
    // The message is built on success as well, where the cause it prints has no meaning.
    const int result = Connect(serial, url);
    Check(result == SCF_SUCCESS, what + ": Connect gives " + std::to_string(result) + ", the cause " +
                                     std::to_string(platform::GetLastError()));
}

// A TLS port through the plug-in: a few bytes each way, then given back.
void TlsExchange(const Plugin& plugin, const std::string& url, const std::string& what) {
    SCF* serial = plugin.m_Create();
    ExpectConnected(serial, url, what);
    SendAndExpect(serial, Pattern(12, 3), what + ": the far end gets what is sent");
    SendAndReceive(serial, Pattern(64, 4), what + ": what the far end sends comes");
    plugin.m_Release(serial);
}

// A refusal, and not one byte reached the far end.
void ExpectTlsRefused(const Plugin& plugin, const std::string& what, const std::string& request,
                      DWORD error) {
    // The request is answered with the URL to connect to, so the server is in place before the
    // Connect is tried.
    ExpectConnectFails(plugin, what, Peer(request), error);
    // An "expect" with no bytes after it, asked after the refusal.
    Peer("expect ");
}

int Tls() {
    const Plugin plugin = Load();
    const std::string url = Peer("url tls localhost localhost ?ca={}/ca.pem");
    SCF* serial = plugin.m_Create();
    ExpectConnected(serial, url, "at 921600 8N1");
    Peer("speed 921600");
    SendAndExpect(serial, Pattern(12, 0), "the far end gets what is sent");
    SendAndReceive(serial, Pattern(64, 1), "ReceivePacket gives the 64 bytes the far end sent");
    char buffer[64] = {};
    const Clock::time_point start = Clock::now();
    Expect(serial->ReceivePacket(buffer, sizeof buffer, 100), SCF_ERR_NODATA, "a 100 ms read of nothing");
    Check(MillisecondsSince(start) >= 90, "the read of nothing waited its 100 ms");
    BothWays(serial, 128 * 1024);
    plugin.m_Release(serial);

    TlsExchange(plugin, Peer("url tls ip 127.0.0.1 ?ca={}/ca.pem"), "by address");
    TlsExchange(plugin, Peer("url tls selfsigned localhost ?ca={}/selfsigned.pem"),
                "a self-signed server, given as its own ca");
    TlsExchange(plugin, Peer("url tls mutual localhost ?ca={}/ca.pem&cert={}/client.p12&key={}/client.p12"),
                "a client certificate from a PKCS#12 file");

    ExpectTlsRefused(plugin, "a server that demands a certificate, and none",
                     "url tls mutual localhost ?ca={}/ca.pem", Security(SEC_E_ILLEGAL_MESSAGE));
    ExpectTlsRefused(plugin, "a server from another CA", "url tls stranger localhost ?ca={}/ca.pem",
                     Security(SEC_E_UNTRUSTED_ROOT));
    ExpectTlsRefused(plugin, "the test CA, not among the system's roots", "url tls localhost localhost",
                     Security(SEC_E_UNTRUSTED_ROOT));
    ExpectTlsRefused(plugin, "an address the certificate does not hold",
                     "url tls localhost 127.0.0.1 ?ca={}/ca.pem", Security(SEC_E_WRONG_PRINCIPAL));
    ExpectTlsRefused(plugin, "a name the certificate does not hold", "url tls ip localhost ?ca={}/ca.pem",
                     Security(SEC_E_WRONG_PRINCIPAL));
    ExpectTlsRefused(plugin, "an expired certificate", "url tls expired localhost ?ca={}/ca.pem",
                     Security(SEC_E_CERT_EXPIRED));
    ExpectTlsRefused(plugin, "a server that speaks no TLS", "url tls clear localhost ?ca={}/ca.pem",
                     Security(SEC_E_ILLEGAL_MESSAGE));
    ExpectConnectFails(plugin, "a clear client to a TLS server", Peer("url tls-plain localhost"),
                       ERROR_ACCESS_DENIED);

    // A server that records what it is sent: nothing of the session before the
    // server is verified, and the session once it is (the recorder never answers it).
    // A refusal needs no short timeout. The one that ends in a timeout gives a
    // handshake under Wine on a busy machine half a second more, and still
    // ends before the recorder, 2 s after the last byte it got, hangs up.
    ExpectConnectFails(plugin, "a recording server of another name",
                       Peer("url recorder localhost 127.0.0.1 ?ca={}/ca.pem&timeout=10"),
                       Security(SEC_E_WRONG_PRINCIPAL));
    const std::string refused = Peer("recorded");
    Check(refused.rfind("handshake failed", 0) == 0 && refused.back() == ';',
          "the refused server got no byte of the session, nor the end of the handshake: " + refused);
    // The table's rows hold that a refused server asking for a certificate sees
    // none; this one, verified, shows that the recorder sees one when it comes.
    ExpectConnectFails(plugin, "a verified server asking for a certificate, which answers nothing",
                       Peer("url recorder-ask localhost localhost "
                            "?ca={}/ca.pem&cert={}/client.p12&key={}/client.p12&timeout=1"),
                       ERROR_SEM_TIMEOUT);
    const std::string shown = Peer("recorded");
    Check(shown.rfind("handshake ok with a client certificate;ff", 0) == 0,
          "the verified server got the client certificate, then the session: " + shown);
    ExpectConnectFails(plugin, "a verified recording server, which answers nothing",
                       Peer("url recorder localhost localhost ?ca={}/ca.pem&timeout=1.5"), ERROR_SEM_TIMEOUT);
    const std::string verified = Peer("recorded");
    Check(verified.rfind("handshake ok;ff", 0) == 0,
          "once verified, the session's negotiation went, IAC first: " + verified);
    ExpectConnectFails(plugin, "a server of TLS 1.1 at most",
                       Peer("url recorder-old localhost localhost ?ca={}/ca.pem&timeout=10"),
                       Security(SEC_E_ALGORITHM_MISMATCH));
    const std::string old = Peer("recorded");
    Check(old.back() == ';', "the TLS 1.1 server got nothing of the session: " + old);

    // The files, refused before any server is asked.
    ExpectConnectFails(plugin, "a missing ca", Peer("url tls localhost localhost ?ca={}/none.pem"),
                       Security(CRYPT_E_FILE_ERROR));
    ExpectConnectFails(plugin, "a ca that is no certificate",
                       Peer("url tls localhost localhost ?ca={}/garbage.pem"), ERROR_INVALID_DATA);
    ExpectConnectFails(plugin, "a client file that is no PKCS#12",
                       Peer("url tls mutual localhost ?ca={}/ca.pem&cert={}/client.pem&key={}/client.pem"),
                       ERROR_INVALID_DATA);
    ExpectConnectFails(
        plugin, "a PKCS#12 file under a passphrase",
        Peer("url tls mutual localhost ?ca={}/ca.pem&cert={}/encrypted.p12&key={}/encrypted.p12"),
        ERROR_INVALID_DATA);
    ExpectConnectFails(plugin, "a key that is not the certificate's file",
                       Peer("url tls mutual localhost ?ca={}/ca.pem&cert={}/client.p12&key={}/client.key"),
                       ERROR_INVALID_NAME);
    return Passed("tls");
}

int TlsBulk(const std::string& argument) {
    const std::string url = Peer("url tls localhost localhost ?ca={}/ca.pem");
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    ExpectConnected(serial, url, "at 921600");
    // The same transfer as in Bulk, so what differs between the two runs is the TLS layer and its
    // server.
    BothWays(serial, std::stoul(argument));
    plugin.m_Release(serial);
    return Passed("tls-bulk");
}

// ---- line control ----

// The record the port reports, changed by `change`, set again.
template <typename Change>
bool SetLine(HANDLE device, Change change) {
    DCB line{};
    line.DCBlength = sizeof line;
    if (!platform::GetCommState(device, &line)) return false;
    change(line);
    return platform::SetCommState(device, &line) != FALSE;
}

void RtsCts(DCB& line) {
    line.fOutxCtsFlow = 1;
    line.fRtsControl = RTS_CONTROL_HANDSHAKE;
}
void XonXoff(DCB& line) { line.fOutX = line.fInX = 1; }

// IAC SB COM-PORT-OPTION SET-CONTROL `value` IAC SE, in hex, as the peer reports each.
std::string Control(int value) { return Hex(Bytes({255, 250, 44, 5, value, 255, 240})) + ";"; }

// The table of the POSIX layer's fake-server test (tests/remote/LineControlServerTest.cpp),
// through this engine: every SET-CONTROL request byte for byte.
int LineControl() {
    HANDLE device = Open(Peer("url fake plain"));
    Check(device != INVALID_HANDLE_VALUE, "a well-behaved server's port opens");
    std::string sent;
    const auto expectSent = [&](const std::string& what) {
        const std::string got = Peer("fake-controls");
        Check(got == sent, what + ": the server got " + got + ", not " + sent);
    };
    Check(SetLine(device, [](DCB& line) { line.BaudRate = 19200; }), "a speed alone");
    expectSent("a speed alone asks nothing more");
    Check(SetLine(device, RtsCts), "RTS/CTS flow control");
    sent += Control(3);
    expectSent("RTS/CTS");
    Check(SetLine(device,
                  [](DCB& line) {
                      line.fOutxCtsFlow = 0;
                      line.fRtsControl = RTS_CONTROL_ENABLE;
                      XonXoff(line);
                  }),
          "XON/XOFF flow control");
    sent += Control(2);
    expectSent("XON/XOFF");
    Check(SetLine(device, [](DCB& line) { line.XonChar = 0x01; }) == false &&
              platform::GetLastError() == ERROR_NOT_SUPPORTED,
          "start and stop characters SET-CONTROL cannot carry are refused");
    Check(SetLine(device,
                  [](DCB& line) {
                      line.fOutX = line.fInX = 0;
                      line.fOutxDsrFlow = 1;
                  }),
          "DSR flow control");
    sent += Control(19);
    expectSent("DSR");
    Check(SetLine(device,
                  [](DCB& line) {
                      line.fOutxDsrFlow = 0;
                      line.fDtrControl = DTR_CONTROL_ENABLE;
                  }),
          "no flow control");
    sent += Control(1);
    expectSent("none");
    const struct {
        DWORD m_Function;
        int m_Value;
        const char* m_What;
    } escapes[] = {{SETDTR, 8, "SETDTR"},  {CLRDTR, 9, "CLRDTR"},     {SETRTS, 11, "SETRTS"},
                   {CLRRTS, 12, "CLRRTS"}, {SETBREAK, 5, "SETBREAK"}, {CLRBREAK, 6, "CLRBREAK"}};
    for (const auto& escape : escapes) {
        Check(platform::EscapeCommFunction(device, escape.m_Function) != FALSE, escape.m_What);
        sent += Control(escape.m_Value);
        expectSent(escape.m_What);
    }
    Check(platform::SetCommBreak(device) && platform::ClearCommBreak(device), "SetCommBreak, ClearCommBreak");
    sent += Control(5) + Control(6);
    expectSent("the break calls");
    Check(!platform::EscapeCommFunction(device, SETXON) && platform::GetLastError() == ERROR_NOT_SUPPORTED,
          "SETXON, which RFC 2217 has no value for");
    Check(!platform::EscapeCommFunction(device, 7) && platform::GetLastError() == ERROR_INVALID_PARAMETER,
          "RESETDEV");
    expectSent("the refused escapes send nothing");
    DCB line{};
    Check(platform::GetCommState(device, &line) && line.fDtrControl == DTR_CONTROL_DISABLE &&
              line.fRtsControl == RTS_CONTROL_DISABLE && line.fOutxCtsFlow == 0,
          "GetCommState reports the lines as last set");
    platform::CloseHandle(device);

    device = Open(Peer("url fake control-once-wrong"));
    Check(device != INVALID_HANDLE_VALUE, "the port opens");
    Check(!SetLine(device, XonXoff) && platform::GetLastError() == ERROR_INVALID_PARAMETER,
          "a flow control answered with another value is refused");
    Check(platform::GetCommState(device, &line) && line.fOutX == 0,
          "the refused flow control is not reported");
    Check(SetLine(device, RtsCts), "the next one, answered as asked, is taken");
    platform::CloseHandle(device);

    device = Open(Peer("url fake deaf-control"));
    Check(device != INVALID_HANDLE_VALUE, "the port opens");
    Check(!platform::EscapeCommFunction(device, CLRRTS) && platform::GetLastError() == ERROR_SEM_TIMEOUT,
          "a SET-CONTROL never answered ends in the port's timeout");
    platform::CloseHandle(device);

    device = Open(Peer("url fake modem"));
    Check(device != INVALID_HANDLE_VALUE, "the port opens");
    DWORD status = 0;
    Check(
        platform::GetCommModemStatus(device, &status) && status == (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON),
        "the modem lines are the server's notification, without its change bits: " + std::to_string(status));
    Check(Peer("fake-modem") == Hex(Bytes({255, 250, 44, 7, 0, 255, 240})) + ";",
          "a NOTIFY-MODEMSTATE asked for them");
    platform::CloseHandle(device);

    // The keys through the plug-in: RTS/CTS, then DTR off.
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    ResDataObject config = ComConfig(Peer("url fake plain").c_str(), 9600);
    config.Add("flowcontrol", "rtscts").Add("dtr", "off");
    Expect(serial->Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0), SCF_SUCCESS, "Connect with the keys");
    Check(Peer("fake-controls") == Control(3) + Control(9), "the keys went as SET-CONTROL 3, then 9");
    plugin.m_Release(serial);
    return Passed("line-control");
}

// Every row of the shared table through the loaded plug-in; remote_peer
// starts each row's server and judges the verdict, so that a verdict of this
// DLL that differs from Linux's fails its row.
int TlsTable() {
    const Plugin plugin = Load();
    for (std::string row = Peer("table-row"); row != "end"; row = Peer("table-row")) {
        const std::size_t space = row.find(' ');
        const std::string name = row.substr(0, space);
        SCF* serial = plugin.m_Create();
        const Clock::time_point start = Clock::now();
        const int result = Connect(serial, row.substr(space + 1));
        const DWORD cause = result == SCF_SUCCESS ? 0 : platform::GetLastError();
        const long long took = MillisecondsSince(start);
        plugin.m_Release(serial);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(cause));
        const std::string verdict = Peer("table-verdict " + std::string(hex) + " " + std::to_string(took));
        std::printf("row %s: %s\n", name.c_str(), verdict.c_str());
    }
    const std::string failures = Peer("table-failures");
    Check(failures == "0", failures + " rows of the table failed");
    return Passed("tls-table");
}

// ser2net ends a session whose device hung up; over TLS with close_notify,
// keeping TCP open. Either way the host reads a lost device within a second.
int Hangup() {
    const Plugin plugin = Load();
    for (const char* request : {"url ser2net", "url tls localhost localhost ?ca={}/ca.pem"}) {
        const std::string what = request;
        SCF* serial = plugin.m_Create();
        ExpectConnected(serial, Peer(request), what);
        SendAndReceive(serial, "up", what + ": the session runs");
        Peer("hangup");
        char buffer[16];
        int read = SCF_ERR_NODATA;
        const Clock::time_point start = Clock::now();
        while (read == SCF_ERR_NODATA && Clock::now() - start < std::chrono::seconds(3))
            read = serial->ReceivePacket(buffer, sizeof buffer, 50);
        const long long took = MillisecondsSince(start);
        Expect(read, SCF_ERR_NOTCONNECTED, what + ": a read once the far end hung up");
        Check(took < 1000, what + ": the loss was read within a second (" + std::to_string(took) + " ms)");
        Check(serial->SendPacket("x", 1, 500) < 0, what + ": a send after the loss fails");
        plugin.m_Release(serial);
    }
    return Passed("hangup");
}

// 60 KiB in one SendPacket is more than the slow path's buffers take at once,
// so over TLS our queue empties into records the stream still holds; at the
// path's slow pace those go later with nothing new to send, which is no
// loss: a later packet goes too.
void HeldRecordsGoOut(const Plugin& plugin, bool tls) {
    const std::size_t first = std::size_t{60} * 1024;
    const std::string bytes = EveryByte(first + 4096, 12);
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, Peer(tls ? "url slow tls" : "url slow")), SCF_SUCCESS, "Connect for held records");
    Peer("slow-small-buffer");
    Expect(serial->SendPacket(bytes.data(), static_cast<unsigned long>(first), 5000), static_cast<int>(first),
           "SendPacket of 60 KiB at once");
    Peer("slow-wait " + std::to_string(first) + " 12");
    Expect(serial->SendPacket(bytes.data() + first, 4096, 5000), 4096,
           "SendPacket once what the stream held went out");
    serial->Disconnect();
    plugin.m_Release(serial);
    Peer("slow-check " + std::to_string(bytes.size()) + " 12");
}

// Every byte SendPacket reported sent arrives, however soon the host lets go.
int Close(const std::string& argument) {
    const bool tls = argument == "tls";
    const std::size_t size = std::size_t{256} * 1024;
    const std::string bytes = EveryByte(size, 11);
    const Plugin plugin = Load();
    HeldRecordsGoOut(plugin, tls);
    for (const char* ending : {"disconnect", "release", "idle"}) {
        const std::string url = Peer(tls ? "url slow tls" : "url slow");
        SCF* serial = plugin.m_Create();
        Expect(Connect(serial, url), SCF_SUCCESS, std::string("Connect for ") + ending);
        Peer("slow-small-buffer");
        for (std::size_t index = 0; index < size; index += 4096) {
            Expect(serial->SendPacket(bytes.data() + index, 4096, 5000), 4096,
                   std::string("SendPacket at ") + std::to_string(index));
        }
        // Idle: the port is left alone while its bytes go.
        if (std::string(ending) == "idle") Peer("slow-check " + std::to_string(size) + " 11");
        if (std::string(ending) != "release") serial->Disconnect();
        plugin.m_Release(serial);
        Peer("slow-check " + std::to_string(size) + " 11");
    }
    return Passed("close");
}

// The children of "close-exit": 256 KiB through the slow path, then the
// process exits at once, releasing nothing ("exit-send"), or while another
// thread's Disconnect still sends what the port held ("exit-closing").
[[noreturn]] void SendThenExit(const std::string& url, bool closing) {
    const std::size_t size = std::size_t{256} * 1024;
    const std::string bytes = EveryByte(size, 11);
    const Plugin plugin = Load();
    SCF* serial = plugin.m_Create();
    Expect(Connect(serial, url), SCF_SUCCESS, "the exiting host connects");
    Peer("slow-small-buffer");
    for (std::size_t index = 0; index < size; index += 4096) {
        if (serial->SendPacket(bytes.data() + index, 4096, 5000) != 4096)
            Fail("the exiting host's SendPacket at " + std::to_string(index));
    }
    if (closing) {
        static std::atomic<bool> disconnected{false};
        std::thread([serial] {
            serial->Disconnect();
            disconnected = true;
        }).detach();
        // Our queue alone takes over half a second at the path's pace.
        ::Sleep(200);
        Check(!disconnected, "the exiting host's Disconnect still sends as the process exits");
    }
    std::printf("ok: the exiting host sent %zu bytes and exits\n", size);
    std::fflush(stdout);
    std::exit(0);
}

// A host process that exits right after its last SendPacket, or during a
// Disconnect on another thread: every byte still arrives. Each child speaks
// to the driver on this process's own standard handles while this one waits.
int CloseExit(const std::string& argument) {
    char self[MAX_PATH] = {};
    if (::GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) Fail("GetModuleFileNameA");
    for (const char* child : {"exit-send", "exit-closing"}) {
        const std::string url = Peer(argument == "tls" ? "url slow tls" : "url slow");
        std::string command = std::string("\"") + self + "\" remote " + child + " \"" + url + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process = {};
        if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &process)) {
            Fail("CreateProcessA(" + command + "): error " + std::to_string(::GetLastError()));
        }
        const Clock::time_point start = Clock::now();
        const DWORD waited = ::WaitForSingleObject(process.hProcess, 120000);
        DWORD code = 1;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        Check(waited == WAIT_OBJECT_0 && code == 0, std::string(child) + ": the host ended with status " +
                                                        std::to_string(code) + " after " +
                                                        std::to_string(MillisecondsSince(start)) + " ms");
        Peer("slow-check " + std::to_string(std::size_t{256} * 1024) + " 11");
    }
    return Passed("close-exit");
}

}  // namespace

int RemoteScenario(const std::string& name, const std::string& argument) {
    if (name == "road") return Road();
    if (name == "bulk") return Bulk(argument);
    if (name == "killed") return Killed();
    if (name == "restart") return Restart();
    if (name == "trickle") return Trickle();
    if (name == "errors") return Errors();
    if (name == "fake") return Fake();
    if (name == "tls") return Tls();
    if (name == "tls-bulk") return TlsBulk(argument);
    if (name == "line-control") return LineControl();
    if (name == "tls-table") return TlsTable();
    if (name == "hangup") return Hangup();
    if (name == "close") return Close(argument);
    if (name == "close-exit") return CloseExit(argument);
    if (name == "exit-send" || name == "exit-closing") SendThenExit(argument, name == "exit-closing");
    Fail("no remote scenario " + name);
}

}  // namespace scfhost
