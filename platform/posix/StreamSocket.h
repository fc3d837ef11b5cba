// What may live here: only the interface of the socket calls a remote line
// makes that differ between systems; the backend that talks to the system
// (linux/ or generic/, picked by the build) defines them.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform::posix {

// How soon a line that has gone quiet is probed, and how often, before the
// connection counts as lost: about 25 seconds where the system lets us say.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepCount = 3;

// A non-blocking, close-on-exec stream socket, ready for SendWithoutSignal;
// -1 with errno set, as socket(2).
int OpenStreamSocket(int family, int type, int protocol);

// Keep-alive, so that a pulled cable is noticed on an idle line. 0 or an
// errno value.
int KeepLineAlive(int fd);

// Whether a segment of ours waits for the server's answer now: data it has
// not acknowledged by the time it was to be sent again, or probes of its
// shut window it has not answered. A server that holds its window shut but
// answers each probe is not waited for. False where the system cannot tell.
bool AwaitsAnswer(int fd);

// send(2) without waiting and without SIGPIPE: a connection that is gone
// gives EPIPE, and the host's signal handling is left alone.
ssize_t SendWithoutSignal(int fd, const void* data, std::size_t size);

// Bytes the socket still holds unsent, into `queued`: 0 where the system
// cannot tell. 0 or an errno value.
int UnsentInSocket(int fd, int& queued);

}  // namespace platform::posix
