// What may live here: Schannel's client handshake and records for a remote
// port, and the verification of the server that Schannel is told to leave to
// us (SCH_CRED_MANUAL_CRED_VALIDATION): the chain built by CryptoAPI, its end
// checked against the port's `ca` or the system's roots, the policy's usage,
// key sizes and signatures, the name or address matched against
// subjectAltName here, since not every Schannel does it; and what a server's
// records say that not every Schannel tells (its alerts, a close_notify).
#include "SchannelStream.h"

#include "WinsockHeader.h"
// clang-format off
#define SECURITY_WIN32
// The newer credentials (SCH_CREDENTIALS), which can ask for TLS 1.3.
#define SCHANNEL_USE_BLACKLISTS
#include <wincrypt.h>
#include <security.h>
#include <subauth.h>
#include <schannel.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>

namespace platform::win {

namespace {

using Clock = std::chrono::steady_clock;

// A record carries at most this much; Schannel says how much exactly.
constexpr std::size_t kLargestRecord = 16384;
// What one Send encrypts at most, in records of the size above.
constexpr std::size_t kLongestSend = 65536;
// Beyond a round trip, how long a clear server may take to greet before the
// client's hello goes: its accept and first write, on a busy host.
constexpr std::chrono::milliseconds kServerFirstMargin{10};
// Certificates and keys are small; a larger file is not one.
constexpr std::size_t kLongestFile = std::size_t{1} << 20;
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;
// The least key sizes on every certificate up to the anchor: RSA and DSA by
// their modulus, EC by its field.
constexpr DWORD kLeastRsaBits = 2048;
constexpr DWORD kLeastEcBits = 256;
// TLS's record types (RFC 8446, 5.1) and the longest record any version sends.
constexpr BYTE kFirstRecordType = 20;  // change_cipher_spec
constexpr BYTE kAlertRecord = 21;
constexpr BYTE kLastRecordType = 24;  // heartbeat
constexpr std::size_t kLongestRecord = kLargestRecord + 2048;
// Chain errors that say nothing against a chain we judge ourselves: no
// revocation is asked for, and its end is checked against the anchor we trust.
constexpr DWORD kIgnoredChainErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                      CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_UNTRUSTED_ROOT |
                                      CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY;

// Schannel's calls, from secur32.dll loaded when a TLS port first opens, not
// at the framework's load: Wine's secur32 starts Winsock as it loads, and a
// host whose ports are all clear keeps Winsock as it was. It stays loaded.
const SecurityFunctionTableW* Sspi() {
    static const SecurityFunctionTableW* const table = []() -> const SecurityFunctionTableW* {
        const HMODULE module = ::LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return nullptr;
        const auto initialize = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "InitSecurityInterfaceW")));
        return initialize ? initialize() : nullptr;
    }();
    return table;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// A file's bytes, wiped when they go: a key's are secret.
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes() { ::SecureZeroMemory(m_Bytes.data(), m_Bytes.size()); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::vector<BYTE>& Bytes() { return m_Bytes; }
    const std::vector<BYTE>& Bytes() const { return m_Bytes; }

private:
    std::vector<BYTE> m_Bytes;
};

// The path is UTF-8, as the port string is; a relative one is taken from the
// current folder. CRYPT_E_FILE_ERROR for a file that cannot be read.
DWORD ReadWholeFile(const std::string& path, FileBytes& content) {
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return CRYPT_E_FILE_ERROR;
    LARGE_INTEGER size{};
    DWORD error = ::GetFileSizeEx(file, &size) ? ERROR_SUCCESS : CRYPT_E_FILE_ERROR;
    if (error == ERROR_SUCCESS && static_cast<unsigned long long>(size.QuadPart) > kLongestFile)
        error = ERROR_INVALID_DATA;
    std::vector<BYTE>& bytes = content.Bytes();
    if (error == ERROR_SUCCESS) bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    while (error == ERROR_SUCCESS && done < bytes.size()) {
        DWORD got = 0;
        if (!::ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) ||
            got == 0) {
            error = CRYPT_E_FILE_ERROR;
        }
        done += got;
    }
    ::CloseHandle(file);
    return error;
}

// Every certificate of a PEM file into `store`. ERROR_INVALID_DATA when there
// is none, or when any block of the file is not a whole certificate that
// parses, as on Linux; text between blocks is ignored.
DWORD AddPemCertificates(const FileBytes& pem, HCERTSTORE store) {
    static const std::string kBegin = "-----BEGIN ";
    static const std::string kCertificate = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    const std::vector<BYTE>& raw = pem.Bytes();
    const std::string text(raw.begin(), raw.end());
    int count = 0;
    for (std::size_t begin = text.find(kBegin); begin != std::string::npos;
         begin = text.find(kBegin, begin + 1)) {
        if (text.compare(begin, kCertificate.size(), kCertificate) != 0) return ERROR_INVALID_DATA;
        const std::size_t end = text.find(kEnd, begin);
        // A block cut short runs into the next one's header.
        if (end == std::string::npos || text.find(kBegin, begin + 1) < end) return ERROR_INVALID_DATA;
        const std::string block = text.substr(begin, end + kEnd.size() - begin);
        DWORD size = 0;
        if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                    CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            return ERROR_INVALID_DATA;
        }
        std::vector<BYTE> der(size);
        if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                    CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
            !::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_ALWAYS, nullptr)) {
            return ERROR_INVALID_DATA;
        }
        ++count;
    }
    return count > 0 ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

bool HasPrivateKey(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    for (const DWORD property : {DWORD{CERT_KEY_PROV_INFO_PROP_ID}, DWORD{CERT_KEY_CONTEXT_PROP_ID},
                                 DWORD{CERT_NCRYPT_KEY_HANDLE_PROP_ID}}) {
        if (::CertGetCertificateContextProperty(certificate, property, nullptr, &size)) return true;
    }
    return false;
}

// The host as an address, when it is one: the bytes subjectAltName holds for it.
bool AddressBytes(const std::string& host, std::vector<BYTE>& bytes) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        const auto* raw = reinterpret_cast<const BYTE*>(&v4);
        bytes.assign(raw, raw + sizeof v4);
        return true;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        const auto* raw = reinterpret_cast<const BYTE*>(&v6);
        bytes.assign(raw, raw + sizeof v6);
        return true;
    }
    return false;
}

char Lower(wchar_t c) { return static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c); }

// A DNS name of subjectAltName against the host, without regard to case; a
// leading "*." stands for exactly one label, and never for the last but one
// (`*.com` matches nothing).
bool DnsNameMatches(const wchar_t* pattern, const std::string& host) {
    std::string name;
    for (const wchar_t* c = pattern; *c != L'\0'; ++c) {
        if (*c > 0x7E) return false;
        name += Lower(*c);
    }
    std::string wanted;
    for (const char c : host) wanted += Lower(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    if (name.rfind("*.", 0) != 0) return !name.empty() && name == wanted;
    const std::string rest = name.substr(1);  // ".example.com"
    const std::size_t dot = wanted.find('.');
    return dot != std::string::npos && dot > 0 && rest.find('.', 1) != std::string::npos &&
           wanted.compare(dot, std::string::npos, rest) == 0;
}

// Whether the leaf's subjectAltName names the host, or holds its address.
bool NameMatches(PCCERT_CONTEXT leaf, const std::string& host) {
    const PCERT_EXTENSION extension = ::CertFindExtension(
        szOID_SUBJECT_ALT_NAME2, leaf->pCertInfo->cExtension, leaf->pCertInfo->rgExtension);
    if (!extension) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                               extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return false;
    }
    std::vector<BYTE> address;
    const bool isAddress = AddressBytes(host, address);
    bool matched = false;
    for (DWORD index = 0; index < names->cAltEntry && !matched; ++index) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[index];
        if (isAddress && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
            matched = entry.IPAddress.cbData == address.size() &&
                      std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
        } else if (!isAddress && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
            matched = DnsNameMatches(entry.pwszDNSName, host);
        }
    }
    ::LocalFree(names);
    return matched;
}

bool SameCertificate(PCCERT_CONTEXT one, PCCERT_CONTEXT other) {
    return one->cbCertEncoded == other->cbCertEncoded &&
           std::memcmp(one->pbCertEncoded, other->pbCertEncoded, one->cbCertEncoded) == 0;
}

bool SameOid(const char* one, const char* other) { return one && other && std::strcmp(one, other) == 0; }

// A signature over MD2, MD4, MD5 or SHA-1.
bool WeakSignature(PCCERT_CONTEXT certificate) {
    const char* const algorithm = certificate->pCertInfo->SignatureAlgorithm.pszObjId;
    for (const char* weak :
         {szOID_RSA_MD2RSA, szOID_RSA_MD4RSA, szOID_RSA_MD5RSA, szOID_RSA_SHA1RSA, szOID_ECDSA_SHA1,
          szOID_X957_SHA1DSA, szOID_OIWSEC_md4RSA, szOID_OIWSEC_md5RSA, szOID_OIWSEC_md4RSA2,
          szOID_OIWSEC_shaDSA, szOID_OIWSEC_shaRSA, szOID_OIWSEC_dsaSHA1, szOID_OIWSEC_sha1RSASign}) {
        if (SameOid(algorithm, weak)) return true;
    }
    return false;
}

// An RSA or DSA key under 2048 bits, or an EC key over a field under 256 bits.
// Other kinds (Ed25519) are as strong as their names.
bool WeakKey(PCCERT_CONTEXT certificate) {
    CERT_PUBLIC_KEY_INFO& key = certificate->pCertInfo->SubjectPublicKeyInfo;
    const char* const algorithm = key.Algorithm.pszObjId;
    if (SameOid(algorithm, szOID_ECC_PUBLIC_KEY)) {
        // The point: 04, X, Y uncompressed, or 02 or 03, X; X is as long as the field.
        const DWORD size = key.PublicKey.cbData;
        if (size < 2) return true;
        const DWORD field = key.PublicKey.pbData[0] == 4 ? (size - 1) / 2 : size - 1;
        return field * 8 < kLeastEcBits;
    }
    if (SameOid(algorithm, szOID_RSA_RSA) || SameOid(algorithm, szOID_RSA_SSA_PSS) ||
        SameOid(algorithm, szOID_X957_DSA)) {
        return ::CertGetPublicKeyLength(X509_ASN_ENCODING, &key) < kLeastRsaBits;
    }
    return false;
}

// A certificate whose extendedKeyUsage does not name serverAuth; one without
// the extension may serve any use.
bool NotForServers(PCCERT_CONTEXT certificate) {
    const PCERT_EXTENSION extension = ::CertFindExtension(
        szOID_ENHANCED_KEY_USAGE, certificate->pCertInfo->cExtension, certificate->pCertInfo->rgExtension);
    if (!extension) return false;
    CERT_ENHKEY_USAGE* usage = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, extension->Value.pbData,
                               extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage, &size)) {
        return true;
    }
    bool server = false;
    for (DWORD index = 0; index < usage->cUsageIdentifier; ++index)
        server = server || SameOid(usage->rgpszUsageIdentifier[index], szOID_PKIX_KP_SERVER_AUTH);
    ::LocalFree(usage);
    return !server;
}

// Whether `in`, from a record's start, holds only what TLS records begin
// with: a known type, version 3.x, a length no record exceeds. Anything else
// is no TLS, and waiting for more of it would only run out the timeout.
bool RecordsWellFormed(const std::vector<BYTE>& in) {
    for (std::size_t at = 0; at < in.size();) {
        if (in[at] < kFirstRecordType || in[at] > kLastRecordType) return false;
        if (at + 1 < in.size() && in[at + 1] != 3) return false;
        if (at + 5 > in.size()) return true;
        const std::size_t length = (std::size_t{in[at + 3]} << 8) | in[at + 4];
        if (length > kLongestRecord) return false;
        at += 5 + length;
    }
    return true;
}

// The server's handshake messages in the clear (before its change_cipher_spec:
// all of them in TLS 1.2), looked through for a CertificateRequest, which not
// every Schannel tells of when it has a certificate to answer with.
class ClearHandshake {
public:
    // Takes the whole records at the start of `records`; returns their length.
    std::size_t Take(const BYTE* records, std::size_t size) {
        std::size_t at = 0;
        while (at + 5 <= size) {
            const std::size_t length = (std::size_t{records[at + 3]} << 8) | records[at + 4];
            if (at + 5 + length > size) break;
            if (records[at] == kFirstRecordType) m_Ended = true;
            if (records[at] == kHandshakeRecord && !m_Ended)
                m_Messages.insert(m_Messages.end(), records + at + 5, records + at + 5 + length);
            at += 5 + length;
        }
        // Each message: its type, then its length in three bytes.
        for (std::size_t message = 0; message + 4 <= m_Messages.size();) {
            m_Asked = m_Asked || m_Messages[message] == kCertificateRequest;
            message += 4 + ((std::size_t{m_Messages[message + 1]} << 16) |
                            (std::size_t{m_Messages[message + 2]} << 8) | m_Messages[message + 3]);
        }
        return at;
    }
    bool CertificateAsked() const { return m_Asked; }

private:
    static constexpr BYTE kHandshakeRecord = 22;
    static constexpr BYTE kCertificateRequest = 13;
    std::vector<BYTE> m_Messages;
    bool m_Ended = false;
    bool m_Asked = false;
};

// The description of the alert `in` starts with, while alerts are in the
// clear (a record of two bytes), or -1.
int ClearAlert(const std::vector<BYTE>& in) {
    if (in.size() < 7 || in[0] != kAlertRecord || in[1] != 3 || in[3] != 0 || in[4] != 2) return -1;
    return in[6];
}

// A handshake Schannel ended: no version or cipher in common, a client
// certificate the server turned down, or anything else the server refused or
// could not say in TLS. An alert in the clear names the cause, which not every
// Schannel tells (Wine's reports every alert alike): one in the server's
// `firstReply` to the hello, or one about the certificate a client `showed`.
DWORD HandshakeError(SECURITY_STATUS status, const std::vector<BYTE>& in, bool firstReply, bool showed) {
    const int alert = ClearAlert(in);
    const auto among = [alert](std::initializer_list<int> alerts) {
        return std::find(alerts.begin(), alerts.end(), alert) != alerts.end();
    };
    // handshake_failure, protocol_version, insufficient_security
    if (firstReply && among({40, 70, 71})) return static_cast<DWORD>(SEC_E_ALGORITHM_MISMATCH);
    // bad, unsupported, revoked, expired or unknown certificate, unknown_ca, access_denied
    if (showed && among({42, 43, 44, 45, 46, 48, 49})) return static_cast<DWORD>(SEC_E_CERT_UNKNOWN);
    switch (static_cast<DWORD>(status)) {
        case static_cast<DWORD>(SEC_E_ALGORITHM_MISMATCH):
        case static_cast<DWORD>(SEC_E_UNSUPPORTED_FUNCTION):
            return static_cast<DWORD>(SEC_E_ALGORITHM_MISMATCH);
        case static_cast<DWORD>(SEC_E_INSUFFICIENT_MEMORY): return ERROR_NOT_ENOUGH_MEMORY;
        default: return static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
    }
}

DWORD MillisecondsUntil(Clock::time_point until) {
    const Clock::time_point now = Clock::now();
    if (until <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<DWORD>(std::min<decltype(ms)>(ms, 0x7FFFFFFF));
}

// Whether the socket is ready to read (or to write) before `until`.
bool Ready(SOCKET socket, bool forWrite, Clock::time_point until) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    const DWORD ms = MillisecondsUntil(until);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    return ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &wait) > 0;
}

// All of `size` bytes sent before `deadline`, waiting while the socket is full.
bool SendAll(SOCKET socket, const BYTE* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const int sent = ::send(socket, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK && Ready(socket, true, deadline)) continue;
        return false;
    }
    return true;
}

}  // namespace

struct SchannelStream::Context {
    Context() {
        SecInvalidateHandle(&m_Credentials);
        SecInvalidateHandle(&m_Security);
    }
    ~Context() {
        if (m_HaveSecurity) Sspi()->DeleteSecurityContext(&m_Security);
        if (m_HaveCredentials) Sspi()->FreeCredentialsHandle(&m_Credentials);
        if (m_Client) ::CertFreeCertificateContext(m_Client);
        if (m_ClientStore) ::CertCloseStore(m_ClientStore, 0);
        if (m_Trust) ::CertCloseStore(m_Trust, 0);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::string m_Host;
    HCERTSTORE m_Trust = nullptr;        // the `ca` certificates; none: the system's roots
    HCERTSTORE m_ClientStore = nullptr;  // what the PKCS#12 file held
    PCCERT_CONTEXT m_Client = nullptr;   // its certificate with a private key
    CredHandle m_Credentials{};
    CtxtHandle m_Security{};
    bool m_HaveCredentials = false;
    bool m_HaveSecurity = false;
    SecPkgContext_StreamSizes m_Sizes{};
};

namespace {

// The PKCS#12 file's certificate that has its private key, in `context`.
// There is no passphrase option: a file under one is refused.
DWORD LoadClientCertificate(const std::string& path, SchannelStream::Context& context) {
    FileBytes file;
    if (const DWORD error = ReadWholeFile(path, file); error != ERROR_SUCCESS) return error;
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(file.Bytes().size()), file.Bytes().data()};
    if (!::PFXIsPFXBlob(&blob)) return ERROR_INVALID_DATA;
    // The key lives in memory only, exportable within it since some Schannels
    // hand it to their TLS library.
    const DWORD flags = CRYPT_EXPORTABLE | PKCS12_NO_PERSIST_KEY;
    HCERTSTORE store = ::PFXImportCertStore(&blob, L"", flags);
    if (!store) store = ::PFXImportCertStore(&blob, nullptr, flags);
    if (!store)
        return ::GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA;
    context.m_ClientStore = store;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        if (HasPrivateKey(certificate)) {
            context.m_Client = ::CertDuplicateCertificateContext(certificate);
            ::CertFreeCertificateContext(certificate);
            return ERROR_SUCCESS;
        }
    }
    return static_cast<DWORD>(SEC_E_NO_CREDENTIALS);
}

// The anchor: the first certificate of the chain that is among the `ca`
// ones, or without `ca` its root when the system trusts it. Every
// certificate up to there valid now and for servers, with a good signature
// and a key of the least size; those below it signed with neither MD5 nor SHA-1.
DWORD CheckChain(const SchannelStream::Context& context, const CERT_SIMPLE_CHAIN& simple, DWORD chainStatus) {
    const HCERTSTORE trust = context.m_Trust;
    DWORD anchor = simple.cElement;
    if (trust) {
        for (DWORD index = 0; index < simple.cElement && anchor == simple.cElement; ++index) {
            PCCERT_CONTEXT trusted = nullptr;
            while ((trusted = ::CertEnumCertificatesInStore(trust, trusted)) != nullptr) {
                if (SameCertificate(simple.rgpElement[index]->pCertContext, trusted)) {
                    anchor = index;
                    ::CertFreeCertificateContext(trusted);
                    break;
                }
            }
        }
    } else if ((chainStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0) {
        anchor = simple.cElement - 1;
    }
    if (anchor == simple.cElement) return static_cast<DWORD>(SEC_E_UNTRUSTED_ROOT);
    for (DWORD index = 0; index <= anchor; ++index) {
        const PCCERT_CONTEXT certificate = simple.rgpElement[index]->pCertContext;
        // The anchor is trusted for what it is, not for its own signature
        // (nor does OpenSSL judge a trust anchor's).
        const DWORD ignored = kIgnoredChainErrors | (index == anchor ? CERT_TRUST_IS_NOT_SIGNATURE_VALID : 0);
        const DWORD status = simple.rgpElement[index]->TrustStatus.dwErrorStatus & ~ignored;
        if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) return static_cast<DWORD>(SEC_E_CERT_EXPIRED);
        // The leaf is for servers even as its own anchor.
        if ((status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0 ||
            ((index < anchor || index == 0) && NotForServers(certificate))) {
            return static_cast<DWORD>(SEC_E_CERT_WRONG_USAGE);
        }
        if (status != 0 || WeakKey(certificate) || (index < anchor && WeakSignature(certificate)))
            return static_cast<DWORD>(SEC_E_UNTRUSTED_ROOT);
    }
    return ERROR_SUCCESS;
}

// The chain from the server's certificate must end at the port's `ca` (at
// any place in it: a self-signed server is its own `ca`, an intermediate is
// enough), or without one at a root the system trusts; then the policy
// (CheckChain), and the leaf must name the host or hold its address.
DWORD VerifyServer(const SchannelStream::Context& context, PCCERT_CONTEXT leaf) {
    HCERTSTORE extra = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (extra && leaf->hCertStore) ::CertAddStoreToCollection(extra, leaf->hCertStore, 0, 0);
    if (extra && context.m_Trust) ::CertAddStoreToCollection(extra, context.m_Trust, 0, 0);
    // The chain engine is asked for serverAuth; not every one heeds it, so
    // CheckChain looks at the extendedKeyUsage too.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    DWORD error = ERROR_SUCCESS;
    if (!extra ||
        !::CertGetCertificateChain(nullptr, leaf, nullptr, extra, &parameters, 0, nullptr, &chain) ||
        chain->cChain == 0) {
        error = static_cast<DWORD>(SEC_E_UNTRUSTED_ROOT);
    }
    if (error == ERROR_SUCCESS)
        error = CheckChain(context, *chain->rgpChain[0], chain->TrustStatus.dwErrorStatus);
    if (error == ERROR_SUCCESS && !NameMatches(leaf, context.m_Host))
        error = static_cast<DWORD>(SEC_E_WRONG_PRINCIPAL);
    if (chain) ::CertFreeCertificateChain(chain);
    if (extra) ::CertCloseStore(extra, 0);
    return error;
}

}  // namespace

std::unique_ptr<SchannelStream> SchannelStream::Prepare(const remote::RemoteUrl& url, DWORD& error) {
    if (!Sspi()) {
        error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    std::unique_ptr<Context> context(new (std::nothrow) Context());
    if (!context) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    context->m_Host = url.m_Host;
    error = ERROR_SUCCESS;
    if (!url.m_Ca.empty()) {
        FileBytes pem;
        error = ReadWholeFile(url.m_Ca, pem);
        if (error == ERROR_SUCCESS) {
            context->m_Trust = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
            error = context->m_Trust ? AddPemCertificates(pem, context->m_Trust) : ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // One PKCS#12 file holds both: `cert` and `key` name it twice.
    if (error == ERROR_SUCCESS && !url.m_Cert.empty()) {
        error = url.m_Key == url.m_Cert ? LoadClientCertificate(url.m_Cert, *context) : ERROR_INVALID_NAME;
    }
    if (error != ERROR_SUCCESS) return nullptr;
    std::unique_ptr<SchannelStream> stream(new (std::nothrow) SchannelStream(std::move(context)));
    if (!stream) error = ERROR_NOT_ENOUGH_MEMORY;
    if (stream) error = stream->Credentials();
    if (error != ERROR_SUCCESS) return nullptr;
    return stream;
}

SchannelStream::SchannelStream(std::unique_ptr<Context> context) : m_Context(std::move(context)) {}

SchannelStream::~SchannelStream() {
    EndSession();
    if (m_Socket != INVALID_SOCKET) ::closesocket(m_Socket);
    ::SecureZeroMemory(m_Plain.data(), m_Plain.size());
}

void SchannelStream::EndSession() {
    // The server learns the session ended on purpose, when the socket takes it now.
    if (m_Context->m_HaveSecurity && m_Failure == ERROR_SUCCESS && !m_Ended && m_OutSent == m_Out.size() &&
        m_Socket != INVALID_SOCKET) {
        m_Ended = true;
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
        if (Sspi()->ApplyControlToken(&m_Context->m_Security, &controlDesc) == SEC_E_OK) {
            SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
            DWORD flags = 0;
            Sspi()->InitializeSecurityContextW(&m_Context->m_Credentials, &m_Context->m_Security, nullptr,
                                               kContextFlags, 0, 0, nullptr, 0, nullptr, &outDesc, &flags,
                                               nullptr);
            if (out.pvBuffer) {
                ::send(m_Socket, static_cast<const char*>(out.pvBuffer), static_cast<int>(out.cbBuffer), 0);
                Sspi()->FreeContextBuffer(out.pvBuffer);
            }
        }
    }
}

// TLS 1.2 at least, 1.3 where the system offers it: the newer form of the
// credentials first, the older one (which cannot ask for 1.3) where the
// system does not take it. Schannel leaves the server's verification to us.
DWORD SchannelStream::Credentials() {
    Context& context = *m_Context;
    const DWORD flags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_NO_SERVERNAME_CHECK;
    PCCERT_CONTEXT client[1] = {context.m_Client};
    TimeStamp expiry{};
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = SP_PROT_PCT1_CLIENT | SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT |
                                        SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cCreds = context.m_Client ? 1 : 0;
    modern.paCred = context.m_Client ? client : nullptr;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status = Sspi()->AcquireCredentialsHandleW(
        nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
        &context.m_Credentials, &expiry);
    if (status != SEC_E_OK) {
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.dwFlags = flags;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        older.cCreds = modern.cCreds;
        older.paCred = modern.paCred;
        status = Sspi()->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                   SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                                   &context.m_Credentials, &expiry);
    }
    if (status != SEC_E_OK) {
        // A client certificate whose key Schannel cannot use.
        if (context.m_Client) return static_cast<DWORD>(SEC_E_NO_CREDENTIALS);
        return status == SEC_E_INSUFFICIENT_MEMORY ? ERROR_NOT_ENOUGH_MEMORY
                                                   : static_cast<DWORD>(SEC_E_ALGORITHM_MISMATCH);
    }
    context.m_HaveCredentials = true;
    return ERROR_SUCCESS;
}

DWORD SchannelStream::Handshake(Clock::duration roundTrip, Clock::time_point deadline) {
    if (Ready(m_Socket, false, std::min(deadline, Clock::now() + roundTrip + kServerFirstMargin)))
        return static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
    DWORD error = Negotiate(deadline);
    if (error == ERROR_SUCCESS &&
        Sspi()->QueryContextAttributesW(&m_Context->m_Security, SECPKG_ATTR_STREAM_SIZES,
                                        &m_Context->m_Sizes) != SEC_E_OK) {
        error = static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
    }
    if (error != ERROR_SUCCESS) m_Failure = error;
    return error;
}

DWORD SchannelStream::Negotiate(Clock::time_point deadline) {
    Context& context = *m_Context;
    // SNI goes for names only; the name check is ours (VerifyServer).
    std::vector<BYTE> address;
    const std::wstring target = AddressBytes(context.m_Host, address) ? std::wstring() : Wide(context.m_Host);
    wchar_t* name = target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str());
    bool first = true;
    bool needInput = false;
    bool answered = false;  // the server's first reply was taken
    bool verified = false;
    ClearHandshake clear;
    std::size_t scanned = 0;  // of m_In, what `clear` took
    m_In.clear();
    for (;;) {
        if (needInput) {
            if (m_In.size() >= kLongestSend) return static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
            const std::size_t before = m_In.size();
            m_In.resize(before + kLargestRecord + 1024);
            int got = ::recv(m_Socket, reinterpret_cast<char*>(m_In.data() + before),
                             static_cast<int>(m_In.size() - before), 0);
            const int reason = got < 0 ? ::WSAGetLastError() : 0;
            m_In.resize(before + static_cast<std::size_t>(std::max(got, 0)));
            if (got < 0 && reason == WSAEWOULDBLOCK) {
                if (Clock::now() >= deadline) return ERROR_SEM_TIMEOUT;
                Ready(m_Socket, false, deadline);
                continue;
            }
            // A server that hangs up in the handshake refused it: once it had
            // asked for the client's certificate and got it, that certificate.
            if (got <= 0)
                return static_cast<DWORD>(m_CertificateAsked && context.m_Client ? SEC_E_CERT_UNKNOWN
                                                                                 : SEC_E_ILLEGAL_MESSAGE);
            if (!RecordsWellFormed(m_In)) return static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
            scanned += clear.Take(m_In.data() + scanned, m_In.size() - scanned);
            m_CertificateAsked = m_CertificateAsked || clear.CertificateAsked();
        }
        SecBuffer in[2] = {{static_cast<ULONG>(m_In.size()), SECBUFFER_TOKEN, m_In.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        DWORD flags = 0;
        TimeStamp expiry{};
        const bool replying = !first;
        const SECURITY_STATUS status = Sspi()->InitializeSecurityContextW(
            &context.m_Credentials, first ? nullptr : &context.m_Security, name, kContextFlags, 0, 0,
            first ? nullptr : &inDesc, 0, first ? &context.m_Security : nullptr, &outDesc, &flags, &expiry);
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) context.m_HaveSecurity = true;
        first = false;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        const bool goesOn =
            status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS;
        // What Schannel answers the server's certificate with (the client's
        // certificate and its signature, the end of the handshake) waits until
        // that certificate is verified, and a refused server never gets it.
        DWORD error = goesOn
                          ? ERROR_SUCCESS
                          : HandshakeError(status, m_In, !answered, m_CertificateAsked && context.m_Client);
        if (error == ERROR_SUCCESS && replying)
            error = Judge(status == SEC_E_OK, out.pvBuffer && out.cbBuffer > 0, verified);
        const bool sent = error == ERROR_SUCCESS &&
                          (!out.pvBuffer || out.cbBuffer == 0 ||
                           SendAll(m_Socket, static_cast<BYTE*>(out.pvBuffer), out.cbBuffer, deadline));
        if (out.pvBuffer) Sspi()->FreeContextBuffer(out.pvBuffer);
        if (error != ERROR_SUCCESS) return error;
        if (!sent)
            return Clock::now() >= deadline ? ERROR_SEM_TIMEOUT : static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
        answered = answered || replying;
        // What the call did not take is the start of the next message.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= m_In.size()) {
            const std::size_t taken = m_In.size() - in[1].cbBuffer;
            m_In.erase(m_In.begin(), m_In.begin() + static_cast<std::ptrdiff_t>(taken));
            scanned -= std::min(scanned, taken);
        } else if (status != SEC_I_INCOMPLETE_CREDENTIALS) {
            m_In.clear();
            scanned = 0;
        }
        if (status == SEC_E_OK) return ERROR_SUCCESS;
        // The server asked for a certificate and none was given: go on without one.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) m_CertificateAsked = true;
        needInput = status != SEC_I_INCOMPLETE_CREDENTIALS && m_In.empty();
        if (Clock::now() >= deadline) return ERROR_SEM_TIMEOUT;
    }
}

// TLS 1.2 at least: not every Schannel keeps to the protocols the credentials
// disabled (Wine's does not), so the protocol is looked at as soon as it is
// known, and once more when the handshake is `done`. Then the server, as soon
// as Schannel has its certificate, once; `answering`: Schannel has an answer
// to send.
DWORD SchannelStream::Judge(bool done, bool answering, bool& verified) {
    constexpr DWORD kOld =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    constexpr DWORD kCurrent = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    SecPkgContext_ConnectionInfo connection{};
    const bool known = Sspi()->QueryContextAttributesW(&m_Context->m_Security, SECPKG_ATTR_CONNECTION_INFO,
                                                       &connection) == SEC_E_OK;
    if ((known && (connection.dwProtocol & kOld) != 0) ||
        (done && (!known || (connection.dwProtocol & kCurrent) == 0)))
        return static_cast<DWORD>(SEC_E_ALGORITHM_MISMATCH);
    if (verified) return ERROR_SUCCESS;
    PCCERT_CONTEXT leaf = nullptr;
    if (Sspi()->QueryContextAttributesW(&m_Context->m_Security, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) !=
            SEC_E_OK ||
        !leaf) {
        // An answer to a certificate request while the server's certificate is
        // not to be had would show the client's to a server not verified.
        const bool unsafe = answering && m_CertificateAsked && m_Context->m_Client;
        return done || unsafe ? static_cast<DWORD>(SEC_E_UNTRUSTED_ROOT) : ERROR_SUCCESS;
    }
    const DWORD error = VerifyServer(*m_Context, leaf);
    ::CertFreeCertificateContext(leaf);
    verified = error == ERROR_SUCCESS;
    return error;
}

DWORD SchannelStream::Failure() const { return m_Failure; }

bool SchannelStream::Flush(int& error) {
    while (m_OutSent < m_Out.size()) {
        const int sent =
            ::send(m_Socket, reinterpret_cast<const char*>(m_Out.data() + m_OutSent),
                   static_cast<int>(std::min<std::size_t>(m_Out.size() - m_OutSent, 0x7FFFFFFF)), 0);
        if (sent > 0) {
            m_OutSent += static_cast<std::size_t>(sent);
            continue;
        }
        error = sent < 0 ? ::WSAGetLastError() : WSAECONNRESET;
        return false;
    }
    return true;
}

RemoteStream::Status SchannelStream::Send(const std::uint8_t* data, std::size_t size, std::size_t& sent,
                                          int& error) {
    sent = 0;
    // Records made earlier go first: a record once made cannot be taken back.
    if (!Flush(error)) return error == WSAEWOULDBLOCK ? Status::WouldBlock : Status::Failed;
    const SecPkgContext_StreamSizes& sizes = m_Context->m_Sizes;
    const std::size_t largest = std::min<std::size_t>(sizes.cbMaximumMessage, kLargestRecord);
    const std::size_t take = std::min(size, kLongestSend);
    if (take == 0) return Status::Moved;
    m_Out.clear();
    m_OutSent = 0;
    for (std::size_t done = 0; done < take;) {
        const std::size_t part = std::min(largest, take - done);
        const std::size_t at = m_Out.size();
        m_Out.resize(at + sizes.cbHeader + part + sizes.cbTrailer);
        std::memcpy(m_Out.data() + at + sizes.cbHeader, data + done, part);
        SecBuffer buffers[4] = {
            {sizes.cbHeader, SECBUFFER_STREAM_HEADER, m_Out.data() + at},
            {static_cast<ULONG>(part), SECBUFFER_DATA, m_Out.data() + at + sizes.cbHeader},
            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, m_Out.data() + at + sizes.cbHeader + part},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        if (Sspi()->EncryptMessage(&m_Context->m_Security, 0, &description, 0) != SEC_E_OK) {
            m_Out.clear();
            m_Failure = static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
            error = WSAECONNABORTED;
            return Status::Failed;
        }
        // The trailer may be shorter than its room.
        m_Out.resize(at + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        done += part;
    }
    sent = take;
    // What the socket does not take now goes at the next call.
    if (Flush(error) || error == WSAEWOULDBLOCK) return Status::Moved;
    return Status::Failed;
}

bool SchannelStream::Decrypt(Status& end, int& error) {
    while (!m_In.empty() && m_PlainTaken == m_Plain.size()) {
        SecBuffer buffers[4] = {{static_cast<ULONG>(m_In.size()), SECBUFFER_DATA, m_In.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        const BYTE recordType = m_In[0];
        const SECURITY_STATUS status =
            Sspi()->DecryptMessage(&m_Context->m_Security, &description, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
        if (status == SEC_I_CONTEXT_EXPIRED) {
            // The server's close_notify: the session ended, as a hang-up does.
            m_Ended = true;
            end = Status::Closed;
            return false;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            m_Failure = static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
            error = WSAECONNABORTED;
            end = Status::Failed;
            return false;
        }
        m_Plain.clear();
        m_PlainTaken = 0;
        std::size_t extra = 0;
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
                const auto* bytes = static_cast<const std::uint8_t*>(buffer.pvBuffer);
                m_Plain.assign(bytes, bytes + buffer.cbBuffer);
                m_ReceivedAny = true;
            }
            if (buffer.BufferType == SECBUFFER_EXTRA)
                extra = std::min<std::size_t>(buffer.cbBuffer, m_In.size());
        }
        m_In.erase(m_In.begin(), m_In.end() - static_cast<std::ptrdiff_t>(extra));
        // Wine's Schannel gives the close_notify back as success with nothing
        // in it: an alert record that decrypts to no data is the same end.
        if (status == SEC_E_OK && recordType == kAlertRecord && m_Plain.empty()) {
            m_Ended = true;
            end = Status::Closed;
            return false;
        }
        if (status == SEC_I_RENEGOTIATE) {
            // TLS 1.3's messages after the handshake (a session ticket, a key
            // update) go back into the handshake's call; what it answers is sent.
            SecBuffer in[2] = {{static_cast<ULONG>(m_In.size()), SECBUFFER_TOKEN, m_In.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
            DWORD flags = 0;
            const SECURITY_STATUS again = Sspi()->InitializeSecurityContextW(
                &m_Context->m_Credentials, &m_Context->m_Security, nullptr, kContextFlags, 0, 0, &inDesc, 0,
                nullptr, &outDesc, &flags, nullptr);
            if (out.pvBuffer) {
                const auto* bytes = static_cast<const std::uint8_t*>(out.pvBuffer);
                m_Out.insert(m_Out.end(), bytes, bytes + out.cbBuffer);
                Sspi()->FreeContextBuffer(out.pvBuffer);
            }
            if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED) {
                m_Failure = static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
                error = WSAECONNABORTED;
                end = Status::Failed;
                return false;
            }
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= m_In.size()) {
                m_In.erase(m_In.begin(), m_In.end() - static_cast<std::ptrdiff_t>(in[1].cbBuffer));
            } else {
                m_In.clear();
            }
        }
    }
    return true;
}

RemoteStream::Status SchannelStream::Receive(std::uint8_t* data, std::size_t size, std::size_t& got,
                                             int& error) {
    got = 0;
    for (;;) {
        if (m_PlainTaken < m_Plain.size()) {
            got = std::min(size, m_Plain.size() - m_PlainTaken);
            std::memcpy(data, m_Plain.data() + m_PlainTaken, got);
            m_PlainTaken += got;
            return Status::Moved;
        }
        if (m_Ended) return Status::Closed;
        Status end = Status::Closed;
        if (!Decrypt(end, error)) return end;
        if (m_PlainTaken < m_Plain.size()) continue;
        // A whole record is at most this much; more that is still incomplete is no TLS.
        const std::size_t room = kLargestRecord + 2048;
        if (m_In.size() >= room) {
            m_Failure = static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE);
            error = WSAECONNABORTED;
            return Status::Failed;
        }
        const std::size_t before = m_In.size();
        m_In.resize(room);
        const int received = ::recv(m_Socket, reinterpret_cast<char*>(m_In.data() + before),
                                    static_cast<int>(room - before), 0);
        const int reason = received < 0 ? ::WSAGetLastError() : 0;
        m_In.resize(before + static_cast<std::size_t>(std::max(received, 0)));
        if (received == 0) {
            // A server that closes before a byte of the session, without TLS's
            // close_notify, refused the session its handshake began (ser2net
            // does so for a client certificate it does not take, or none).
            // Having asked for a certificate and got one, it turned that one down.
            if (!m_ReceivedAny)
                m_Failure = static_cast<DWORD>(
                    m_CertificateAsked && m_Context->m_Client ? SEC_E_CERT_UNKNOWN : SEC_E_ILLEGAL_MESSAGE);
            return Status::Closed;
        }
        if (received < 0) {
            if (reason == WSAEWOULDBLOCK) return Status::WouldBlock;
            error = reason;
            return Status::Failed;
        }
    }
}

}  // namespace platform::win
