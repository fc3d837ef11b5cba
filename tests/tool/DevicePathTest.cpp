// The name the system opens a port under.
#include <gtest/gtest.h>

#include <ostream>

#include "NamedCases.h"
#include "Os.h"

namespace {

struct DevicePath {
    const char* m_Name;
    const char* m_Port;
    const char* m_Path;  // on Windows; every other system opens the name as it is
};

void PrintTo(const DevicePath& test, std::ostream* out) { *out << test.m_Name; }

class DevicePathTest : public ::testing::TestWithParam<DevicePath> {};

// Only one branch is compiled. Away from Windows the rows show that even COM10 comes back
// unchanged.
TEST_P(DevicePathTest, OnWindowsPrefixesComTenAndAboveOnly) {
#ifdef _WIN32
    EXPECT_EQ(os::DevicePath(GetParam().m_Port), GetParam().m_Path) << GetParam().m_Port;
#else
    EXPECT_EQ(os::DevicePath(GetParam().m_Port), GetParam().m_Port);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Ports, DevicePathTest,
    ::testing::Values(DevicePath{"COM1", "COM1", "COM1"}, DevicePath{"COM9", "COM9", "COM9"},
                      DevicePath{"COM10", "COM10", "\\\\.\\COM10"},
                      DevicePath{"lower case com256", "com256", "\\\\.\\com256"},
                      DevicePath{"leading zero COM01", "COM01", "COM01"},
                      DevicePath{"leading zero COM010", "COM010", "COM010"},
                      DevicePath{"letter before the number", "COMX1", "COMX1"},
                      DevicePath{"letter after the number", "COM1A", "COM1A"},
                      DevicePath{"already in the device namespace", "\\\\.\\COM12", "\\\\.\\COM12"},
                      DevicePath{"not a COM name", "/dev/ttyS10", "/dev/ttyS10"}),
    scftest::CaseName());

}  // namespace
