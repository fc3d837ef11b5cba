// The Winsock -> Win32 table of remote ports, row by row, and the steps of an
// open whose errors read differently.
#include <gtest/gtest.h>

#include <ostream>

#include "NamedCases.h"
#include "WinsockErrors.h"
#include "WinsockHeader.h"

namespace {

using platform::win::RemoteStep;

// One expected translation: m_Winsock goes in, m_Win32 must come out, and m_Gone says whether the
// code counts as a lost connection. In the rows below, m_Gone is true exactly where m_Win32 is
// ERROR_BROKEN_PIPE.
struct Row {
    const char* m_Name;
    int m_Winsock;
    DWORD m_Win32;
    bool m_Gone;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it, a failing case would show the struct's raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.m_Name; }

class WinsockErrorTable : public ::testing::TestWithParam<Row> {};

// The Connect step must agree with the plain table: WSAECONNREFUSED gives ERROR_CONNECTION_REFUSED
// through both functions.
TEST_P(WinsockErrorTable, GivesTheSerialPortsError) {
    const Row& row = GetParam();
    EXPECT_EQ(platform::win::Win32ErrorFromWinsock(row.m_Winsock), row.m_Win32);
    EXPECT_EQ(platform::win::MeansConnectionGone(row.m_Winsock), row.m_Gone);
    EXPECT_EQ(platform::win::OpenErrorFromWinsock(RemoteStep::Connect, row.m_Winsock), row.m_Win32);
}

// The last row pins the fallback, ERROR_GEN_FAILURE with the connection not gone; if WSAEPROCLIM
// ever gets its own entry, that row needs another unlisted code.
INSTANTIATE_TEST_SUITE_P(
    Rows, WinsockErrorTable,
    ::testing::Values(Row{"reset", WSAECONNRESET, ERROR_BROKEN_PIPE, true},
                      Row{"aborted", WSAECONNABORTED, ERROR_BROKEN_PIPE, true},
                      Row{"shut down", WSAESHUTDOWN, ERROR_BROKEN_PIPE, true},
                      Row{"network reset", WSAENETRESET, ERROR_BROKEN_PIPE, true},
                      Row{"refused", WSAECONNREFUSED, ERROR_CONNECTION_REFUSED, false},
                      Row{"timed out", WSAETIMEDOUT, ERROR_SEM_TIMEOUT, false},
                      Row{"network unreachable", WSAENETUNREACH, ERROR_NETWORK_UNREACHABLE, false},
                      Row{"host unreachable", WSAEHOSTUNREACH, ERROR_HOST_UNREACHABLE, false},
                      Row{"host down", WSAEHOSTDOWN, ERROR_HOST_UNREACHABLE, false},
                      Row{"host not found", WSAHOST_NOT_FOUND, ERROR_BAD_NETPATH, false},
                      Row{"out of buffers", WSAENOBUFS, ERROR_NOT_ENOUGH_MEMORY, false},
                      Row{"too many sockets", WSAEMFILE, ERROR_TOO_MANY_OPEN_FILES, false},
                      Row{"option not taken", WSAENOPROTOOPT, ERROR_NOT_SUPPORTED, false},
                      Row{"not started", WSANOTINITIALISED, ERROR_NOT_READY, false},
                      Row{"a code the table does not name", WSAEPROCLIM, ERROR_GEN_FAILURE, false}),
    scftest::CaseName());

// The Resolve step folds different codes into one error, so this runs without Row parameters.
TEST(WinsockErrorTable, EveryFailedLookupIsANetworkPathNotFoundButMemory) {
    for (const int error : {WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA, WSAEINVAL}) {
        // DWORD{} keeps both sides unsigned, and the streamed code tells which loop pass failed.
        EXPECT_EQ(platform::win::OpenErrorFromWinsock(RemoteStep::Resolve, error), DWORD{ERROR_BAD_NETPATH})
            << error;
    }
    // Running out of memory says nothing about the name looked up, so it keeps its own error.
    EXPECT_EQ(platform::win::OpenErrorFromWinsock(RemoteStep::Resolve, WSA_NOT_ENOUGH_MEMORY),
              DWORD{ERROR_NOT_ENOUGH_MEMORY});
}

}  // namespace
