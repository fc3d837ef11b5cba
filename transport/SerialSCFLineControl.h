// Line control during a session: an extension the SerialSCF plug-in exports
// beside GetSCF and ReleseSCF, for hosts that need more than the SCF
// interface gives. A break, DTR and RTS, the modem lines and the line as set
// up, on the transport a host got from GetSCF and connected.
//
// A host that links the plug-in calls the functions by name. A host that
// loads it at run time looks up SerialSCFLineControlVersion first: a plug-in
// without it has no extension, and one that returns N has every function of
// versions 1 to N (each function below says its version), looked up by its
// name; the Func types below are their types.
//
// Every function has C linkage, never throws, and returns a result code:
// SCF_SUCCESS, SCF_ERR_PARAM (a null or foreign transport, a null record, an
// argument out of range), SCF_ERR_NOTCONNECTED (no port is held: before
// Connect, after Disconnect or a failed Connect), SERIALSCF_ERR_LINE (the
// port refused the call: platform::GetLastError() names why, as after a
// failed Connect) or SCF_ERR_EXCEPTION. They may run while another thread
// sends or receives; like Connect, they must not overlap Connect, Disconnect
// or ReleseSCF of the same transport.
#pragma once

#include "SCF.h"
#include "SerialSCFExport.h"

// The version of the extension this header describes.
constexpr unsigned long SERIALSCF_LINE_CONTROL_VERSION = 1;

// The port refused a line-control call; platform::GetLastError() says why
// (ERROR_NOT_SUPPORTED where the port has no such line, ERROR_INVALID_PARAMETER
// where the flow control owns it).
constexpr int SERIALSCF_ERR_LINE = -96;

// Bits of the modem lines, as Win32's MS_*_ON.
constexpr unsigned long SERIALSCF_MODEM_CTS = 0x10;
constexpr unsigned long SERIALSCF_MODEM_DSR = 0x20;
constexpr unsigned long SERIALSCF_MODEM_RING = 0x40;
constexpr unsigned long SERIALSCF_MODEM_RLSD = 0x80;  // DCD, carrier detect

// How an output line (DTR or RTS) was set up, as Win32's DTR_CONTROL_* and
// RTS_CONTROL_*.
constexpr unsigned long SERIALSCF_LINE_OFF = 0;
constexpr unsigned long SERIALSCF_LINE_ON = 1;
constexpr unsigned long SERIALSCF_LINE_HANDSHAKE = 2;  // the flow control owns it
constexpr unsigned long SERIALSCF_LINE_TOGGLE = 3;     // RTS only: on while sending

// The flow control the line reports.
constexpr unsigned long SERIALSCF_FLOW_NONE = 0;
constexpr unsigned long SERIALSCF_FLOW_RTS_CTS = 1;
constexpr unsigned long SERIALSCF_FLOW_DSR_DTR = 2;
constexpr unsigned long SERIALSCF_FLOW_XON_XOFF = 3;
constexpr unsigned long SERIALSCF_FLOW_MIXED = 4;  // more than one of them, or one direction of one

// The line as the port reports it (GetCommState): after a Connect, what the
// port really took, which a refused setting leaves as it was. The caller
// sets m_Size to sizeof(SerialSCFLineState), so that later versions may add
// fields at the end.
struct SerialSCFLineState {
    unsigned long m_Size;
    unsigned long m_BaudRate;
    unsigned long m_ByteSize;
    unsigned long m_Parity;    // Connect's codes: 0 none, 1 odd, 2 even, 3 mark, 4 space
    unsigned long m_StopBits;  // 0 one, 1 one and a half, 2 two
    unsigned long m_FlowControl;
    unsigned long m_Dtr;  // SERIALSCF_LINE_*: as set up, or as SerialSCFSetDtr left it since
    unsigned long m_Rts;  // and SerialSCFSetRts
};

extern "C" {
// The extension's version: SERIALSCF_LINE_CONTROL_VERSION of the plug-in's build.
SERIALSCF_API unsigned long SerialSCFLineControlVersion();
// Version 1. Holds the line in break (space) for `milliseconds`, 1 to 60000,
// then ends the break; returns once it has ended.
SERIALSCF_API int SerialSCFSendBreak(SCF* transport, unsigned long milliseconds);
// Version 1. Raises (`on` nonzero) or drops DTR, or RTS.
SERIALSCF_API int SerialSCFSetDtr(SCF* transport, int on);
SERIALSCF_API int SerialSCFSetRts(SCF* transport, int on);
// Version 1. Sets `lines` to the SERIALSCF_MODEM_* bits of the lines that are on.
SERIALSCF_API int SerialSCFGetModemLines(SCF* transport, unsigned long* lines);
// Version 1. Fills `state`; m_Size must be at least sizeof(SerialSCFLineState).
SERIALSCF_API int SerialSCFGetLineState(SCF* transport, SerialSCFLineState* state);
}

using SerialSCFLineControlVersionFunc = unsigned long (*)();
using SerialSCFSendBreakFunc = int (*)(SCF*, unsigned long);
using SerialSCFSetLineFunc = int (*)(SCF*, int);  // SerialSCFSetDtr, SerialSCFSetRts
using SerialSCFGetModemLinesFunc = int (*)(SCF*, unsigned long*);
using SerialSCFGetLineStateFunc = int (*)(SCF*, SerialSCFLineState*);
