// What the TLS tests of remote ports share: the certificates (make_tls_certs.py
// says which), the options of ser2net's TLS layer that serve them, and a
// recording TLS server. Under CTest the certificates are made once a run, by
// the fixture test remote.tls_certificates, into the folder that
// SERIALSCF_TLS_CERTIFICATES names; a program run by hand makes its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace scftest {

class TlsCertificates {
public:
    // Made once for the program, and removed when it ends, or the run's.
    static const TlsCertificates& Get() {
        static const TlsCertificates certificates;
        return certificates;
    }
    ~TlsCertificates() {
        if (m_Made) Run("rm -rf '" + m_Folder + "'");
    }
    TlsCertificates(const TlsCertificates&) = delete;
    TlsCertificates& operator=(const TlsCertificates&) = delete;

    std::string Path(const std::string& name) const { return m_Folder + "/" + name; }
    const std::string& Folder() const { return m_Folder; }

private:
    TlsCertificates() {
        const char* run = std::getenv("SERIALSCF_TLS_CERTIFICATES");
        if (run && *run) {
            m_Folder = run;
            return;
        }
        char folder[] = "/tmp/serialscf-tls-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
        m_Folder = folder;
        m_Made = true;
        if (Run("python3 '" SERIALSCF_TLS_CERT_SCRIPT "' '" + m_Folder + "'") != 0)
            throw std::runtime_error("the test certificates could not be made");
    }
    static int Run(const std::string& command) { return std::system(command.c_str()); }

    std::string m_Folder;
    bool m_Made = false;
};

// ser2net's ssl(...) options serving certificate `server` (NAME.pem, NAME.key).
inline std::string ServerSsl(const std::string& server) {
    const TlsCertificates& files = TlsCertificates::Get();
    return "key=" + files.Path(server + ".key") + ",cert=" + files.Path(server + ".pem");
}

// The same, with a client certificate from the test CA demanded (ser2net
// then looks for it under AuthDir()).
inline std::string MutualSsl(const std::string& server) {
    return ServerSsl(server) + ",CA=" + TlsCertificates::Get().Path("ca.pem") + ",clientauth";
}

inline std::string AuthDir() { return TlsCertificates::Get().Path("auth"); }

// The port-string options naming test files: ca, and cert and key when given.
inline std::string TlsOptions(const std::string& ca, const std::string& cert = "",
                              const std::string& key = "") {
    const TlsCertificates& files = TlsCertificates::Get();
    std::string options = "?ca=" + files.Path(ca);
    if (!cert.empty()) options += "&cert=" + files.Path(cert);
    if (!key.empty()) options += "&key=" + files.Path(key);
    return options;
}

// One of tls_recorder.py's modes: "old", "ask", "no-cipher", "garbage".
struct RecorderMode {
    std::string m_Name;
};

// tls_recorder.py: one connection, its handshake's outcome and every
// application byte it brought, written down when it ends.
class RecordingTlsServer {
public:
    // `old`: the server offers TLS 1.0 and 1.1 only.
    explicit RecordingTlsServer(const std::string& server, bool old = false)
        : RecordingTlsServer(server, RecorderMode{old ? "old" : ""}) {}

    RecordingTlsServer(const std::string& server, const RecorderMode& mode) {
        const TlsCertificates& files = TlsCertificates::Get();
        // Its own file: the certificates' folder may be shared by tests that run at once.
        char record[] = "/tmp/serialscf-tls-record-XXXXXX";
        const int made = ::mkstemp(record);
        if (made < 0) throw std::runtime_error("mkstemp failed");
        ::close(made);
        m_Record = record;
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string cert = files.Path(server + ".pem");
        const std::string key = files.Path(server + ".key");
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::execlp("python3", "python3", SERIALSCF_TLS_RECORDER, cert.c_str(), key.c_str(),
                     m_Record.c_str(),
                     mode.m_Name.empty() ? static_cast<char*>(nullptr) : mode.m_Name.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(output[1]);
        char line[16] = {};
        std::size_t used = 0;
        while (used + 1 < sizeof line && ::read(output[0], line + used, 1) == 1 && line[used] != '\n') ++used;
        ::close(output[0]);
        m_Port = std::atoi(line);
        if (m_Pid < 0 || m_Port <= 0) throw std::runtime_error("the recording server did not start");
    }
    ~RecordingTlsServer() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        std::remove(m_Record.c_str());
    }
    RecordingTlsServer(const RecordingTlsServer&) = delete;
    RecordingTlsServer& operator=(const RecordingTlsServer&) = delete;

    int Port() const { return m_Port; }

    // Waits for the server to end: the outcome line, then the bytes.
    std::string Record() {
        if (m_Pid > 0) ::waitpid(m_Pid, nullptr, 0);
        m_Pid = -1;
        std::ifstream in(m_Record, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_Record;
    pid_t m_Pid = -1;
    int m_Port = 0;
};

}  // namespace scftest
