// The serial transport: connection set-up, sending and reading over the
// platform's Win32 serial operations. The same source serves every platform.
#include "SerialSCF.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <exception>
#include <thread>

#include "PlatformConstants.h"
#include "SerialDevice.h"

// Calls stay qualified, since kernel32 declares the same names.
using platform::BYTE;
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DCB;
using platform::DWORD;
using platform::HANDLE;
using platform::OVERLAPPED;

namespace {

constexpr DWORD kQueueSize = 4096;
constexpr DWORD kReadIntervalTimeout = 1000;
constexpr DWORD kReadTotalTimeoutConstant = 1000;
constexpr DWORD kWriteTotalTimeoutConstant = 5000;
constexpr DWORD kPendingWriteWait = 1000;
constexpr int kFailedAttemptsThatEndASend = 3;
constexpr int kIncompleteCollections = 5000;      // 1 ms apart
constexpr unsigned long kLargestCount = INT_MAX;  // a count must fit the int result
constexpr const char kChannelPrefix[] = "com\\s";

// The line-control keys' values. The words are the README's, in any case.
constexpr std::int8_t kNotGiven = -1;
constexpr const char* kFlowWords[] = {"none", "rtscts", "dsrdtr", "xonxoff"};  // in this order:
constexpr std::int8_t kFlowRtsCts = 1;
constexpr std::int8_t kFlowDsrDtr = 2;
constexpr std::int8_t kFlowXonXoff = 3;
constexpr const char* kLineWords[] = {"off", "on"};
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

std::string LowerCase(const char* text);

// The index of the key's value among `words`, kNotGiven without the key, or
// false for a value that is none of them.
template <std::size_t N>
bool ReadWord(ResDataObject& settings, const char* key, const char* const (&words)[N], std::int8_t& index) {
    index = kNotGiven;
    if (!settings.HasKey(key)) return true;
    const std::string value = LowerCase(settings[key]);
    for (std::size_t i = 0; i < N; ++i) {
        if (value == words[i]) index = static_cast<std::int8_t>(i);
    }
    return index != kNotGiven;
}

std::string LowerCase(const char* text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// Timeouts cross the interface as unsigned long, which is wider than the
// device's 32-bit fields on some hosts.
std::uint32_t ToDword(unsigned long value) {
    return value > MAXDWORD ? MAXDWORD : static_cast<std::uint32_t>(value);
}

}  // namespace

SerialSCF::SerialSCF()
    : m_hCom(nullptr),
      m_pPortName(new std::string()),
      m_BaudRate(0),
      m_ByteSize(0),
      m_Parity(0),
      m_StopBits(0),
      m_ReadTimeout(1000),
      m_WriteTimeout(1000),
      m_FlowControl(kNotGiven),
      m_Dtr(kNotGiven),
      m_Rts(kNotGiven) {}

SerialSCF::~SerialSCF() {
    // The base's receive thread calls ReadData; it must end while this part
    // still stands.
    StopThread();
    ReleaseHeldDevice();
    delete m_pPortName;
}

bool SerialSCF::isConnected() { return m_hCom != nullptr; }

const char* SerialSCF::GetConnectionType() {
    static const std::string type("COM");
    return type.c_str();
}

void SerialSCF::Disconnect() {
    SCF::Disconnect();
    CloseDevice();
}

// As Disconnect, but only when a device is held: the base is not disconnected
// on behalf of a transport that holds nothing.
void SerialSCF::ReleaseHeldDevice() {
    if (m_hCom == nullptr) return;
    SCF::Disconnect();
    CloseDevice();
}

void SerialSCF::CloseDevice() {
    if (m_hCom == nullptr) return;
    platform::CloseHandle(m_hCom);
    m_hCom = nullptr;
    m_DtrSet = -1;
    m_RtsSet = -1;
}

int SerialSCF::Connect(ResDataObject& config, PacketCheckFunc check, _SCF_Transfertype type,
                       unsigned long value) {
    InitSCF(nullptr);
    try {
        return ConnectConfigured(config, check, type, value);
    } catch (const ResDataObjectExption&) {
        return SCF_ERR_PARAM;
    } catch (...) {
        return SCF_ERR_EXCEPTION;
    }
}

int SerialSCF::ConnectConfigured(ResDataObject& config, PacketCheckFunc check, _SCF_Transfertype type,
                                 unsigned long value) {
    ResDataObject settings;
    settings = config;
    settings.MakeKeyLower();
    if (LowerCase(settings["type"]) != LowerCase(GetConnectionType())) return SCF_ERR_PARAM;
    *m_pPortName = static_cast<const char*>(settings["port"]);
    m_BaudRate = ToDword(settings["baudrate"]);
    m_ByteSize = ToDword(settings["bytesize"]);
    m_Parity = ToDword(settings["parity"]);
    m_StopBits = ToDword(settings["stopbits"]);
    const bool keysAccepted = ReadLineKeys(settings);
    // A device still held is released as Disconnect would, so that it neither
    // leaks nor keeps its exclusive open from blocking the new one.
    ReleaseHeldDevice();
    if (!keysAccepted) return SCF_ERR_PARAM;
    int opened = ConnectCOM(m_pPortName->c_str(), m_BaudRate, m_ByteSize, m_Parity, m_StopBits);
    if (opened != SCF_SUCCESS) return opened;
    const std::string channel = kChannelPrefix + *m_pPortName;
    InitSCF(channel.c_str());
    return SCF::Connect(config, check, type, value);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the host interface's signature
int SerialSCF::ConnectCOM(const char* port, unsigned long baudRate, unsigned long byteSize,
                          unsigned long parity, unsigned long stopBits) {
    HANDLE device = platform::CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE || device == nullptr) return SCF_ERR_OPEN;
    m_hCom = device;
    if (!platform::SetupComm(m_hCom, kQueueSize, kQueueSize)) return SCF_ERR_OPEN;
    COMMTIMEOUTS timeouts = {kReadIntervalTimeout, m_ReadTimeout, kReadTotalTimeoutConstant, m_WriteTimeout,
                             kWriteTotalTimeoutConstant};
    if (!platform::SetCommTimeouts(m_hCom, &timeouts)) return SCF_ERR_OPEN;
    // A line setting the device refuses does not fail the connection.
    DCB line = {};
    line.DCBlength = sizeof(DCB);
    if (!platform::GetCommState(m_hCom, &line)) {
        line = DCB{};
        line.DCBlength = sizeof(DCB);
    }
    line.BaudRate = ToDword(baudRate);
    line.ByteSize = static_cast<BYTE>(byteSize & 0xFF);
    line.Parity = static_cast<BYTE>(parity & 0xFF);
    line.StopBits = static_cast<BYTE>(stopBits & 0xFF);
    if (m_FlowControl == kNotGiven && m_Dtr == kNotGiven && m_Rts == kNotGiven) {
        platform::SetCommState(m_hCom, &line);
    } else if (!ApplyLineKeys(line)) {
        // A line asked for and not set up is no line to hold; the cause stays the refusal's.
        const DWORD cause = platform::GetLastError();
        CloseDevice();
        platform::SetLastError(cause);
        return SCF_ERR_OPEN;
    }
    if (!platform::SetCommMask(m_hCom, EV_RXCHAR)) return SCF_ERR_OPEN;
    if (!platform::PurgeComm(m_hCom, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return SCF_ERR_OPEN;
    return SCF_SUCCESS;
}

bool SerialSCF::ReadLineKeys(ResDataObject& settings) {
    // Each key is read, so that none keeps a value of an earlier Connect.
    bool read = ReadWord(settings, "flowcontrol", kFlowWords, m_FlowControl);
    read = ReadWord(settings, "dtr", kLineWords, m_Dtr) && read;
    read = ReadWord(settings, "rts", kLineWords, m_Rts) && read;
    // A line the flow control drives cannot be held at one level as well.
    return read && !(m_FlowControl == kFlowRtsCts && m_Rts != kNotGiven) &&
           !(m_FlowControl == kFlowDsrDtr && m_Dtr != kNotGiven);
}

// Sets the flow control and the lines asked for, and nothing the keys leave
// out. The escapes set DTR and RTS at once, whatever the driver makes of the
// record's modes.
bool SerialSCF::ApplyLineKeys(DCB& line) {
    if (m_FlowControl != kNotGiven) {
        line.fOutxCtsFlow = m_FlowControl == kFlowRtsCts ? 1 : 0;
        line.fOutxDsrFlow = m_FlowControl == kFlowDsrDtr ? 1 : 0;
        line.fDsrSensitivity = 0;
        line.fOutX = m_FlowControl == kFlowXonXoff ? 1 : 0;
        line.fInX = m_FlowControl == kFlowXonXoff ? 1 : 0;
        if (m_FlowControl == kFlowXonXoff) {
            line.XonChar = kXon;
            line.XoffChar = kXoff;
        }
        // A line no longer handshaking is left on.
        line.fRtsControl =
            m_FlowControl == kFlowRtsCts ? RTS_CONTROL_HANDSHAKE
            : line.fRtsControl == RTS_CONTROL_HANDSHAKE || line.fRtsControl == RTS_CONTROL_TOGGLE
                ? RTS_CONTROL_ENABLE
                : line.fRtsControl;
        line.fDtrControl = m_FlowControl == kFlowDsrDtr                ? DTR_CONTROL_HANDSHAKE
                           : line.fDtrControl == DTR_CONTROL_HANDSHAKE ? DTR_CONTROL_ENABLE
                                                                       : line.fDtrControl;
    }
    if (m_Dtr != kNotGiven) line.fDtrControl = m_Dtr != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (m_Rts != kNotGiven) line.fRtsControl = m_Rts != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!platform::SetCommState(m_hCom, &line)) return false;
    if (m_Dtr != kNotGiven && !platform::EscapeCommFunction(m_hCom, m_Dtr != 0 ? SETDTR : CLRDTR))
        return false;
    return m_Rts == kNotGiven || platform::EscapeCommFunction(m_hCom, m_Rts != 0 ? SETRTS : CLRRTS);
}

void SerialSCF::UpdateTimeout(DWORD COMMTIMEOUTS::*field, std::uint32_t& applied, std::uint32_t wanted) {
    if (wanted == applied) return;
    std::lock_guard<std::mutex> guard(m_TimeoutsLock);
    COMMTIMEOUTS timeouts = {};
    if (!platform::GetCommTimeouts(m_hCom, &timeouts)) return;
    timeouts.*field = wanted;
    if (platform::SetCommTimeouts(m_hCom, &timeouts)) applied = wanted;
}

// Ends an operation still pending on `overlapped` and collects its count, so
// that neither the record nor the buffer is reused while the device holds it.
DWORD SerialSCF::EndPending(OVERLAPPED* overlapped) {
    platform::CancelIoEx(m_hCom, overlapped);  // ERROR_NOT_FOUND: it had ended by itself
    DWORD count = 0;
    // A collection that waits on an event the base set (to wake its thread)
    // can return before a driver has ended the cancelled operation; it is
    // asked again, since the record must not be reused while it is pending.
    for (int tries = 0; !platform::GetOverlappedResult(m_hCom, overlapped, &count, TRUE) &&
                        platform::GetLastError() == ERROR_IO_INCOMPLETE && tries < kIncompleteCollections;
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return count;
}

int SerialSCF::SendPacket(SCFPacket* packet, unsigned long timeout) {
    if (packet == nullptr) return isConnected() ? SCF_ERR_SEND : SCF_ERR_NOTCONNECTED;
    const unsigned long length = packet->GetPacketLen();
    const char* data = *packet;
    return SendPacket(data, length, timeout);
}

int SerialSCF::SendPacket(const char* data, unsigned long length, unsigned long timeout) {
    if (!isConnected()) return SCF_ERR_NOTCONNECTED;
    if ((data == nullptr && length != 0) || length > kLargestCount) return SCF_ERR_SEND;
    DWORD errors = 0;
    COMSTAT status = {};
    // The error condition is cleared; the transmit side is not purged. Every
    // write is collected before its call returns, so a purge could only
    // throw away bytes already reported sent, where a driver counts its
    // output queue short (a pty-backed COM port under Wine says 0).
    platform::ClearCommError(m_hCom, &errors, &status);
    UpdateTimeout(&COMMTIMEOUTS::WriteTotalTimeoutMultiplier, m_WriteTimeout, ToDword(timeout));
    unsigned long sent = 0;
    int failures = 0;
    while (sent < length) {
        if (WriteOneByte(data[sent]) != 0) {
            ++sent;
            continue;
        }
        platform::ClearCommError(m_hCom, &errors, &status);
        if (++failures == kFailedAttemptsThatEndASend) break;
    }
    return sent == length ? static_cast<int>(length) : SCF_ERR_SEND;
}

DWORD SerialSCF::WriteOneByte(char byte) {
    DWORD written = 0;
    if (platform::WriteFile(m_hCom, &byte, 1, &written, &m_WriteOverlapped)) return written;
    if (platform::GetLastError() != ERROR_IO_PENDING) return 0;
    if (platform::WaitForSingleObject(m_WriteOverlapped.hEvent, kPendingWriteWait) == WAIT_OBJECT_0) {
        DWORD count = 0;
        // The count decides, whatever the collection's own flag says.
        if (platform::GetOverlappedResult(m_hCom, &m_WriteOverlapped, &count, FALSE) ||
            platform::GetLastError() != ERROR_IO_INCOMPLETE) {
            return count;
        }
    }
    return EndPending(&m_WriteOverlapped);
}

int SerialSCF::ReadData(char* buffer, unsigned long length, unsigned long timeout) {
    if (!isConnected()) return SCF_ERR_NOTCONNECTED;
    const std::uint32_t wait = timeout == 0 ? 1 : ToDword(timeout);
    DWORD errors = 0;
    COMSTAT status = {};
    if (!platform::ClearCommError(m_hCom, &errors, &status)) return DeviceLost();
    DWORD wanted = 0;
    if (status.cbInQue != 0) {
        wanted = static_cast<DWORD>(std::min<unsigned long>({status.cbInQue, length, kLargestCount}));
    } else {
        // No receive purge: every read ends before ReadData returns, so none
        // is left to abort, and a purge may flush a byte that just arrived.
        UpdateTimeout(&COMMTIMEOUTS::ReadTotalTimeoutMultiplier, m_ReadTimeout, wait);
        wanted = length == 0 ? 0 : 1;
    }
    DWORD read = 0;
    if (platform::ReadFile(m_hCom, buffer, wanted, &read, &m_ReadOverlapped)) {
        return read != 0 ? static_cast<int>(read) : SCF_ERR_NODATA;
    }
    if (platform::GetLastError() != ERROR_IO_PENDING)
        return ReadFailed(platform::GetLastError() != WAIT_TIMEOUT);
    const DWORD waited = platform::WaitForSingleObject(m_ReadOverlapped.hEvent, wait);
    if (waited == WAIT_OBJECT_0) {
        DWORD count = 0;
        if (platform::GetOverlappedResult(m_hCom, &m_ReadOverlapped, &count, FALSE)) {
            return count != 0 ? static_cast<int>(count) : ReadFailed(false);
        }
        if (platform::GetLastError() != ERROR_IO_INCOMPLETE) return ReadFailed(false);
    }
    const DWORD late = EndPending(&m_ReadOverlapped);
    if (late != 0) return static_cast<int>(late);
    return ReadFailed(waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT);
}

// Clears the device's error condition and reports the read's outcome: a lost
// device (the base is told) or no data.
int SerialSCF::ReadFailed(bool lost) {
    DWORD errors = 0;
    COMSTAT status = {};
    platform::ClearCommError(m_hCom, &errors, &status);
    return lost ? DeviceLost() : SCF_ERR_NODATA;
}

// Every read that finds the device lost says so; the base decides what the
// host hears.
int SerialSCF::DeviceLost() {
    PassiveDisconnected();
    return SCF_ERR_NOTCONNECTED;
}
