// How serialscf names what went wrong: a transport result, and the platform's
// last error with what it means when opening a port or sending to it. Every
// message of the tool that names an error takes it from here.
#pragma once

#include <string>

#include "PlatformTypes.h"

// "-97 SCF_ERR_OPEN".
std::string DescribeResult(int result);

// "platform error 2 ERROR_FILE_NOT_FOUND"; the number alone for a code the
// tool does not know.
std::string DescribePlatformError(platform::DWORD error);

// Why a port could not be opened, in words: "no such port", ...
const char* OpenFailureCause(platform::DWORD error);

// Why a send failed, in words: "device lost", ...; the error's name for a
// cause the tool has no words for.
std::string SendFailureCause(platform::DWORD error);

// True when the error says the device itself has gone.
bool IsDeviceLost(platform::DWORD error);

// Why SendPacket gave `result`: "device lost (SendPacket: -95 SCF_ERR_SEND,
// platform error 109 ERROR_BROKEN_PIPE)".
std::string DescribeSendFailure(int result, platform::DWORD lastError);

// What is known of the bytes after a failed send: those of the sends before
// it are confirmed; of the failed one, some may have left. A remote port's
// bytes are confirmed only as handed to the device server, whose own buffers
// are out of sight.
std::string DescribeSendOutcome(unsigned long long confirmed, unsigned long long failedChunk, bool remote);
// The failed send's part of it alone, for a report that gave the count.
std::string DescribeInDoubt(unsigned long long failedChunk, bool remote);

// What resuming does at each end of the window of `window` bytes that starts
// at byte `first` of the input.
std::string DescribeResume(unsigned long long first, unsigned long long window, bool remote);
