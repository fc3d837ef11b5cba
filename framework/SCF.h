// The framework's transport base. A transport derives from SCF, overrides the
// seven operations below and is used by hosts only through this interface.
// Virtual slots of the primary interface, in order: destructor, Connect,
// Disconnect, isConnected, GetConnectionType, SendPacket (packet),
// SendPacket (bytes), ReadData; the thread side is Thread_Base's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ResDataObject.h"
#include "SCFFrameworkExport.h"
#include "SCFPacket.h"
#include "SerialDevice.h"
#include "ZorvLock.h"
#include "Zorv_Thread.h"

// Result codes. SendPacket and ReadData return a byte count (0 or more) on
// success; everything else that fails returns one of these.
constexpr int SCF_SUCCESS = 1;
constexpr int SCF_ERR_NODATA = -88;            // nothing was read before the wait ended
constexpr int SCF_ERR_PACKET_TOO_LARGE = -90;  // ReceivePacket: the next packet does not fit the buffer
constexpr int SCF_ERR_PARAM = -91;             // configuration rejected
constexpr int SCF_ERR_NOTCONNECTED = -94;      // no device is held, or the device was lost
constexpr int SCF_ERR_SEND = -95;              // not every byte could be written
constexpr int SCF_ERR_OPEN = -97;              // opening or setting up the device failed
constexpr int SCF_ERR_EXCEPTION = -99;         // any other failure raised during Connect

// The name of a result code ("SCF_ERR_NODATA"), or "byte count" for 0 and up.
SCF_FRAMEWORK_API const char* GetResultName(int result);

// What a packet check function says of the bytes received so far.
enum _Packet_Result {
    SCF_PACKET_INCOMPLETE = 0,  // more bytes are needed; `out` is not used
    SCF_PACKET_COMPLETE = 1,    // the first `out` bytes (1 or more) form a packet
    SCF_PACKET_DROP = 2,        // the first `out` bytes (1 or more) are no use and are dropped
};

// Frames received bytes into packets: looks at `length` bytes at `data` and
// sets `out` as the result says. A null check function takes whatever bytes
// have arrived as one packet.
typedef _Packet_Result (*PacketCheckFunc)(const char* data, unsigned long length, unsigned long& out);

// How the host means to use the channel; the base records it and hands it back.
enum _SCF_Transfertype {
    SCF_TRANSFER_NORMAL = 0,  // bytes as they come
    SCF_TRANSFER_PACKET = 1,  // framed by the check function
};

class SCF_FRAMEWORK_API SCF : public ZorvLock, public Zorv_Thread {
public:
    // Throws std::runtime_error when an overlapped event cannot be made, with
    // the platform's last error saying why; std::bad_alloc when memory runs out.
    SCF();
    virtual ~SCF();

    // Base behaviour: records the configuration's address, check, type and
    // value, clears any lost or closed state and the bytes received before,
    // returns SCF_SUCCESS.
    virtual int Connect(ResDataObject& config, PacketCheckFunc check, _SCF_Transfertype type,
                        unsigned long value);
    // Base behaviour: stops the receive thread (joining it unless called from
    // it) and marks the channel closed.
    virtual void Disconnect();
    virtual bool isConnected();
    virtual const char* GetConnectionType();
    virtual int SendPacket(SCFPacket* packet, unsigned long timeout);
    virtual int SendPacket(const char* data, unsigned long length, unsigned long timeout);

protected:
    virtual int ReadData(char* buffer, unsigned long length, unsigned long timeout);

public:
    // Names the channel; the base keeps its own copy. Null clears the name.
    void InitSCF(const char* name);
    const char* GetName() const;

    // Tells the base that the device was lost; wakes anyone waiting to receive.
    void PassiveDisconnected();
    bool IsLost() const;
    // How often PassiveDisconnected and the base's Disconnect were called.
    unsigned long GetPassiveDisconnectCount() const;
    unsigned long GetDisconnectCount() const;

    // Copies the next packet (framed by the check function given to Connect)
    // into `buffer` and returns its length. Returns SCF_ERR_NODATA when nothing
    // complete arrived within `timeout` ms, SCF_ERR_PACKET_TOO_LARGE when the
    // next packet is longer than `size` (it stays queued) or can never fit the
    // base's receive buffer, and SCF_ERR_NOTCONNECTED once the channel is
    // closed or the device lost and every packet received before is handed out.
    // Reads through ReadData in the caller's thread unless the receive thread
    // (StartThread) runs.
    int ReceivePacket(char* buffer, unsigned long size, unsigned long timeout);

    // The configuration object the last Connect was given (not a copy); null
    // before the first. It is the caller's, valid only while the caller keeps it.
    const ResDataObject* GetConfig() const;
    PacketCheckFunc GetCheckFunc() const;
    _SCF_Transfertype GetTransferType() const;
    unsigned long GetTransferValue() const;

    static constexpr unsigned long kReceiveBufferSize = 65536;
    // The timeout (ms) of the thread's ReadData: an hour, as good as none for
    // a silent line, yet within every device's timeout arithmetic. A stop
    // does not wait for it: it sets m_ReadOverlapped's event, which ends the
    // transport's wait for the pending read at once.
    static constexpr unsigned long kThreadReadTimeout = 3600000;

protected:
    // One receive step of the base's thread: one ReadData into the base's
    // buffer, or, while the buffer is full, a wait for the host to take from it.
    bool Exec() override;

    platform::OVERLAPPED m_ReadOverlapped;
    platform::OVERLAPPED m_WriteOverlapped;

private:
    void WakeReceiveThread();
    int TakePacket(char* buffer, unsigned long size);
    int ReadInCaller(std::unique_lock<std::mutex>& lock, unsigned long waitMs);

    std::string m_Name;
    const ResDataObject* m_Config = nullptr;
    PacketCheckFunc m_CheckFunc = nullptr;
    _SCF_Transfertype m_TransferType = SCF_TRANSFER_NORMAL;
    unsigned long m_TransferValue = 0;

    mutable std::mutex m_ReceiveMutex;
    std::condition_variable m_ReceiveChanged;
    std::vector<char> m_Received;     // bytes received and not yet handed out
    std::vector<char> m_ReadScratch;  // where a receive step reads before queueing
    bool m_Open = false;
    bool m_Lost = false;
    std::atomic<unsigned long> m_PassiveDisconnects{0};
    std::atomic<unsigned long> m_Disconnects{0};
};
