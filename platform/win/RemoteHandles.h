// What may live here: the handles of remote ports. A remote handle is a value
// of our own that no kernel handle and no user-space pointer can be (a tag in
// its top byte, a count below it, never reused), so every operation tells it
// from a COM port's handle before anything else.
#pragma once

#include <cstdint>
#include <memory>

#include "PlatformTypes.h"
#include "RemotePort.h"

namespace platform::win {

bool IsRemoteHandle(HANDLE handle);
// The port's new handle; INVALID_HANDLE_VALUE when no memory was left.
HANDLE AddRemotePort(std::unique_ptr<RemotePort> port);
// Null for a handle that is closed or was never one.
std::shared_ptr<RemotePort> FindRemotePort(HANDLE handle);
// Takes the port out of the table: no later call finds it. The port counts
// as closing until EndRemoteClose, so that an exit meanwhile still drains it.
std::shared_ptr<RemotePort> TakeRemotePort(HANDLE handle);
void EndRemoteClose(const std::shared_ptr<RemotePort>& port);

// At the process's exit, from the framework DLL's DllMain: each port still
// open or closing sends what it holds and closes, on the exiting thread
// (RemotePort::DrainAtExit).
void DrainRemotePortsAtExit();

// Counts the calls of this layer that may reset, close or make an event
// (ResetEvent, a wait, CloseHandle, CreateEventA, a COM port's read or
// write). Each such call counts once before and once after it, so that an
// engine that set an event and sees the count unchanged since knows it is
// still set, and can spare Wine a SetEvent for every byte.
void NoteEventChange();
std::uint64_t EventChanges();

}  // namespace platform::win
