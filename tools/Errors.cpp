// What may live here: the tool's table of platform errors and the messages
// built from it and from the transport's results.
#include "Errors.h"

#include "Progress.h"
#include "SCF.h"

using platform::DWORD;

namespace {

constexpr const char* kStalled =
    "the device took no byte within the write wait (stalled, or held by flow control)";
// IsDeviceLost recognises a loss by this pointer, not by the text. An entry that means a lost
// device has to use this constant; a literal with the same words might not compare equal.
constexpr const char* kLost = "device lost";

struct ErrorEntry {
    DWORD m_Code;
    // Never null, unlike the two columns below: the messages append it without a test.
    const char* m_Name;
    const char* m_WhenOpening;  // null: the port could not be opened or set up
    const char* m_WhenSending;  // null: the error's name is the cause
};

// Codes are Windows' own, so that the table needs no system header: the POSIX
// layer reports the same codes. A device that is unplugged or hung up shows
// as any of the "lost" codes, depending on the driver.
constexpr ErrorEntry kErrors[] = {
    {1, "ERROR_INVALID_FUNCTION", "not a serial device", nullptr},
    {2, "ERROR_FILE_NOT_FOUND", "no such port", kLost},
    {3, "ERROR_PATH_NOT_FOUND", "no such port", kLost},
    {4, "ERROR_TOO_MANY_OPEN_FILES", "too many files are open", nullptr},
    {5, "ERROR_ACCESS_DENIED", "the port is held by another program, or access to it is denied", kLost},
    {6, "ERROR_INVALID_HANDLE", nullptr, kLost},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory", nullptr},
    {13, "ERROR_INVALID_DATA",
     "a ca, cert or key file is malformed, or the key is encrypted (there is no passphrase option: "
     "give a key without one)",
     nullptr},
    {21, "ERROR_NOT_READY", nullptr, kLost},
    {22, "ERROR_BAD_COMMAND", nullptr, kLost},
    {31, "ERROR_GEN_FAILURE", nullptr, kLost},
    {32, "ERROR_SHARING_VIOLATION", "the port is in use (held elsewhere, or this program's own terminal)",
     nullptr},
    {50, "ERROR_NOT_SUPPORTED", "not a serial device", nullptr},
    {53, "ERROR_BAD_NETPATH", "the server's host name is not known", nullptr},
    {87, "ERROR_INVALID_PARAMETER", nullptr, nullptr},
    {109, "ERROR_BROKEN_PIPE", "the device went away while it was being set up", kLost},
    {121, "ERROR_SEM_TIMEOUT", "the server did not answer in time", nullptr},
    {123, "ERROR_INVALID_NAME",
     "malformed port (rfc2217://HOST:PORT[?timeout=SECONDS], "
     "rfc2217+tls://HOST:PORT[?ca=FILE][&cert=FILE&key=FILE][&timeout=SECONDS])",
     nullptr},
    {206, "ERROR_FILENAME_EXCED_RANGE", "the port name is too long", nullptr},
    {995, "ERROR_OPERATION_ABORTED", nullptr, kStalled},
    {1167, "ERROR_DEVICE_NOT_CONNECTED", "no such port", kLost},
    {1225, "ERROR_CONNECTION_REFUSED", "the server refused the connection", nullptr},
    {1460, "ERROR_TIMEOUT", nullptr, kStalled},
    {1617, "ERROR_DEVICE_REMOVED", "no such port", kLost},
    {0x8009030E, "SEC_E_NO_CREDENTIALS",
     "the client key is readable by other users, or does not match its certificate", nullptr},
    {0x80090322, "SEC_E_WRONG_PRINCIPAL", "the server's certificate is not for this host name or address",
     nullptr},
    // Without a ca the anchors are the system's: Connection.cpp says so instead.
    {0x80090325, "SEC_E_UNTRUSTED_ROOT",
     "the server's certificate is not trusted: not from the ca given, or weaker than the policy (an "
     "MD5 or SHA-1 signature, an RSA key under 2048 bits, an EC key under 256)",
     nullptr},
    {0x80090326, "SEC_E_ILLEGAL_MESSAGE",
     "the server broke off the TLS handshake or speaks no TLS (a server that demands a client "
     "certificate does so when none is given: cert=FILE&key=FILE)",
     nullptr},
    {0x80090327, "SEC_E_CERT_UNKNOWN",
     "the server did not accept the client certificate (not from a CA it trusts, or not allowed there)",
     nullptr},
    {0x80090328, "SEC_E_CERT_EXPIRED", "the server's certificate has expired or is not yet valid", nullptr},
    {0x80090331, "SEC_E_ALGORITHM_MISMATCH", "the server offers no TLS version or cipher in common", nullptr},
    {0x80090349, "SEC_E_CERT_WRONG_USAGE",
     "the server's certificate is not for a TLS server (its extendedKeyUsage lacks serverAuth)", nullptr},
    {0x80092003, "CRYPT_E_FILE_ERROR", "a ca, cert or key file is missing or unreadable", nullptr},
};

// A linear search in which the first entry with the code wins, so a second entry for the same code
// would have no effect. The pointer leads into a constant table and stays valid for the whole run.
// Null means that the tool does not know the code, and each caller has its own fallback for that.
const ErrorEntry* Find(DWORD code) {
    for (const ErrorEntry& entry : kErrors) {
        if (entry.m_Code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string DescribeResult(int result) { return std::to_string(result) + " " + GetResultName(result); }

std::string DescribePlatformError(DWORD error) {
    const ErrorEntry* entry = Find(error);
    // The number comes first and is there for every code, so an error missing from the table can
    // still be looked up.
    return "platform error " + std::to_string(error) +
           (entry != nullptr ? std::string(" ") + entry->m_Name : "");
}

const char* OpenFailureCause(DWORD error) {
    const ErrorEntry* entry = Find(error);
    // An unknown code and an entry without opening words share one general sentence. Code 6 gets
    // it although it has words for sending. The result points to constant text, so callers may
    // keep it and need not free it.
    return entry != nullptr && entry->m_WhenOpening != nullptr ? entry->m_WhenOpening
                                                               : "the port could not be opened or set up";
}

std::string SendFailureCause(DWORD error) {
    const ErrorEntry* entry = Find(error);
    // Three steps, from the most to the least telling: 1460 gives the stalled sentence, 121 has no
    // sending words and gives "ERROR_SEM_TIMEOUT", and a code outside the table, say 9999, gives
    // "platform error 9999".
    if (entry != nullptr && entry->m_WhenSending != nullptr) return entry->m_WhenSending;
    return entry != nullptr ? entry->m_Name : "platform error " + std::to_string(error);
}

bool IsDeviceLost(DWORD error) {
    const ErrorEntry* entry = Find(error);
    // Compares addresses, as explained at kLost. A stall (995 or 1460) has sending words too but
    // is no loss, and an unknown code counts as not lost.
    return entry != nullptr && entry->m_WhenSending == kLost;
}

std::string DescribeSendFailure(int result, DWORD lastError) {
    // Here the result alone says that the device is gone. `lastError` is neither looked up nor
    // quoted, so its value does not matter for this result.
    if (result == SCF_ERR_NOTCONNECTED)
        return std::string(kLost) + " (SendPacket: " + DescribeResult(result) + ")";
    // Where the table has no sending words, the error's name or number appears twice: once as the
    // cause and once in the brackets.
    return SendFailureCause(lastError) + " (SendPacket: " + DescribeResult(result) + ", " +
           DescribePlatformError(lastError) + ")";
}

std::string DescribeInDoubt(unsigned long long failedChunk, bool remote) {
    // The ending depends on `remote` because a device server taking bytes over does not show that
    // they left its serial port.
    return "of the next " + CountOf(failedChunk, "byte", "bytes") + ", any number may or may not " +
           (remote ? "have been handed over" : "have left");
}

std::string DescribeSendOutcome(unsigned long long confirmed, unsigned long long failedChunk, bool remote) {
    // The two counts do not overlap: `confirmed` covers the sends before the failed one, and
    // `failedChunk` is the size of the failed one alone, whose fate is open.
    return CountOf(confirmed, "byte", "bytes") +
           (remote ? " handed to the device server; " : " confirmed sent; ") +
           DescribeInDoubt(failedChunk, remote);
}

std::string DescribeResume(unsigned long long first, unsigned long long window, bool remote) {
    // Neither number is used for a remote port. Even the bytes counted as handed over may still
    // have been in the server's buffers, so no offset worked out on this side could be relied on.
    if (remote) {
        return "a device server's own buffers are out of sight: resume from the far end's own count "
               "(--skip COUNT)";
    }
    const std::string bytes = CountOf(window, "byte", "bytes");
    // The two offsets are the ends of the uncertain window. With first 1000 and window 512, --skip
    // 1000 repeats up to 512 bytes that may have left, while --skip 1512 leaves out up to 512 that
    // may not have. Any offset between them risks some of both.
    return "--skip " + std::to_string(first) + " may send up to " + bytes + " twice, --skip " +
           std::to_string(first + window) + " may leave up to " + bytes + " out";
}
