// What the generic POSIX layer refuses that Linux's sets: speeds without a
// B-code and mark or space parity. Each fails with its own error and leaves
// the line as it was. Built only in the generic tree.
#include <termios.h>

#include <functional>
#include <ostream>
#include <string>

#include "DeviceTestSupport.h"
#include "NamedCases.h"

namespace scftest {
namespace {

struct RefusedCase {
    const char* m_Name;
    std::function<void(platform::DCB&)> m_Ask;
    platform::DWORD m_Error;
};

void PrintTo(const RefusedCase& test, std::ostream* out) { *out << test.m_Name; }

class GenericRefusalTest : public DeviceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GenericRefusalTest, FailsWithItsErrorAndChangesNothing) {
    platform::DCB dcb{};
    ASSERT_TRUE(platform::GetCommState(m_Device, &dcb));
    dcb.BaudRate = 19200;
    dcb.StopBits = platform::ONESTOPBIT;
    ASSERT_TRUE(platform::SetCommState(m_Device, &dcb)) << "error " << platform::GetLastError();
    const termios before = m_Pty.PeerAttributes();

    // Another field asks for a change too, so that a partial apply would show
    // (the pseudo-terminal keeps stop bits, but not parity or byte size).
    dcb.StopBits = platform::TWOSTOPBITS;
    GetParam().m_Ask(dcb);
    EXPECT_FALSE(platform::SetCommState(m_Device, &dcb));
    EXPECT_EQ(platform::GetLastError(), GetParam().m_Error);

    const termios after = m_Pty.PeerAttributes();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(m_Pty.PeerSpeed(), 19200u);
    platform::DCB readBack{};
    ASSERT_TRUE(platform::GetCommState(m_Device, &readBack));
    EXPECT_EQ(readBack.BaudRate, 19200u);
    EXPECT_EQ(readBack.StopBits, platform::ONESTOPBIT);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, GenericRefusalTest,
    ::testing::Values(RefusedCase{"Baud250000", [](platform::DCB& dcb) { dcb.BaudRate = 250000; },
                                  platform::ERROR_INVALID_PARAMETER},
                      RefusedCase{"Baud31250", [](platform::DCB& dcb) { dcb.BaudRate = 31250; },
                                  platform::ERROR_INVALID_PARAMETER},
                      RefusedCase{"MarkParity", [](platform::DCB& dcb) { dcb.Parity = platform::MARKPARITY; },
                                  platform::ERROR_NOT_SUPPORTED},
                      RefusedCase{"SpaceParity",
                                  [](platform::DCB& dcb) { dcb.Parity = platform::SPACEPARITY; },
                                  platform::ERROR_NOT_SUPPORTED}),
    CaseName());

}  // namespace
}  // namespace scftest
