// What may live here: the one place Winsock's headers enter the Windows
// backend, before <windows.h> so that its old Winsock never comes in. Only
// the backend's remote-port sources include it; the interface never does.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// In this order: ws2tcpip.h and mstcpip.h need winsock2.h's types.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on

#include "WindowsHeader.h"
