// SerialSCF: the framework's transport over a serial (COM) port. Hosts obtain
// one from GetSCF, use it through the SCF interface and give it back to
// ReleseSCF, so that it is created and destroyed inside this library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "SCF.h"
#include "SerialSCFExport.h"

struct SerialSCFLineState;

// One thread may send while another reads. Connect, Disconnect and
// destruction must not overlap either: the host orders them.
class SERIALSCF_API SerialSCF : public SCF {
public:
    SerialSCF();
    ~SerialSCF() override;

    SerialSCF(const SerialSCF&) = delete;
    SerialSCF& operator=(const SerialSCF&) = delete;

    // Reads "type" (must be "COM" in any case), "port", "baudrate", "bytesize",
    // "parity" and "stopbits" (keys in any case), opens and sets up the port
    // and hands over to the base's Connect, whose result it returns.
    // SCF_ERR_PARAM for a rejected configuration, SCF_ERR_OPEN when the port
    // cannot be opened or set up, SCF_ERR_EXCEPTION for any other failure.
    int Connect(ResDataObject& config, PacketCheckFunc check, _SCF_Transfertype type,
                unsigned long value) override;
    void Disconnect() override;
    bool isConnected() override;
    const char* GetConnectionType() override;
    // Writes the bytes one at a time; returns the length, SCF_ERR_NOTCONNECTED
    // or SCF_ERR_SEND. `timeout` becomes the device's per-byte write timeout.
    int SendPacket(SCFPacket* packet, unsigned long timeout) override;
    int SendPacket(const char* data, unsigned long length, unsigned long timeout) override;

    // Line control on the port held, behind the exported extension
    // (SerialSCFLineControl.h), whose result codes they return.
    int SendBreak(unsigned long milliseconds);
    int SetOutputLine(bool dtr, bool on);  // DTR, else RTS
    int GetModemLines(unsigned long& lines);
    int GetLineState(SerialSCFLineState& state);

protected:
    // Returns the bytes already queued (as many as fit), or else waits up to
    // `timeout` ms for one byte; SCF_ERR_NODATA when none came,
    // SCF_ERR_NOTCONNECTED when no device is held or it was lost.
    int ReadData(char* buffer, unsigned long length, unsigned long timeout) override;

private:
    int ConnectCOM(const char* port, unsigned long baudRate, unsigned long byteSize, unsigned long parity,
                   unsigned long stopBits);
    int ConnectConfigured(ResDataObject& config, PacketCheckFunc check, _SCF_Transfertype type,
                          unsigned long value);
    void ReleaseHeldDevice();
    void CloseDevice();
    platform::DWORD WriteOneByte(char byte);
    platform::DWORD EndPending(platform::OVERLAPPED* overlapped);
    int ReadFailed(bool lost);
    int DeviceLost();
    void UpdateTimeout(platform::DWORD platform::COMMTIMEOUTS::*field, std::uint32_t& applied,
                       std::uint32_t wanted);
    // The optional line-control keys; false when one holds a value not accepted.
    bool ReadLineKeys(ResDataObject& settings);
    bool ApplyLineKeys(platform::DCB& line);

    platform::HANDLE m_hCom;
    std::string* m_pPortName;
    std::uint32_t m_BaudRate;
    std::uint32_t m_ByteSize;
    std::uint32_t m_Parity;
    std::uint32_t m_StopBits;
    std::uint32_t m_ReadTimeout;
    std::uint32_t m_WriteTimeout;
    // The line-control keys of the last Connect, kNotGiven when absent.
    std::int8_t m_FlowControl;
    std::int8_t m_Dtr;
    std::int8_t m_Rts;
    // Serialises the read-modify-write of the device's timeouts between the
    // sending and the reading thread; the data paths themselves take no lock.
    std::mutex m_TimeoutsLock;
    // DTR and RTS as the last SetOutputLine left them; -1 until then, while
    // the port's own set-up tells.
    std::atomic<int> m_DtrSet{-1};
    std::atomic<int> m_RtsSet{-1};
};

extern "C" {
// Allocates, zero-fills and constructs a new transport. Null when it cannot
// be made, with the cause as the platform's last error (GetLastError):
// ERROR_NOT_ENOUGH_MEMORY, or ERROR_TOO_MANY_OPEN_FILES when no descriptor or
// handle is left for its events. It never throws.
SERIALSCF_API SCF* GetSCF();
// Destroys a transport from GetSCF and frees it; null is ignored.
SERIALSCF_API void ReleseSCF(SCF* object);
}
