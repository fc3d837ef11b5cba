// The line-control extension (SerialSCFLineControl.h): its exported entry
// points, and the transport's side of each, on the port it holds.
#include <chrono>
#include <thread>

#include "PlatformConstants.h"
#include "SerialDevice.h"
#include "SerialSCF.h"
#include "SerialSCFLineControl.h"

using platform::DCB;
using platform::DWORD;

namespace {

// SendBreak sleeps in the calling thread, so this also bounds how long one call can block; 60000
// is accepted, 60001 is not.
constexpr unsigned long kLongestBreakMs = 60000;

// The flow control a set-up line has, from the DCB's fields.
unsigned long FlowOf(const DCB& line) {
    // Either direction is enough to count a kind here. The stricter test for both directions comes
    // after the count, so that a half-configured kind is reported as mixed rather than as none.
    const bool rtsCts = line.fOutxCtsFlow || line.fRtsControl == RTS_CONTROL_HANDSHAKE;
    const bool dsrDtr = line.fOutxDsrFlow || line.fDtrControl == DTR_CONTROL_HANDSHAKE;
    const bool xonXoff = line.fOutX || line.fInX;
    const int kinds = (rtsCts ? 1 : 0) + (dsrDtr ? 1 : 0) + (xonXoff ? 1 : 0);
    if (kinds == 0) return SERIALSCF_FLOW_NONE;
    // For example, fOutX together with an RTS handshake gives kinds == 2.
    if (kinds > 1) return SERIALSCF_FLOW_MIXED;
    // One kind, but only one of its two directions, is no flow control a
    // terminal would name.
    if (rtsCts)
        return line.fOutxCtsFlow && line.fRtsControl == RTS_CONTROL_HANDSHAKE ? SERIALSCF_FLOW_RTS_CTS
                                                                              : SERIALSCF_FLOW_MIXED;
    if (dsrDtr)
        return line.fOutxDsrFlow && line.fDtrControl == DTR_CONTROL_HANDSHAKE ? SERIALSCF_FLOW_DSR_DTR
                                                                              : SERIALSCF_FLOW_MIXED;
    // With exactly one kind counted and the other two ruled out, only XON/XOFF can be left.
    return line.fOutX && line.fInX ? SERIALSCF_FLOW_XON_XOFF : SERIALSCF_FLOW_MIXED;
}

// Runs `call` on the transport the host gave, if it is this plug-in's; no
// exception leaves.
template <typename Call>
int OnTransport(SCF* transport, Call call) noexcept {
    try {
        // The cast yields null for a null pointer as well as for another SCF class, so one test
        // refuses both.
        auto* serial = dynamic_cast<SerialSCF*>(transport);
        return serial == nullptr ? SCF_ERR_PARAM : call(*serial);
    } catch (...) {
        return SCF_ERR_EXCEPTION;
    }
}

}  // namespace

int SerialSCF::SendBreak(unsigned long milliseconds) {
    // The range is checked before the port, so a length of 0 gives SCF_ERR_PARAM even when nothing
    // is connected.
    if (milliseconds == 0 || milliseconds > kLongestBreakMs) return SCF_ERR_PARAM;
    if (!isConnected()) return SCF_ERR_NOTCONNECTED;
    if (!platform::SetCommBreak(m_hCom)) return SERIALSCF_ERR_LINE;
    // No lock is held during the sleep, so a thread in ReadData carries on meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return platform::ClearCommBreak(m_hCom) ? SCF_SUCCESS : SERIALSCF_ERR_LINE;
}

int SerialSCF::SetOutputLine(bool dtr, bool on) {
    if (!isConnected()) return SCF_ERR_NOTCONNECTED;
    const DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    // The level is recorded only once the port has accepted the escape; a refusal leaves the
    // earlier record, which GetLineState reports.
    if (!platform::EscapeCommFunction(m_hCom, function)) return SERIALSCF_ERR_LINE;
    (dtr ? m_DtrSet : m_RtsSet) = static_cast<int>(on ? SERIALSCF_LINE_ON : SERIALSCF_LINE_OFF);
    return SCF_SUCCESS;
}

int SerialSCF::GetModemLines(unsigned long& lines) {
    if (!isConnected()) return SCF_ERR_NOTCONNECTED;
    DWORD status = 0;
    if (!platform::GetCommModemStatus(m_hCom, &status)) return SERIALSCF_ERR_LINE;
    // Written only on success; on an error the caller's value stays as it was.
    lines = status & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    return SCF_SUCCESS;
}

int SerialSCF::GetLineState(SerialSCFLineState& state) {
    // A larger size is accepted, and the bytes beyond the fields known here are left untouched.
    if (state.m_Size < sizeof(SerialSCFLineState)) return SCF_ERR_PARAM;
    if (!isConnected()) return SCF_ERR_NOTCONNECTED;
    DCB line = {};
    // Win32 requires the length to be set before GetCommState.
    line.DCBlength = sizeof(DCB);
    if (!platform::GetCommState(m_hCom, &line)) return SERIALSCF_ERR_LINE;
    state.m_BaudRate = line.BaudRate;
    state.m_ByteSize = line.ByteSize;
    state.m_Parity = line.Parity;
    state.m_StopBits = line.StopBits;
    state.m_FlowControl = FlowOf(line);
    // Each atomic is read once, so the test and the value agree while another thread sets a line.
    // At -1 the DCB's mode is reported, for example 2 for a handshake; after DTR is dropped the
    // record is 0 and wins over the DCB. CloseDevice puts both back to -1.
    const int dtr = m_DtrSet, rts = m_RtsSet;
    state.m_Dtr = dtr >= 0 ? static_cast<unsigned long>(dtr) : line.fDtrControl;
    state.m_Rts = rts >= 0 ? static_cast<unsigned long>(rts) : line.fRtsControl;
    return SCF_SUCCESS;
}

unsigned long SerialSCFLineControlVersion() { return SERIALSCF_LINE_CONTROL_VERSION; }

int SerialSCFSendBreak(SCF* transport, unsigned long milliseconds) {
    return OnTransport(transport, [&](SerialSCF& serial) { return serial.SendBreak(milliseconds); });
}

int SerialSCFSetDtr(SCF* transport, int on) {
    // Any nonzero value raises the line, so 5 acts as 1.
    return OnTransport(transport, [&](SerialSCF& serial) { return serial.SetOutputLine(true, on != 0); });
}

int SerialSCFSetRts(SCF* transport, int on) {
    return OnTransport(transport, [&](SerialSCF& serial) { return serial.SetOutputLine(false, on != 0); });
}

int SerialSCFGetModemLines(SCF* transport, unsigned long* lines) {
    // Tested first because the lambda dereferences the pointer, which OnTransport's catch could
    // not be relied on to cover.
    if (lines == nullptr) return SCF_ERR_PARAM;
    return OnTransport(transport, [&](SerialSCF& serial) { return serial.GetModemLines(*lines); });
}

int SerialSCFGetLineState(SCF* transport, SerialSCFLineState* state) {
    if (state == nullptr) return SCF_ERR_PARAM;
    return OnTransport(transport, [&](SerialSCF& serial) { return serial.GetLineState(*state); });
}
