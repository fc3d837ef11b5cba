// What may live here: the TLS stream of TlsStream.h over OpenSSL: reading and
// checking the trust, certificate and key files, the handshake with
// OpenSSL's own verification, and the records moved through our socket BIO.
#include "TlsStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "StreamSocket.h"
#include "UniqueFd.h"

namespace platform::posix {

namespace {

using Clock = std::chrono::steady_clock;

// One SSL_write is one record, and a record holds at most this much.
constexpr std::size_t kLargestRecord = 16384;
// Beyond a round trip, how long a clear server may take to greet before the
// client's hello goes: its accept and first write, on a busy host.
constexpr std::chrono::milliseconds kServerFirstMargin{10};
// Certificates and keys are small; a larger file is not one.
constexpr std::size_t kLongestFile = std::size_t{1} << 20;

// The policy's own floor, whatever the host's OpenSSL configuration says:
// level 2 refuses RSA and DSA keys under 2048 bits and MD5 and SHA-1
// signatures; EC keys under 256 bits are refused by RefuseShortEcKey.
constexpr int kSecurityLevel = 2;
constexpr int kShortestEcKey = 256;
// Names match subjectAltName's DNS entries alone, with a wildcard only as the
// whole left-most label ("*.example.test", never "a*.example.test").
constexpr unsigned int kHostFlags =
    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

// A file's bytes, wiped when they go: a key's are secret.
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes() { OPENSSL_cleanse(m_Bytes.data(), m_Bytes.size()); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::string& Bytes() { return m_Bytes; }
    BIO* NewBio() const { return BIO_new_mem_buf(m_Bytes.data(), static_cast<int>(m_Bytes.size())); }

private:
    std::string m_Bytes;
};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using UniqueBio = std::unique_ptr<BIO, BioFree>;

// CRYPT_E_FILE_ERROR for a file that cannot be read. A private key that other
// users may read is refused before its bytes are, as ssh refuses one.
DWORD ReadWholeFile(const std::string& path, bool privateKey, FileBytes& content) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return CRYPT_E_FILE_ERROR;
    if (privateKey && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return SEC_E_NO_CREDENTIALS;
    if (static_cast<std::size_t>(info.st_size) > kLongestFile) return ERROR_INVALID_DATA;
    std::string& bytes = content.Bytes();
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.Get(), &bytes[done], bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return CRYPT_E_FILE_ERROR;
        done += static_cast<std::size_t>(got);
    }
    return ERROR_SUCCESS;
}

struct PemBlock {
    PemBlock() = default;
    ~PemBlock() {
        OPENSSL_free(m_Name);
        OPENSSL_free(m_Header);
        OPENSSL_free(m_Data);
    }
    PemBlock(const PemBlock&) = delete;
    PemBlock& operator=(const PemBlock&) = delete;
    char* m_Name = nullptr;
    char* m_Header = nullptr;
    unsigned char* m_Data = nullptr;
    long m_Length = 0;
};

enum class CaBlock { Added, End, Malformed };

// The next PEM block of a `ca` file into `store`. Every block must be a whole
// certificate; a broken one anywhere makes the file malformed, rather than
// some of it trusted.
CaBlock ReadCaBlock(BIO* bio, X509_STORE* store) {
    PemBlock block;
    if (PEM_read_bio(bio, &block.m_Name, &block.m_Header, &block.m_Data, &block.m_Length) != 1) {
        const unsigned long error = ERR_peek_last_error();
        ERR_clear_error();
        const bool end = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
        return end ? CaBlock::End : CaBlock::Malformed;
    }
    if (std::strcmp(block.m_Name, PEM_STRING_X509) != 0) return CaBlock::Malformed;
    const unsigned char* cursor = block.m_Data;
    X509* certificate = d2i_X509(nullptr, &cursor, block.m_Length);
    const bool whole = certificate != nullptr && cursor == block.m_Data + block.m_Length;
    const bool added = whole && X509_STORE_add_cert(store, certificate) == 1;
    X509_free(certificate);
    ERR_clear_error();
    return added ? CaBlock::Added : CaBlock::Malformed;
}

// With a `ca`, its certificates are the only anchors, whichever place in a
// chain they hold; without one, the system's trust store.
DWORD LoadTrust(SSL_CTX* context, const std::string& ca) {
    if (ca.empty())
        return SSL_CTX_set_default_verify_paths(context) == 1 ? ERROR_SUCCESS : CRYPT_E_FILE_ERROR;
    FileBytes pem;
    if (const DWORD error = ReadWholeFile(ca, false, pem); error != ERROR_SUCCESS) return error;
    const UniqueBio bio(pem.NewBio());
    if (!bio) return ERROR_NOT_ENOUGH_MEMORY;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int count = 0;
    for (CaBlock block = ReadCaBlock(bio.get(), store); block != CaBlock::End;
         block = ReadCaBlock(bio.get(), store)) {
        if (block == CaBlock::Malformed) return ERROR_INVALID_DATA;
        ++count;
    }
    if (count == 0) return ERROR_INVALID_DATA;
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return ERROR_SUCCESS;
}

// There is no passphrase option, so an encrypted key is refused here rather
// than asked for on a terminal.
int RefusePassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) { return -1; }

// The certificate file's first certificate is the client's, the rest its chain.
DWORD LoadClientCertificate(SSL_CTX* context, const std::string& certPath, const std::string& keyPath) {
    FileBytes certPem;
    if (const DWORD error = ReadWholeFile(certPath, false, certPem); error != ERROR_SUCCESS) return error;
    FileBytes keyPem;
    if (const DWORD error = ReadWholeFile(keyPath, true, keyPem); error != ERROR_SUCCESS) return error;
    const UniqueBio certBio(certPem.NewBio());
    const UniqueBio keyBio(keyPem.NewBio());
    if (!certBio || !keyBio) return ERROR_NOT_ENOUGH_MEMORY;
    X509* leaf = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
    const bool used = leaf != nullptr && SSL_CTX_use_certificate(context, leaf) == 1;
    X509_free(leaf);
    if (!used) return ERROR_INVALID_DATA;
    while (X509* link = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(context, link) != 1) X509_free(link);
    }
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, RefusePassphrase, nullptr);
    const bool keyParsed = key != nullptr;
    const bool keyUsed = keyParsed && SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    ERR_clear_error();
    // SSL_CTX_use_PrivateKey refuses a key that is not the certificate's.
    if (!keyUsed) return keyParsed ? SEC_E_NO_CREDENTIALS : ERROR_INVALID_DATA;
    return SSL_CTX_check_private_key(context) == 1 ? ERROR_SUCCESS : SEC_E_NO_CREDENTIALS;
}

DWORD VerifyError(long result) {
    switch (result) {
        case X509_V_ERR_INVALID_PURPOSE: return SEC_E_CERT_WRONG_USAGE;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return SEC_E_WRONG_PRINCIPAL;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return SEC_E_CERT_EXPIRED;
        default: return SEC_E_UNTRUSTED_ROOT;
    }
}

// A handshake the protocol ended: no version or cipher in common, or
// anything else the server refused or could not say in TLS.
DWORD ProtocolError(unsigned long error) {
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
        switch (ERR_GET_REASON(error)) {
            case SSL_R_UNSUPPORTED_PROTOCOL:
            case SSL_R_NO_PROTOCOLS_AVAILABLE:
            case SSL_R_VERSION_TOO_LOW:
            case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
            case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
            case SSL_R_NO_SHARED_CIPHER:
            case SSL_R_NO_CIPHERS_AVAILABLE:
            // The server found nothing it could take in the client's hello.
            case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE: return SEC_E_ALGORITHM_MISMATCH;
            default: break;
        }
    }
    return SEC_E_ILLEGAL_MESSAGE;
}

// The alerts a server ends a handshake with when it will not take the client's
// certificate, or wants one.
bool RefusesCertificate(unsigned long error) {
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(error)) {
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED: return true;
        default: return false;
    }
}

// Called for each certificate of the chain OpenSSL verified: the security
// level has no bound for EC keys of its own (P-224 passes level 2).
int RefuseShortEcKey(int verified, X509_STORE_CTX* store) {
    if (verified != 1) return verified;
    const EVP_PKEY* key = X509_get0_pubkey(X509_STORE_CTX_get_current_cert(store));
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
        EVP_PKEY_get_bits(key) >= kShortestEcKey)
        return 1;
    X509_STORE_CTX_set_error(store, X509_STORE_CTX_get_error_depth(store) == 0 ? X509_V_ERR_EE_KEY_TOO_SMALL
                                                                               : X509_V_ERR_CA_KEY_TOO_SMALL);
    return 0;
}

bool IsAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

int PollMs(Clock::time_point now, Clock::time_point until) {
    if (until <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// Whether bytes come in before `until`; none is taken from the socket.
bool ServerSpeaksFirst(int fd, Clock::time_point until) {
    pollfd probe{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&probe, 1, PollMs(Clock::now(), until));
    } while (ready < 0 && errno == EINTR);
    // A hang-up at once is no TLS server either.
    return ready > 0;
}

// OpenSSL's records travel through these, so that a write to a closed
// connection is an error rather than SIGPIPE.
int BioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const int fd = *static_cast<const int*>(BIO_get_data(bio));
    const ssize_t sent = SendWithoutSignal(fd, data, static_cast<std::size_t>(size));
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const int fd = *static_cast<const int*>(BIO_get_data(bio));
    const ssize_t got = ::recv(fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

long BioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace

struct TlsStream::Context {
    Context() = default;
    ~Context() {
        SSL_free(m_Ssl);  // and the BIO it holds
        SSL_CTX_free(m_Ctx);
        BIO_meth_free(m_Method);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    SSL_CTX* m_Ctx = nullptr;
    SSL* m_Ssl = nullptr;
    BIO_METHOD* m_Method = nullptr;
    int m_Fd = -1;
    std::string m_Host;
    bool m_CertificateGiven = false;  // the port string named a client certificate
    bool m_CertificateAsked = false;  // the server asked for one
};

namespace {

// Called when the server asks for a client certificate, before one is sent.
int NoteCertificateAsked(SSL* /*ssl*/, void* asked) {
    *static_cast<bool*>(asked) = true;
    return 1;
}

}  // namespace

// With no options OpenSSL returns at once, its handler not registered. The
// error strings are loaded by the first context anyway, and its configuration
// is still loaded there.
void TlsStream::StartLibrary() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); }

std::unique_ptr<TlsStream> TlsStream::Prepare(const remote::RemoteUrl& url, DWORD& error) {
    std::unique_ptr<Context> context(new (std::nothrow) Context());
    if (context) context->m_Ctx = SSL_CTX_new(TLS_client_method());
    if (!context || !context->m_Ctx) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    SSL_CTX* ctx = context->m_Ctx;
    // Set after SSL_CTX_new, which applies the system's configuration: ours wins.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx, kSecurityLevel);
    SSL_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, RefuseShortEcKey);
    // A refused write is retried from our own copy of its bytes.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_cert_cb(ctx, NoteCertificateAsked, &context->m_CertificateAsked);
    context->m_CertificateGiven = !url.m_Cert.empty();
    error = LoadTrust(ctx, url.m_Ca);
    if (error == ERROR_SUCCESS && !url.m_Cert.empty()) {
        error = LoadClientCertificate(ctx, url.m_Cert, url.m_Key);
    }
    ERR_clear_error();
    if (error != ERROR_SUCCESS) return nullptr;
    context->m_Host = url.m_Host;
    std::unique_ptr<TlsStream> stream(new (std::nothrow) TlsStream(std::move(context)));
    std::unique_ptr<std::uint8_t[]> retry(stream ? new (std::nothrow) std::uint8_t[kLargestRecord] : nullptr);
    if (stream) stream->m_Retry = std::move(retry);
    if (!stream || !stream->m_Retry) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return stream;
}

TlsStream::TlsStream(std::unique_ptr<Context> context) : m_Context(std::move(context)) {}

TlsStream::~TlsStream() {
    // The server learns the session ended on purpose, when the socket takes it now.
    if (m_Context->m_Ssl && SSL_is_init_finished(m_Context->m_Ssl) && m_Failure == ERROR_SUCCESS &&
        m_RetrySize == 0) {
        SSL_shutdown(m_Context->m_Ssl);
    }
    ERR_clear_error();
}

DWORD TlsStream::Handshake(int fd, Clock::duration roundTrip, Clock::time_point deadline) {
    if (ServerSpeaksFirst(fd, std::min(deadline, Clock::now() + roundTrip + kServerFirstMargin)))
        return SEC_E_ILLEGAL_MESSAGE;
    Context& context = *m_Context;
    context.m_Fd = fd;
    context.m_Method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "remote port socket");
    if (!context.m_Method || BIO_meth_set_write(context.m_Method, BioWrite) != 1 ||
        BIO_meth_set_read(context.m_Method, BioRead) != 1 ||
        BIO_meth_set_ctrl(context.m_Method, BioControl) != 1) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    context.m_Ssl = SSL_new(context.m_Ctx);
    BIO* bio = context.m_Ssl ? BIO_new(context.m_Method) : nullptr;
    if (!bio) return ERROR_NOT_ENOUGH_MEMORY;
    BIO_set_data(bio, &context.m_Fd);
    BIO_set_init(bio, 1);
    SSL_set_bio(context.m_Ssl, bio, bio);
    // OpenSSL matches the name or the address against subjectAltName (an
    // address only its IP entries); SNI goes for names only.
    SSL_set_hostflags(context.m_Ssl, kHostFlags);
    const bool named =
        IsAddress(context.m_Host)
            ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(context.m_Ssl), context.m_Host.c_str()) == 1
            : SSL_set_tlsext_host_name(context.m_Ssl, context.m_Host.c_str()) == 1 &&
                  SSL_set1_host(context.m_Ssl, context.m_Host.c_str()) == 1;
    if (!named) return ERROR_NOT_ENOUGH_MEMORY;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(context.m_Ssl);
        if (result == 1) break;
        const int reason = SSL_get_error(context.m_Ssl, result);
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            const long verified = SSL_get_verify_result(context.m_Ssl);
            const DWORD error =
                verified != X509_V_OK ? VerifyError(verified) : SessionError(ERR_peek_error());
            ERR_clear_error();
            return error;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return ERROR_SEM_TIMEOUT;
        pollfd probe{fd, static_cast<short>(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&probe, 1, PollMs(now, deadline));
    }
    // SSL_VERIFY_PEER ends a handshake whose verification fails; this holds either way.
    const long verified = SSL_get_verify_result(context.m_Ssl);
    return verified == X509_V_OK ? ERROR_SUCCESS : VerifyError(verified);
}

ssize_t TlsStream::Outcome(int result) {
    const int reason = SSL_get_error(m_Context->m_Ssl, result);
    const unsigned long error = ERR_peek_error();
    ERR_clear_error();
    switch (reason) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: errno = EAGAIN; return -1;
        // The server's close_notify ends the session as a TCP close does.
        case SSL_ERROR_ZERO_RETURN: m_Ended = true; return 0;
        // A close or a reset from the server, seen by a read or a write.
        case SSL_ERROR_SYSCALL: m_Ended = true; return errno == 0 ? 0 : -1;
        default: break;
    }
    // A peer that just went away is an end, as on a clear connection.
    if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        m_Ended = true;
        return 0;
    }
    m_Failure = SessionError(error);
    errno = ECONNRESET;
    return -1;
}

bool TlsStream::RetryWrite() {
    if (m_RetrySize == 0) return true;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_write(m_Context->m_Ssl, m_Retry.get(), static_cast<int>(m_RetrySize));
    if (result > 0) {
        m_RetrySize = 0;
        return true;
    }
    Outcome(result);
    return false;
}

ssize_t TlsStream::Send(const std::uint8_t* data, std::size_t size) {
    if (!RetryWrite()) return -1;
    const std::size_t take = std::min(size, kLargestRecord);
    if (take == 0) return 0;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_write(m_Context->m_Ssl, data, static_cast<int>(take));
    if (result > 0) return result;
    const ssize_t outcome = Outcome(result);
    if (outcome < 0 && errno == EAGAIN) {
        // The record is made; OpenSSL sends it when asked again with the same bytes.
        std::memcpy(m_Retry.get(), data, take);
        m_RetrySize = take;
        return static_cast<ssize_t>(take);
    }
    if (outcome == 0) errno = EPIPE;
    return -1;
}

bool TlsStream::Flush() { return RetryWrite() || errno == EAGAIN; }

DWORD TlsStream::ClientCertificateError() const {
    return m_Context->m_CertificateGiven ? SEC_E_CERT_UNKNOWN : SEC_E_ILLEGAL_MESSAGE;
}

// A server that asked for a client certificate and ends TLS with one of the
// alerts about it refused the one given, or wanted one.
DWORD TlsStream::SessionError(unsigned long error) const {
    return m_Context->m_CertificateAsked && RefusesCertificate(error) ? ClientCertificateError()
                                                                      : ProtocolError(error);
}

// A server that asked for a client certificate may also just hang up on a
// client whose certificate it refused (ser2net does), or that gave none. A
// session that ends otherwise (silence: a timeout) keeps its own cause.
DWORD TlsStream::Failure() const {
    if (m_Failure != ERROR_SUCCESS) return m_Failure;
    return m_Ended && m_Context->m_CertificateAsked ? ClientCertificateError() : ERROR_SUCCESS;
}

// Every whole record already in, one SSL_read each, as one recv takes all a
// clear socket holds. An end or an error after some bytes comes again with
// the next call, once those bytes are handed on.
ssize_t TlsStream::Receive(std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_read(m_Context->m_Ssl, data + done,
                                    static_cast<int>(std::min<std::size_t>(size - done, INT_MAX)));
        if (result <= 0) {
            if (done == 0) return Outcome(result);
            ERR_clear_error();
            break;
        }
        done += static_cast<std::size_t>(result);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace platform::posix
