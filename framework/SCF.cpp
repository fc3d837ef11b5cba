/*
 * Queues the bytes a transport's ReadData delivers and hands them out one packet at a time. Bytes
 * go from ReadData into the scratch buffer and on to m_Received, moved by the receive thread
 * through Exec or, when no thread runs, by the caller inside ReceivePacket; TakePacket then frames
 * and removes them. m_ReceiveMutex guards the queue and the open and lost flags. m_ReceiveChanged
 * tells receivers of new data or a closed channel, and tells the thread of new room. The mutex is
 * not held across ReadData or StopThread, since work done there may need it.
 */
#include "SCF.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "UniqueHandle.h"

namespace {

using Clock = std::chrono::steady_clock;

// Manual reset keeps the event signalled until something resets it, so a wait that starts after
// the signal still sees it. It starts unsignalled.
platform::UniqueHandle NewManualResetEvent() {
    return platform::UniqueHandle(platform::CreateEventA(nullptr, 1, 0, nullptr));
}

// Whole milliseconds, cut off rather than rounded: 0.9 ms left counts as 0. A deadline already
// past also gives 0 instead of wrapping to a huge unsigned wait.
unsigned long MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<unsigned long>(left) : 0;
}

// A timeout too large for the clock waits as long as the clock can count.
Clock::time_point DeadlineAfter(unsigned long timeout) {
    const Clock::time_point now = Clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    // Compared before adding, because a sum beyond the clock's signed range would overflow rather
    // than stop at its maximum.
    if (timeout >= static_cast<unsigned long long>(room)) return Clock::time_point::max();
    return now + std::chrono::milliseconds(timeout);
}

}  // namespace

const char* GetResultName(int result) {
    switch (result) {
        case SCF_SUCCESS: return "SCF_SUCCESS";
        case SCF_ERR_NODATA: return "SCF_ERR_NODATA";
        case SCF_ERR_PACKET_TOO_LARGE: return "SCF_ERR_PACKET_TOO_LARGE";
        case SCF_ERR_PARAM: return "SCF_ERR_PARAM";
        case SCF_ERR_NOTCONNECTED: return "SCF_ERR_NOTCONNECTED";
        case SCF_ERR_SEND: return "SCF_ERR_SEND";
        case SCF_ERR_OPEN: return "SCF_ERR_OPEN";
        case SCF_ERR_EXCEPTION: return "SCF_ERR_EXCEPTION";
        default: return result >= 0 ? "byte count" : "unknown result";
    }
}

SCF::SCF() : m_ReadOverlapped(), m_WriteOverlapped() {
    m_Received.reserve(kReceiveBufferSize);
    m_ReadScratch.resize(kReceiveBufferSize);
    // Both events exist before the records own them: a failed second one
    // closes the first on the way out, and the failure's last error stays
    // (a close that succeeds sets none).
    platform::UniqueHandle readEvent = NewManualResetEvent();
    platform::UniqueHandle writeEvent = readEvent.Valid() ? NewManualResetEvent() : platform::UniqueHandle();
    if (!writeEvent.Valid()) throw std::runtime_error("the framework could not create an overlapped event");
    m_ReadOverlapped.hEvent = readEvent.Release();
    m_WriteOverlapped.hEvent = writeEvent.Release();
    SetStopWaker([this] { WakeReceiveThread(); });
}

SCF::~SCF() {
    // The thread must be gone before its events are closed. The waker is cleared next because
    // ~Zorv_Thread calls StopThread again, when the members the waker uses no longer exist.
    StopThread();
    SetStopWaker(nullptr);
    platform::CloseHandle(m_ReadOverlapped.hEvent);
    platform::CloseHandle(m_WriteOverlapped.hEvent);
}

int SCF::Connect(ResDataObject& config, PacketCheckFunc check, _SCF_Transfertype type, unsigned long value) {
    std::lock_guard<std::mutex> guard(m_ReceiveMutex);
    m_Config = &config;
    m_CheckFunc = check;
    m_TransferType = type;
    m_TransferValue = value;
    m_Received.clear();
    m_Open = true;
    m_Lost = false;
    m_ReceiveChanged.notify_all();  // a thread waiting on a full buffer has room again
    return SCF_SUCCESS;
}

void SCF::Disconnect() {
    ++m_Disconnects;
    // Comes before the mutex is taken: the waker and the thread's last step both lock it, so
    // joining with it held would never end. Bytes already queued stay for ReceivePacket.
    StopThread();
    std::lock_guard<std::mutex> guard(m_ReceiveMutex);
    m_Open = false;
    m_ReceiveChanged.notify_all();
}

bool SCF::isConnected() { return false; }
const char* SCF::GetConnectionType() { return ""; }
int SCF::SendPacket(SCFPacket*, unsigned long) { return SCF_ERR_NOTCONNECTED; }
int SCF::SendPacket(const char*, unsigned long, unsigned long) { return SCF_ERR_NOTCONNECTED; }
// Exec and ReceivePacket treat this result as a lost device, so without an override receiving ends
// at once instead of retrying.
int SCF::ReadData(char*, unsigned long, unsigned long) { return SCF_ERR_NOTCONNECTED; }

void SCF::InitSCF(const char* name) {
    std::lock_guard<std::mutex> guard(m_ReceiveMutex);
    m_Name = name == nullptr ? std::string() : std::string(name);
}

const char* SCF::GetName() const { return m_Name.c_str(); }

void SCF::PassiveDisconnected() {
    ++m_PassiveDisconnects;
    std::lock_guard<std::mutex> guard(m_ReceiveMutex);
    m_Lost = true;
    m_ReceiveChanged.notify_all();
}

bool SCF::IsLost() const {
    std::lock_guard<std::mutex> guard(m_ReceiveMutex);
    return m_Lost;
}

unsigned long SCF::GetPassiveDisconnectCount() const { return m_PassiveDisconnects.load(); }
unsigned long SCF::GetDisconnectCount() const { return m_Disconnects.load(); }

const ResDataObject* SCF::GetConfig() const { return m_Config; }
PacketCheckFunc SCF::GetCheckFunc() const { return m_CheckFunc; }
_SCF_Transfertype SCF::GetTransferType() const { return m_TransferType; }
unsigned long SCF::GetTransferValue() const { return m_TransferValue; }

// The caller holds m_ReceiveMutex, also while the check function runs, so that function must not
// call a method that locks it. A result of 0 means no whole packet is queued yet.
int SCF::TakePacket(char* buffer, unsigned long size) {
    for (;;) {
        const unsigned long held = static_cast<unsigned long>(m_Received.size());
        if (held == 0) return 0;
        unsigned long packet = std::min(held, size);
        if (m_CheckFunc != nullptr) {
            unsigned long out = 0;
            _Packet_Result verdict = m_CheckFunc(m_Received.data(), held, out);
            // With 10 bytes held and out = 3, 7 remain and are checked again. A drop of 0 bytes
            // would repeat forever, so it falls through and counts as incomplete.
            if (verdict == SCF_PACKET_DROP && out > 0) {
                m_Received.erase(m_Received.begin(),
                                 m_Received.begin() + static_cast<std::ptrdiff_t>(std::min(out, held)));
                m_ReceiveChanged.notify_all();
                continue;
            }
            if (verdict != SCF_PACKET_COMPLETE || out == 0 || out > held) {
                // A full buffer can take no further bytes, so waiting longer could not complete
                // this packet.
                return held == kReceiveBufferSize ? SCF_ERR_PACKET_TOO_LARGE : 0;
            }
            if (out > size) return SCF_ERR_PACKET_TOO_LARGE;
            packet = out;
        }
        if (packet == 0) return SCF_ERR_PACKET_TOO_LARGE;  // a zero-sized buffer holds no packet
        std::memcpy(buffer, m_Received.data(), packet);
        m_Received.erase(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(packet));
        m_ReceiveChanged.notify_all();
        return static_cast<int>(packet);
    }
}

int SCF::ReceivePacket(char* buffer, unsigned long size, unsigned long timeout) {
    // Fixed once, so that wake-ups and partial packets do not extend the total wait.
    const Clock::time_point deadline = DeadlineAfter(timeout);
    std::unique_lock<std::mutex> lock(m_ReceiveMutex);
    for (;;) {
        int taken = TakePacket(buffer, size);
        if (taken != 0) return taken;
        if (m_Lost || !m_Open) return SCF_ERR_NOTCONNECTED;
        const unsigned long left = MillisecondsLeft(deadline);
        if (IsThreadRunning()) {
            if (left == 0) return SCF_ERR_NODATA;
            m_ReceiveChanged.wait_until(lock, deadline);
            continue;
        }
        int read = ReadInCaller(lock, left);
        // A read may give up early; it ends the call only once the deadline is spent. With a
        // timeout of 0 the loop still makes one read.
        if (read == SCF_ERR_NODATA && MillisecondsLeft(deadline) == 0) return SCF_ERR_NODATA;
        if (read == SCF_ERR_NOTCONNECTED) m_Lost = true;
    }
}

// Reads with the lock released, so that PassiveDisconnected can take it.
int SCF::ReadInCaller(std::unique_lock<std::mutex>& lock, unsigned long waitMs) {
    // Limits the read so that the queue stays within kReceiveBufferSize: 65000 bytes held leave
    // room for 536.
    const unsigned long room = kReceiveBufferSize - static_cast<unsigned long>(m_Received.size());
    lock.unlock();
    int read = ReadData(m_ReadScratch.data(), room, waitMs);
    lock.lock();
    if (read > 0) m_Received.insert(m_Received.end(), m_ReadScratch.data(), m_ReadScratch.data() + read);
    return read;
}

// The thread sleeps in one of two places: in ReadData's wait for the pending
// read, which the read record's event ends, or on a full buffer.
void SCF::WakeReceiveThread() {
    platform::SetEvent(m_ReadOverlapped.hEvent);
    // The stop flag is set without this mutex; taking it here keeps the notify from falling
    // between the thread's test of the flag and its sleep.
    std::lock_guard<std::mutex> guard(m_ReceiveMutex);
    m_ReceiveChanged.notify_all();
}

bool SCF::Exec() {
    std::unique_lock<std::mutex> lock(m_ReceiveMutex);
    // A full buffer waits for the host rather than dropping bytes.
    if (m_Received.size() >= kReceiveBufferSize) {
        m_ReceiveChanged.wait(lock,
                              [this] { return m_Received.size() < kReceiveBufferSize || IsStopRequested(); });
        return !IsStopRequested();
    }
    int read = ReadInCaller(lock, kThreadReadTimeout);
    if (read > 0) m_ReceiveChanged.notify_all();
    if (read == SCF_ERR_NOTCONNECTED) {
        m_Lost = true;
        m_ReceiveChanged.notify_all();
        return false;
    }
    // Reached after SCF_ERR_NODATA too, so a silent line only leads to another read.
    return true;
}
