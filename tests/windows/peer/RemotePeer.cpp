// The far end of the Windows host's remote ports, on the Linux side of Wine.
// Runs the host (WindowsHostTest.exe remote SCENARIO) under wine-run and
// answers each "peer REQUEST" line it prints with "done [VALUE]" or
// "error WHY". The servers are the ones the Linux remote tests use: a
// ser2net serving a pseudo-terminal whose master this program holds, and
// the fake server, whose behaviour the host names.
//
//   url ser2net | closed | silent | plain | fake NAME   a port to open; the value is its URL
//   url tls SERVER HOST [QUERY]   rfc2217+tls://HOST:PORT with QUERY, "{}" in it standing for
//                       the test certificates' folder (as Wine's Z:); SERVER is the ser2net
//                       TLS layer's certificate (TlsSupport.h's NAME), "mutual" for localhost
//                       demanding a client certificate, "clear" for no TLS at all. That
//                       server's pty is then the far end of the requests below
//   url tls-plain SERVER  the same server's clear rfc2217:// URL
//   url recorder[-old|-ask] SERVER HOST QUERY   as url tls, to a TLS server that records
//                       what it is sent and answers nothing (TlsSupport.h); -old offers TLS
//                       1.1 at most, -ask asks for an optional client certificate
//   recorded            the value is what it recorded: the handshake's outcome, ";", the
//                       application bytes in hex (the first 16)
//   speed BAUD          the line speed the host set, as the far pty sees it
//   expect HEX          these bytes arrive at the far end, and nothing else within a moment
//   send HEX            the far end sends these bytes
//   trickle HEX         the far end sends them one at a time, 0 to 800 us apart
//   bulk N TO FROM      starts a bulk exchange: the far end writes Pattern(N, TO) and
//                       reads N bytes, to be Pattern(N, FROM)
//   bulk-kill BYTES     ser2net is killed once the running bulk exchange moved BYTES each way
//   bulk-check          waits for the exchange; the value is how many bytes the far end wrote
//   bulk-prefix         as bulk-check, for a cut exchange: what came is a prefix of what was sent
//   kill | restart      ser2net is killed (as by a crash) or started again
//   fake-raw HEX        the fake server sends these raw bytes
//   fake-data HEX       the fake server got these data bytes from the host
//   fake-hang-up HEX    the fake server sends these raw bytes, then closes the connection
//   fake-requests       the value is the fake server's requests, "command:value;" each
//   socket-options      the value is the options of the host's connection to ser2net, read
//                       from the socket itself: "nodelay=N keepalive=N idle=S interval=S"
//   hangup              the far pty's master is closed, as a device hanging up
//   table-row           the next row of the TLS policy's table (tls_cases.txt) that holds on
//                       Windows, its server started: the value is "NAME URL", or "end"
//   table-verdict HEX MS   the row's Connect ended with cause HEX (0: connected) after MS
//                       ms: judged against the row's code, time and what reached its
//                       server; the value is "ok" or "FAILED: why"
//   table-failures      the value is how many rows failed
//   url slow [tls]      a fresh ser2net (over TLS with tls) behind a relay that passes the host's
//                       bytes on slowly (SlowPath.h); its far end counts what comes
//   slow-check N SEED   the relay hurries; Pattern(N, SEED) arrives at that far end, whole
//   slow-wait N SEED    as slow-check, with the relay as slow as before
//   slow-small-buffer   the host's connection to the relay gets a send buffer of 16 KiB, as on
//                       a real network, where loopback gives it megabytes
//
// Usage: remote_peer WINE_RUN HOST_EXE SCENARIO [ARGUMENT]
//
// With "tool" first it runs the command-line tool instead, against ser2net,
// and checks it from here (WineProgram.h):
//
//   remote_peer tool WINE_RUN SERIALSCF_EXE send [BYTES]   a send of BYTES (1 MiB) arrives intact
//   remote_peer tool WINE_RUN SERIALSCF_EXE open           piped input goes out, what comes is shown
//   ... send-tls [BYTES] | open-tls                        the same over rfc2217+tls://
//   remote_peer tool WINE_RUN SERIALSCF_EXE tls-table      open on each row of the TLS policy's
//                       table: status 1, the row's code named, and its server reached as the row says
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeServer.h"
#include "RemoteFixture.h"
#include "SlowPath.h"
#include "TlsSupport.h"
#include "WineProgram.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scftest::FakeServer;
using Behaviour = scftest::FakeServer::Behaviour;

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    }
    return bytes;
}

std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// An RSA key into the file argv[1] whose primes and CRT values each fill
// half the modulus's bytes.
constexpr const char* kFullLengthRsaKey =
    "import sys\n"
    "from cryptography.hazmat.primitives.asymmetric import rsa\n"
    "from cryptography.hazmat.primitives import serialization as s\n"
    "while True:\n"
    "    k = rsa.generate_private_key(public_exponent=65537, key_size=2048)\n"
    "    n = k.private_numbers()\n"
    "    if all(v.bit_length() > 1016 for v in (n.p, n.q, n.dmp1, n.dmq1, n.iqmp)) and n.d.bit_length() > "
    "2040:\n"
    "        break\n"
    "open(sys.argv[1], 'wb').write(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, "
    "s.NoEncryption()))\n";

// Exits 1 when a certificate of the folder argv[1] carries an ECDSA signature
// whose r or s is shorter than its issuer's curve: Wine's chain engine fails
// to verify one (about one signature in 130), which would fail a row by chance.
constexpr const char* kShortEcdsaSignatures =
    "import glob, sys\n"
    "from cryptography import x509\n"
    "from cryptography.hazmat.primitives.asymmetric import ec\n"
    "from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature\n"
    "certificates = []\n"
    "for name in glob.glob(sys.argv[1] + '/*.pem'):\n"
    "    try:\n"
    "        certificates += x509.load_pem_x509_certificates(open(name, 'rb').read())\n"
    "    except ValueError:\n"
    "        pass\n"
    "curves = {c.subject: c.public_key().key_size for c in certificates\n"
    "          if isinstance(c.public_key(), ec.EllipticCurvePublicKey)}\n"
    "for c in certificates:\n"
    "    size = curves.get(c.issuer)\n"
    "    if size and 'ecdsa' in c.signature_algorithm_oid._name.lower():\n"
    "        r, s = decode_dss_signature(c.signature)\n"
    "        if min(r.bit_length(), s.bit_length()) <= 8 * ((size + 7) // 8 - 1):\n"
    "            sys.exit(1)\n";

// The fake server's ways of getting things wrong, by the names the host uses.
Behaviour FakeBehaviour(const std::string& name) {
    Behaviour behaviour;
    if (name == "refuses") {
        behaviour.m_Agree = false;
    } else if (name == "silent") {
        behaviour.m_Answer = false;
    } else if (name == "hangs-up") {
        behaviour.m_Greeting = "Port already in use\r\n";
        behaviour.m_HangUpOnOffer = true;
    } else if (name == "noisy") {
        // Unknown options, a truncated and an overlong subnegotiation, a banner
        // before the option is agreed: everything one byte per send, so that
        // every IAC sequence is split across reads.
        behaviour.m_Greeting = "banner\r\n" +
                               Bytes({255, 251, 1, 255, 253, 24, 255, 250, 44, 101, 0, 255, 251, 3}) +
                               Bytes({255, 250, 99}) + std::string(300, 'x') + Bytes({255, 240});
        behaviour.m_ByteByByte = true;
        behaviour.m_BaudRateInForce = 0x0001FF00;  // a value with an IAC inside
    } else if (name == "stubborn") {
        behaviour.m_AnswerWith = [](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
            if (command == 1) return value == 0 ? 9600 : 19200;  // keeps its own rate
            return value == 0 ? (command == 2 ? 8 : 1) : value;
        };
    } else if (name == "control-once-wrong") {
        // The first SET-CONTROL is answered with no flow control, the rest as asked.
        auto controls = std::make_shared<int>(0);
        behaviour.m_AnswerWith = [controls](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
            if (command == 5 && (*controls)++ == 0) return 1;
            return value == 0 ? (command == 1 ? 9600 : command == 2 ? 8 : 1) : value;
        };
    } else if (name == "deaf-control") {
        behaviour.m_NeverAnswer = 5;
    } else if (name == "modem") {
        // CTS, DSR and carrier on, with change bits beside them.
        behaviour.m_AnswerWith = [](std::uint8_t command, std::uint32_t value) -> std::uint32_t {
            if (command == 7) return 0xB3;
            return value == 0 ? (command == 1 ? 9600 : command == 2 ? 8 : 1) : value;
        };
    } else if (name == "purge-late") {
        // Bytes in a segment of their own between a receive purge's request and its answer.
        behaviour.m_SegmentBeforePurgeAnswer = "stale";
        behaviour.m_AfterPurgeAnswer = "fresh";
    } else if (name != "plain") {
        throw std::runtime_error("no fake server behaviour " + name);
    }
    return behaviour;
}

// Bound to 127.0.0.1 and listening, but never accepting or answering; closed,
// a port where nothing listens.
class Listener {
public:
    Listener() {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_Fd, 1) != 0 ||
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_Port = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    void Close() {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }
    std::string Url(const std::string& options) const {
        return "rfc2217://127.0.0.1:" + std::to_string(m_Port) + options;
    }

private:
    int m_Fd = -1;
    int m_Port = 0;
};

// The socket inode of the established connection whose far end is `port` on
// 127.0.0.1: the client's side, as the kernel's table lists it.
unsigned long ClientSocketInode(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (remote == wanted && state == "01") return inode;
    }
    throw std::runtime_error("no connection to 127.0.0.1:" + std::to_string(port));
}

// A descriptor of our own for the socket with `inode`, taken from a process
// that holds it (the Wine program or its server): its options are the socket's.
platform::posix::UniqueFd BorrowSocket(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* processes = ::opendir("/proc");
    if (!processes) throw std::runtime_error("cannot read /proc");
    platform::posix::UniqueFd found;
    while (dirent* process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        if (found.Valid() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        DIR* fds = ::opendir(("/proc/" + pid + "/fd").c_str());
        if (!fds) continue;
        while (dirent* fd = ::readdir(fds)) {
            char target[64] = {};
            const std::string path = "/proc/" + pid + "/fd/" + fd->d_name;
            if (::readlink(path.c_str(), target, sizeof target - 1) <= 0 || wanted != target) continue;
            const platform::posix::UniqueFd process(
                static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0)));
            if (process.Valid())
                found = platform::posix::UniqueFd(
                    static_cast<int>(::syscall(SYS_pidfd_getfd, process.Get(), std::stoi(fd->d_name), 0)));
            if (found.Valid()) break;
        }
        ::closedir(fds);
    }
    ::closedir(processes);
    if (!found.Valid()) throw std::runtime_error("no process lends the socket " + wanted);
    return found;
}

std::string SocketOptions(int port) {
    const platform::posix::UniqueFd socket = BorrowSocket(ClientSocketInode(port));
    const auto option = [&](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        if (::getsockopt(socket.Get(), level, name, &value, &length) != 0)
            throw std::runtime_error("getsockopt");
        return std::to_string(value);
    };
    return "nodelay=" + option(IPPROTO_TCP, TCP_NODELAY) + " keepalive=" + option(SOL_SOCKET, SO_KEEPALIVE) +
           " idle=" + option(IPPROTO_TCP, TCP_KEEPIDLE) + " interval=" + option(IPPROTO_TCP, TCP_KEEPINTVL);
}

// Both directions at once on the far pty, as the host moves them.
class Bulk {
public:
    Bulk(scftest::PtyPair& pty, std::size_t size, std::uint32_t toSeed, std::uint32_t fromSeed)
        : m_ToHost(scftest::Pattern(size, toSeed)), m_FromHost(scftest::Pattern(size, fromSeed)) {
        m_Thread = std::thread([this, &pty] { Run(pty); });
    }
    ~Bulk() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    Bulk(const Bulk&) = delete;
    Bulk& operator=(const Bulk&) = delete;

    // Waits for the exchange to end: whole, or cut and quiet for a second.
    void Join() {
        if (m_Thread.joinable()) m_Thread.join();
    }
    std::size_t Wrote() const { return m_Wrote; }
    std::size_t GotCount() const { return m_GotCount; }
    const std::string& Got() const { return m_Got; }
    const std::string& Sent() const { return m_ToHost; }
    const std::string& Expected() const { return m_FromHost; }

private:
    void Run(scftest::PtyPair& pty) {
        char chunk[4096];
        Clock::time_point lastMove = Clock::now();
        const Clock::time_point limit = Clock::now() + 240s;
        while (!m_Stop && Clock::now() < limit && Clock::now() - lastMove < 5s &&
               (m_Wrote < m_ToHost.size() || m_Got.size() < m_FromHost.size())) {
            if (m_Wrote < m_ToHost.size()) {
                const std::size_t step = std::min<std::size_t>(1024, m_ToHost.size() - m_Wrote);
                if (pty.WriteAll(m_ToHost.data() + m_Wrote, step, 5ms)) {
                    m_Wrote += step;
                    lastMove = Clock::now();
                }
            }
            const std::size_t got = pty.ReadSome(chunk, sizeof chunk, 1ms);
            if (got > 0) {
                m_Got.append(chunk, got);
                m_GotCount = m_Got.size();
                lastMove = Clock::now();
            }
        }
    }

    const std::string m_ToHost;
    const std::string m_FromHost;
    std::string m_Got;
    std::atomic<std::size_t> m_Wrote{0};
    std::atomic<std::size_t> m_GotCount{0};
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// One row of the TLS policy's table (tls_cases.txt), whose header says what
// each column means; the Linux runner reads the same file.
struct TlsCase {
    std::string m_Name;
    std::string m_Server;
    std::string m_Host;
    std::string m_Options;
    std::string m_Code;
    unsigned long m_Error = 0;
    std::string m_Reached;
    int m_Within = 0;
    std::string m_On;
};

std::vector<TlsCase> ReadTlsCases() {
    std::ifstream in(SERIALSCF_TLS_CASES);
    if (!in) throw std::runtime_error("cannot read " SERIALSCF_TLS_CASES);
    std::vector<TlsCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        TlsCase row;
        std::string value;
        fields >> row.m_Name >> row.m_Server >> row.m_Host >> row.m_Options >> row.m_Code >> value >>
            row.m_Reached >> row.m_Within >> row.m_On;
        if (!fields) throw std::runtime_error("malformed row in tls_cases.txt: " + line);
        row.m_Error = std::stoul(value, nullptr, 0);
        cases.push_back(row);
    }
    return cases;
}

// A row's options as the Windows DLL takes them: files in the certificates'
// folder, a client identity as its PKCS#12 file, and a timeout of 1 s unless given.
std::string WindowsTlsQuery(const std::string& options, const std::string& folder) {
    std::string query;
    bool timeout = false;
    std::istringstream items(options == "-" ? std::string() : options);
    std::string item;
    while (std::getline(items, item, '&')) {
        const std::size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        if (key == "id") {
            query += "&cert=" + folder + "/" + value + ".p12&key=" + folder + "/" + value + ".p12";
        } else if (key == "ca" || key == "cert" || key == "key") {
            query += "&" + key + "=" + folder + "/" + value;
        } else {
            timeout = timeout || key == "timeout";
            query += "&" + item;
        }
    }
    if (!timeout) query += "&timeout=1";
    return "?" + query.substr(1);
}

// The test certificates, with a client's as PKCS#12 files: one without a
// passphrase, and one under a passphrase, which the client must refuse.
// Its key is RSA, the one kind Wine's PKCS#12 import takes; its name is
// the test client's, which ser2net's authdir knows.
const std::string& CertificateFolder() {
    static const std::string folder = [] {
        const scftest::TlsCertificates& files = scftest::TlsCertificates::Get();
        const std::string quoted = "'" + files.Folder() + "'";
        for (int attempt = 0;
             std::system(("python3 -c \"" + std::string(kShortEcdsaSignatures) + "\" " + quoted).c_str()) !=
             0;
             ++attempt) {
            if (attempt == 20 ||
                std::system(("rm -rf " + quoted + "/* && python3 '" SERIALSCF_TLS_CERT_SCRIPT "' " + quoted)
                                .c_str()) != 0)
                throw std::runtime_error("no test certificates that Wine can verify");
        }
        const auto path = [&](const char* name) { return "'" + files.Path(name) + "'"; };
        const std::string commands[] = {
            // Wine's import loses a key part whose first byte is zero: every
            // part here is of full length.
            "python3 -c \"" + std::string(kFullLengthRsaKey) + "\" " + path("rsa-client.key"),
            "openssl req -new -key " + path("rsa-client.key") + " -subj '/CN=serialscf test client' -out " +
                path("rsa-client.csr"),
            "printf 'extendedKeyUsage=clientAuth\\n' > " + path("rsa-client.ext"),
            "openssl x509 -req -days 30 -in " + path("rsa-client.csr") + " -CA " + path("ca.pem") +
                " -CAkey " + path("ca.key") + " -CAcreateserial -extfile " + path("rsa-client.ext") +
                " -out " + path("rsa-client.pem"),
            "openssl pkcs12 -export -in " + path("rsa-client.pem") + " -inkey " + path("rsa-client.key") +
                " -out " + path("client.p12") + " -passout pass:",
            "openssl pkcs12 -export -in " + path("rsa-client.pem") + " -inkey " + path("rsa-client.key") +
                " -out " + path("encrypted.p12") + " -passout pass:not-a-real-secret",
            // The same name and key from the other CA, which ser2net's authdir does not know.
            "openssl x509 -req -days 30 -in " + path("rsa-client.csr") + " -CA " + path("other-ca.pem") +
                " -CAkey " + path("other-ca.key") + " -CAcreateserial -extfile " + path("rsa-client.ext") +
                " -out " + path("rsa-stranger-client.pem"),
            "openssl pkcs12 -export -in " + path("rsa-stranger-client.pem") + " -inkey " +
                path("rsa-client.key") + " -out " + path("stranger-client.p12") + " -passout pass:"};
        for (const std::string& command : commands) {
            if (std::system((command + " 2>/dev/null").c_str()) != 0)
                throw std::runtime_error("failed: " + command);
        }
        return files.Folder();
    }();
    return folder;
}

// The table's rows that hold on Windows, one at a time: its server started,
// then what the client did judged against the row, failures counted.
class TlsTable {
public:
    // The next row's server started and the port string that reaches it; false after the last.
    bool Next(std::string& url) {
        const std::string folder = "Z:" + CertificateFolder();
        if (!m_Read) {
            m_Rows = ReadTlsCases();
            m_Read = true;
        } else {
            ++m_Row;
        }
        while (m_Row < m_Rows.size() && m_Rows[m_Row].m_On != "both") ++m_Row;
        if (m_Row == m_Rows.size()) return false;
        const TlsCase& row = m_Rows[m_Row];
        m_Recorder.reset();
        m_Ser2Net.reset();
        int port = 0;
        const std::string mutual = "ser2net-mutual:";
        if (row.m_Server.rfind(mutual, 0) == 0) {
            const std::string server = row.m_Server.substr(mutual.size());
            m_Ser2Net =
                std::make_unique<scftest::RemoteFixture>(scftest::MutualSsl(server), scftest::AuthDir());
            if (!m_Ser2Net->Start())
                throw std::runtime_error("ser2net for " + row.m_Server + " did not start");
            port = m_Ser2Net->Server().Port();
            m_SpeedBefore = m_Ser2Net->Pty().PeerSpeed();
        } else {
            const std::size_t colon = row.m_Server.find(':');
            const std::string mode =
                colon == std::string::npos ? std::string() : row.m_Server.substr(0, colon);
            const std::string server =
                colon == std::string::npos ? row.m_Server : row.m_Server.substr(colon + 1);
            m_Recorder = std::make_unique<scftest::RecordingTlsServer>(server, scftest::RecorderMode{mode});
            port = m_Recorder->Port();
        }
        url = "rfc2217+tls://" + row.m_Host + ":" + std::to_string(port) +
              WindowsTlsQuery(row.m_Options, folder);
        return true;
    }

    const TlsCase& Row() const { return m_Rows.at(m_Row); }

    // The row's verdict, `why` holding what the client got wrong, with what
    // reached its server added: "ok" or "FAILED: why". The server is ended.
    std::string Judge(std::string why) {
        why += Reached(Row());
        m_Recorder.reset();
        m_Ser2Net.reset();
        if (why.empty()) return "ok";
        ++m_Failures;
        return "FAILED: " + why;
    }

    int Failures() const { return m_Failures; }

private:
    // What reached the row's server, against the row's "reached" (as the Linux
    // runner reads it); empty when it agrees.
    std::string Reached(const TlsCase& row) {
        if (row.m_Reached == "none") return std::string();
        if (m_Ser2Net) {
            const std::string got = m_Ser2Net->Pty().ReadFor(200ms);
            if (!got.empty()) return "the far pty got " + ToHex(got) + "; ";
            return m_Ser2Net->Pty().PeerSpeed() == m_SpeedBefore ? std::string()
                                                                 : "the far pty's line was set; ";
        }
        const std::string record = m_Recorder->Record();
        const std::size_t end = record.find('\n');
        const std::string outcome = record.substr(0, end);
        const std::string bytes = end == std::string::npos ? std::string() : record.substr(end + 1);
        // The session's first bytes are its option negotiation, which opens with IAC.
        const bool telnet = outcome == "handshake ok" && !bytes.empty() && bytes[0] == '\xff';
        const bool shown = outcome.find("with a client certificate") != std::string::npos;
        const bool expected = row.m_Reached == "telnet"        ? telnet
                              : row.m_Reached == "certificate" ? bytes.empty() && shown
                                                               : bytes.empty() && !shown;
        if (expected) return std::string();
        return "the server recorded '" + outcome + "', then " + ToHex(bytes.substr(0, 16)) + "; ";
    }

    std::vector<TlsCase> m_Rows;
    bool m_Read = false;
    std::size_t m_Row = 0;
    int m_Failures = 0;
    std::unique_ptr<scftest::RecordingTlsServer> m_Recorder;
    std::unique_ptr<scftest::RemoteFixture> m_Ser2Net;
    std::uint32_t m_SpeedBefore = 0;
};

class Peer {
public:
    // The answer to one request line: "done [VALUE]" or "error WHY".
    std::string Answer(const std::string& request) {
        std::istringstream words(request);
        std::string verb;
        words >> verb;
        std::string argument;
        std::getline(words >> std::ws, argument);
        try {
            return Serve(verb, argument);
        } catch (const std::exception& failure) {
            return std::string("error ") + failure.what();
        }
    }

private:
    static std::string Done(const std::string& value = "") {
        return value.empty() ? "done" : "done " + value;
    }

    scftest::RemoteFixture& Remote() {
        if (m_Current) return *m_Current;
        if (!m_Remote) {
            m_Remote = std::make_unique<scftest::RemoteFixture>();
            if (!m_Remote->Start()) throw std::runtime_error("ser2net did not start");
        }
        return *m_Remote;
    }

    // A ser2net with TLS layer `server`, which becomes the far end: one each, kept.
    scftest::RemoteFixture& TlsServer(const std::string& server) {
        CertificateFolder();
        auto& fixture = m_TlsServers[server];
        if (!fixture) {
            const std::string ssl = server == "clear"    ? std::string()
                                    : server == "mutual" ? scftest::MutualSsl("localhost")
                                                         : scftest::ServerSsl(server);
            fixture =
                std::make_unique<scftest::RemoteFixture>(ssl, server == "mutual" ? scftest::AuthDir() : "");
            if (!fixture->Start()) throw std::runtime_error("ser2net for " + server + " did not start");
        }
        // The far end of the requests that follow, until the next TLS server.
        m_Current = fixture.get();
        return *fixture;
    }

    // The URL's host, port and query, with "{}" in the query standing for the certificates' folder.
    static std::string TlsUrlTo(const std::string& host, int port, std::string query) {
        const std::string folder = "Z:" + CertificateFolder();
        for (std::size_t at = query.find("{}"); at != std::string::npos; at = query.find("{}", at))
            query.replace(at, 2, folder);
        return "rfc2217+tls://" + host + ":" + std::to_string(port) + query;
    }

    std::string TlsUrl(const std::string& argument, const std::string& recorder = "") {
        std::istringstream words(argument);
        std::string server;
        std::string host;
        std::string query;
        words >> server >> host >> query;
        if (recorder.empty()) return TlsUrlTo(host, TlsServer(server).Server().Port(), query);
        CertificateFolder();
        m_Recorder.reset();
        m_Recorder = std::make_unique<scftest::RecordingTlsServer>(
            server, scftest::RecorderMode{recorder == "new" ? std::string() : recorder});
        return TlsUrlTo(host, m_Recorder->Port(), query);
    }

    std::string Recorded() {
        if (!m_Recorder) throw std::runtime_error("no recording server");
        const std::string record = m_Recorder->Record();
        const std::size_t end = record.find('\n');
        const std::string outcome = record.substr(0, end);
        const std::string bytes = end == std::string::npos ? std::string() : record.substr(end + 1, 16);
        return outcome + ";" + ToHex(bytes);
    }

    // The next row, its server started: "NAME URL", or "end".
    std::string TableRow() {
        std::string url;
        return m_Table.Next(url) ? m_Table.Row().m_Name + " " + url : "end";
    }

    // "HEX MS": the row's Connect ended with cause HEX (0: connected) after MS ms.
    std::string TableVerdict(const std::string& argument) {
        std::istringstream words(argument);
        std::string hex;
        long long ms = 0;
        words >> hex >> ms;
        const TlsCase& row = m_Table.Row();
        std::string why;
        if (std::stoul(hex, nullptr, 16) != row.m_Error)
            why += "the cause is 0x" + hex + ", wanted " + row.m_Code + "; ";
        if (ms > row.m_Within * 1000LL) why += "took " + std::to_string(ms) + " ms; ";
        return m_Table.Judge(why);
    }

    std::string Url(const std::string& kind) {
        if (kind == "ser2net") return Remote().Url();
        if (kind.rfind("tls ", 0) == 0) return TlsUrl(kind.substr(4));
        if (kind.rfind("tls-plain ", 0) == 0) return TlsServer(kind.substr(10)).Url();
        if (kind.rfind("recorder ", 0) == 0) return TlsUrl(kind.substr(9), "new");
        if (kind.rfind("recorder-old ", 0) == 0) return TlsUrl(kind.substr(13), "old");
        if (kind.rfind("recorder-ask ", 0) == 0) return TlsUrl(kind.substr(13), "ask");
        if (kind == "closed") {
            Listener closed;
            closed.Close();
            return closed.Url("");
        }
        if (kind == "silent") {
            m_Silent = std::make_unique<Listener>();
            return m_Silent->Url("?timeout=0.3");
        }
        if (kind == "plain") {
            m_PlainPty = std::make_unique<scftest::PtyPair>();
            m_Plain = std::make_unique<scftest::Ser2NetServer>(m_PlainPty->SlavePath(), false);
            if (!m_Plain->Start()) throw std::runtime_error("ser2net of plain Telnet did not start");
            return m_Plain->Url("?timeout=1");
        }
        if (kind == "slow" || kind == "slow tls") {
            const bool tls = kind == "slow tls";
            m_SlowRelay.reset();
            m_SlowFarEnd.reset();
            m_Slow = std::make_unique<scftest::RemoteFixture>(tls ? scftest::ServerSsl("localhost") : "");
            if (!m_Slow->Start()) throw std::runtime_error("ser2net behind the relay did not start");
            m_SlowFarEnd = std::make_unique<scftest::FarEnd>(m_Slow->Pty());
            m_SlowRelay = std::make_unique<scftest::SlowRelay>(m_Slow->Server().Port());
            const int port = m_SlowRelay->Port();
            return tls ? TlsUrlTo("localhost", port, "?ca={}/ca.pem")
                       : "rfc2217://127.0.0.1:" + std::to_string(port);
        }
        if (kind.rfind("fake ", 0) == 0) {
            m_Fake.reset();
            m_Fake = std::make_unique<FakeServer>(FakeBehaviour(kind.substr(5)), false, 60s);
            return m_Fake->Url(kind == "fake noisy" ? "?timeout=3" : "?timeout=1");
        }
        throw std::runtime_error("no such port: " + kind);
    }

    FakeServer& Fake() {
        if (!m_Fake) throw std::runtime_error("no fake server is running");
        return *m_Fake;
    }

    std::string Serve(const std::string& verb, const std::string& argument) {
        if (verb == "url") return Done(Url(argument));
        if (verb == "speed") {
            const std::uint32_t speed = Remote().Pty().PeerSpeed();
            if (std::to_string(speed) != argument)
                throw std::runtime_error("the far pty runs at " + std::to_string(speed));
            return Done();
        }
        if (verb == "expect") {
            const std::string wanted = FromHex(argument);
            const std::string got = Remote().Pty().ReadExactly(wanted.size(), 3000ms);
            if (got != wanted) throw std::runtime_error("the far end got " + ToHex(got));
            const std::string more = Remote().Pty().ReadFor(50ms);
            if (!more.empty()) throw std::runtime_error("more came: " + ToHex(more));
            return Done();
        }
        if (verb == "send") {
            if (!Remote().Pty().WriteAll(FromHex(argument)))
                throw std::runtime_error("the far pty took no more");
            return Done();
        }
        if (verb == "trickle") {
            std::mt19937 random(std::random_device{}());
            std::uniform_int_distribution<int> gap(0, 800);
            for (const char byte : FromHex(argument)) {
                if (!Remote().Pty().WriteAll(&byte, 1)) throw std::runtime_error("the far pty took no more");
                std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
            }
            return Done();
        }
        if (verb == "bulk") {
            std::istringstream numbers(argument);
            std::size_t size = 0;
            std::uint32_t to = 0;
            std::uint32_t from = 0;
            numbers >> size >> to >> from;
            m_Bulk.reset();
            m_Bulk = std::make_unique<Bulk>(Remote().Pty(), size, to, from);
            return Done();
        }
        if (verb == "bulk-kill") {
            if (!m_Bulk) throw std::runtime_error("no bulk exchange");
            // Mid-transfer by what moved, not by time, which a busy machine stretches.
            const std::size_t moved = std::stoul(argument);
            const Clock::time_point deadline = Clock::now() + 20s;
            while ((m_Bulk->Wrote() < moved || m_Bulk->GotCount() < moved) && Clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            Remote().Server().Kill();
            return Done();
        }
        if (verb == "bulk-check" || verb == "bulk-prefix") {
            if (!m_Bulk) throw std::runtime_error("no bulk exchange");
            m_Bulk->Join();
            const std::string& got = m_Bulk->Got();
            const std::string& expected = m_Bulk->Expected();
            if (verb == "bulk-check" && got != expected) {
                throw std::runtime_error("the far end got " + std::to_string(got.size()) + " of " +
                                         std::to_string(expected.size()) + " bytes, intact: " +
                                         (got == expected.substr(0, got.size()) ? "yes" : "no"));
            }
            if (got.empty() || got != expected.substr(0, got.size())) {
                throw std::runtime_error("what the far end got (" + std::to_string(got.size()) +
                                         " bytes) is not a prefix of what was sent");
            }
            return Done(std::to_string(m_Bulk->Wrote()));
        }
        if (verb == "kill") {
            Remote().Server().Kill();
            return Done();
        }
        if (verb == "restart") {
            if (!Remote().Start()) throw std::runtime_error("ser2net did not start again");
            return Done();
        }
        if (verb == "fake-raw") {
            Fake().SendRaw(FromHex(argument));
            return Done();
        }
        if (verb == "fake-hang-up") {
            Fake().SendRaw(FromHex(argument));
            Fake().HangUp();
            return Done();
        }
        if (verb == "fake-data") {
            const std::string wanted = FromHex(argument);
            const Clock::time_point deadline = Clock::now() + 3s;
            while (Fake().Data().size() < wanted.size() && Clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            if (Fake().Data() != wanted)
                throw std::runtime_error("the fake server got " + ToHex(Fake().Data()));
            return Done();
        }
        if (verb == "slow-small-buffer") {
            if (!m_SlowRelay) throw std::runtime_error("no slow path");
            const platform::posix::UniqueFd socket = BorrowSocket(ClientSocketInode(m_SlowRelay->Port()));
            const int small = 16384;
            if (::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0)
                throw std::runtime_error("setsockopt");
            return Done();
        }
        if (verb == "slow-check" || verb == "slow-wait") {
            if (!m_SlowRelay) throw std::runtime_error("no slow path");
            std::istringstream numbers(argument);
            std::size_t size = 0;
            std::uint32_t seed = 0;
            numbers >> size >> seed;
            if (verb == "slow-check") m_SlowRelay->Hurry();
            const std::string got = m_SlowFarEnd->WaitFor(size, 10s);
            if (got != scftest::Pattern(size, seed)) {
                throw std::runtime_error("the far end got " + std::to_string(got.size()) + " of " +
                                         std::to_string(size) + " bytes");
            }
            return Done();
        }
        if (verb == "recorded") return Done(Recorded());
        if (verb == "table-row") return Done(TableRow());
        if (verb == "table-verdict") return Done(TableVerdict(argument));
        if (verb == "table-failures") return Done(std::to_string(m_Table.Failures()));
        if (verb == "hangup") {
            Remote().Pty().HangUp();
            return Done();
        }
        if (verb == "socket-options") return Done(SocketOptions(Remote().Server().Port()));
        if (verb == "fake-controls" || verb == "fake-modem") {
            std::string raw;
            for (const std::string& request : Fake().RawRequests(verb == "fake-controls" ? 5 : 7))
                raw += ToHex(request) + ";";
            return Done(raw);
        }
        if (verb == "fake-requests") {
            std::string requests = Fake().Requests();
            for (char& c : requests) c = c == '\n' ? ';' : c;
            return Done(requests);
        }
        throw std::runtime_error("no such request: " + verb);
    }

    TlsTable m_Table;
    std::map<std::string, std::unique_ptr<scftest::RemoteFixture>> m_TlsServers;
    std::unique_ptr<scftest::RecordingTlsServer> m_Recorder;
    scftest::RemoteFixture* m_Current = nullptr;  // the TLS server last asked for, else m_Remote
    std::unique_ptr<scftest::RemoteFixture> m_Remote;
    std::unique_ptr<Listener> m_Silent;
    std::unique_ptr<scftest::PtyPair> m_PlainPty;
    std::unique_ptr<scftest::Ser2NetServer> m_Plain;
    std::unique_ptr<FakeServer> m_Fake;
    std::unique_ptr<Bulk> m_Bulk;
    std::unique_ptr<scftest::RemoteFixture> m_Slow;
    std::unique_ptr<scftest::FarEnd> m_SlowFarEnd;  // after m_Slow, whose pty it reads
    std::unique_ptr<scftest::SlowRelay> m_SlowRelay;
};

// The host under wine-run, its standard input and output on pipes of ours.
struct Host {
    pid_t m_Pid = -1;
    FILE* m_In = nullptr;
    FILE* m_Out = nullptr;
};

Host StartHost(char** command) {
    int toHost[2];
    int fromHost[2];
    if (::pipe2(toHost, O_CLOEXEC) != 0 || ::pipe2(fromHost, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2");
    Host host;
    host.m_Pid = ::fork();
    if (host.m_Pid < 0) throw std::runtime_error("fork");
    if (host.m_Pid == 0) {
        ::dup2(toHost[0], STDIN_FILENO);
        ::dup2(fromHost[1], STDOUT_FILENO);
        ::dup2(fromHost[1], STDERR_FILENO);
        ::execvp(command[0], command);
        ::_exit(127);
    }
    ::close(toHost[0]);
    ::close(fromHost[1]);
    host.m_In = ::fdopen(toHost[1], "w");
    host.m_Out = ::fdopen(fromHost[0], "r");
    return host;
}

int Failed(const std::string& what, const scftest::WineProgram::Result& result) {
    std::printf("remote_peer: %s\nexit code %d\n--- standard output\n%s\n--- standard error\n%s\n",
                what.c_str(), result.m_ExitCode, result.m_Out.substr(0, 2000).c_str(),
                result.m_Err.substr(0, 2000).c_str());
    return 1;
}

// serialscf send: standard input to the port, every byte once and in order.
// The far end for the tool: ser2net in clear, or with its TLS layer for localhost.
std::unique_ptr<scftest::RemoteFixture> ToolServer(bool tls) {
    if (tls) CertificateFolder();
    return std::make_unique<scftest::RemoteFixture>(tls ? scftest::ServerSsl("localhost") : std::string());
}

std::string ToolUrl(const scftest::RemoteFixture& remote, bool tls) {
    return tls ? remote.TlsUrl("localhost", "?ca=Z:" + scftest::TlsCertificates::Get().Path("ca.pem"))
               : remote.Url();
}

int ToolSend(const std::string& wineRun, const std::string& tool, std::size_t size, bool tls) {
    const std::unique_ptr<scftest::RemoteFixture> server = ToolServer(tls);
    scftest::RemoteFixture& remote = *server;
    if (!remote.Start()) throw std::runtime_error("ser2net did not start");
    const std::string payload = scftest::Pattern(size, 41);
    scftest::WineProgram program({wineRun, tool, "send", "--port", ToolUrl(remote, tls), "--baud", "921600"});
    std::thread writer([&] {
        program.Write(payload);
        program.CloseInput();
    });
    const std::string got = remote.Pty().ReadExactly(size, std::chrono::milliseconds(240000));
    writer.join();
    const scftest::WineProgram::Result result = program.Wait(std::chrono::seconds(60));
    std::printf("remote_peer: the far end got %zu of %zu bytes\n", got.size(), size);
    if (result.m_ExitCode != 0) return Failed("serialscf send did not end well", result);
    if (got != payload) return Failed("what arrived is not what was sent", result);
    const std::string more = remote.Pty().ReadFor(200ms);
    if (!more.empty()) return Failed("more than the input arrived", result);
    std::printf("remote_peer: tool send: every step passed\n");
    return 0;
}

// serialscf open: piped input goes out, what the far end sends is shown, and
// the end of input ends the session once the line is quiet.
int ToolOpen(const std::string& wineRun, const std::string& tool, bool tls) {
    const std::unique_ptr<scftest::RemoteFixture> server = ToolServer(tls);
    scftest::RemoteFixture& remote = *server;
    if (!remote.Start()) throw std::runtime_error("ser2net did not start");
    scftest::WineProgram program(
        {wineRun, tool, "open", "--port", ToolUrl(remote, tls), "--baud", "921600", "--linger", "1000"});
    program.Write("ping\n");
    const std::string got = remote.Pty().ReadExactly(5, std::chrono::milliseconds(20000));
    const bool answered = got == "ping\n" && remote.Pty().WriteAll(std::string("pong\xff\r\n", 7));
    std::this_thread::sleep_for(500ms);
    program.CloseInput();
    const scftest::WineProgram::Result result = program.Wait(std::chrono::seconds(30));
    if (!answered) return Failed("the far end got '" + ToHex(got) + "', not ping", result);
    if (result.m_ExitCode != 0) return Failed("serialscf open did not end well", result);
    if (result.m_Out.find(std::string("pong\xff", 5)) == std::string::npos)
        return Failed("what the far end sent is not shown", result);
    std::printf("remote_peer: tool open: every step passed\n");
    return 0;
}

// serialscf open on every row of the TLS policy's table: it ends with status 1
// and names the row's code, and the row's server got what the row says.
int ToolTable(const std::string& wineRun, const std::string& tool) {
    TlsTable table;
    std::string url;
    while (table.Next(url)) {
        const TlsCase& row = table.Row();
        scftest::WineProgram program({wineRun, tool, "open", "--port", url});
        program.CloseInput();
        const scftest::WineProgram::Result result = program.Wait(std::chrono::seconds(60));
        std::string why;
        if (result.m_ExitCode != 1) why += "exit code " + std::to_string(result.m_ExitCode) + "; ";
        if (result.m_Err.find(row.m_Code) == std::string::npos)
            why += "no " + row.m_Code + " in '" + result.m_Err.substr(0, 300) + "'; ";
        std::printf("remote_peer: tool row %s: %s\n", row.m_Name.c_str(), table.Judge(why).c_str());
        std::fflush(stdout);
    }
    if (table.Failures() != 0) {
        std::printf("remote_peer: %d rows of the table failed through serialscf\n", table.Failures());
        return 1;
    }
    std::printf("remote_peer: tool tls-table: every step passed\n");
    return 0;
}

int Tool(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr,
                     "usage: %s tool WINE_RUN SERIALSCF_EXE send[-tls] [BYTES] | open[-tls] | tls-table\n",
                     argv[0]);
        return 2;
    }
    const std::string scenario = argv[4];
    try {
        if (scenario == "tls-table") return ToolTable(argv[2], argv[3]);
        const bool tls = scenario.size() > 4 && scenario.compare(scenario.size() - 4, 4, "-tls") == 0;
        const std::string base = tls ? scenario.substr(0, scenario.size() - 4) : scenario;
        if (base == "send") return ToolSend(argv[2], argv[3], argc == 6 ? std::stoul(argv[5]) : 1 << 20, tls);
        if (base == "open") return ToolOpen(argv[2], argv[3], tls);
    } catch (const std::exception& failure) {
        std::printf("remote_peer: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "remote_peer: no tool scenario %s\n", scenario.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "tool") == 0) return Tool(argc, argv);
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s WINE_RUN HOST_EXE SCENARIO [ARGUMENT]\n", argv[0]);
        return 2;
    }
    const std::string scenario = argv[3];
    char remote[] = "remote";
    char* command[] = {argv[1], argv[2], remote, argv[3], argc == 5 ? argv[4] : nullptr, nullptr};
    Peer peer;
    Host host;
    try {
        host = StartHost(command);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "remote_peer: %s failed\n", failure.what());
        return 1;
    }
    bool passed = false;
    char line[1 << 16];
    std::string text;
    while (std::fgets(line, sizeof line, host.m_Out) != nullptr) {
        text += line;
        if (text.empty() || text.back() != '\n') continue;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const std::string shown = text.size() <= 200 ? text : text.substr(0, 200) + "...";
        std::printf("host: %s\n", shown.c_str());
        std::fflush(stdout);
        if (text == "remote " + scenario + ": every step passed") passed = true;
        if (text.rfind("peer ", 0) == 0) {
            const std::string answer = peer.Answer(text.substr(5));
            std::printf("peer: %s\n", answer.c_str());
            std::fflush(stdout);
            std::fprintf(host.m_In, "%s\n", answer.c_str());
            std::fflush(host.m_In);
        }
        text.clear();
    }
    std::fclose(host.m_In);
    std::fclose(host.m_Out);
    int status = 0;
    ::waitpid(host.m_Pid, &status, 0);
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!exited || !passed) {
        std::printf("remote_peer: the host ended (status %d) before every step passed\n", status);
        return 1;
    }
    return 0;
}
