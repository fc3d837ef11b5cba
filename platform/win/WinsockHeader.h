// What may live here: the one place Winsock's headers enter the Windows
// backend. Kernel32Match.h comes first: it takes the interface's constants
// before <windows.h> turns their names into macros, and brings <windows.h> in
// trimmed, so that its old Winsock never comes in. Only the backend's
// remote-port sources include it; the interface never does.
#pragma once

#include "Kernel32Match.h"

// In this order: ws2tcpip.h and mstcpip.h need winsock2.h's types.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on
