// The POSIX layer's line control on pseudo-terminals, against Win32's
// semantics: EscapeCommFunction's codes, the break calls and
// GetCommModemStatus. A pseudo-terminal has no modem lines and no break
// condition its peer could see; what it can show (SETXOFF/SETXON holding the
// output) is shown, the rest is what the kernel answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DeviceTestSupport.h"
#include "NamedCases.h"
#include "PlatformConstants.h"

using platform::DWORD;
using scftest::DeviceTest;
using scftest::Milliseconds;

using LineControlTest = DeviceTest;

struct EscapeCase {
    const char* m_Name;
    DWORD m_Function;
    DWORD m_Error;  // ERROR_SUCCESS when the call succeeds
};
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.m_Name; }

class EscapeTest : public DeviceTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTest, EachCodeAsWin32DefinesItOnAPseudoTerminal) {
    const EscapeCase& c = GetParam();
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(platform::EscapeCommFunction(m_Device, c.m_Function) != FALSE, c.m_Error == ERROR_SUCCESS);
    EXPECT_EQ(platform::GetLastError(), c.m_Error);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, EscapeTest,
    ::testing::Values(
        // No modem lines behind a pseudo-terminal: the lines cannot be set.
        EscapeCase{"SETDTR", SETDTR, ERROR_NOT_SUPPORTED}, EscapeCase{"CLRDTR", CLRDTR, ERROR_NOT_SUPPORTED},
        EscapeCase{"SETRTS", SETRTS, ERROR_NOT_SUPPORTED}, EscapeCase{"CLRRTS", CLRRTS, ERROR_NOT_SUPPORTED},
        // The kernel takes a break on a pseudo-terminal and does nothing with it.
        EscapeCase{"SETBREAK", SETBREAK, ERROR_SUCCESS}, EscapeCase{"CLRBREAK", CLRBREAK, ERROR_SUCCESS},
        EscapeCase{"SETXON", SETXON, ERROR_SUCCESS},
        // RESETDEV is a printer's; 0 and 10 are no codes at all.
        EscapeCase{"RESETDEV", 7, ERROR_INVALID_PARAMETER}, EscapeCase{"zero", 0, ERROR_INVALID_PARAMETER},
        EscapeCase{"past CLRBREAK", 10, ERROR_INVALID_PARAMETER}),
    scftest::CaseName());

TEST_F(LineControlTest, SetXoffHoldsTheOutputUntilSetXon) {
    ASSERT_TRUE(platform::EscapeCommFunction(m_Device, SETXOFF));
    scftest::Record write(m_Device);
    DWORD written = 0;
    const std::string bytes = "after XON";
    const bool done =
        platform::WriteFile(m_Device, bytes.data(), static_cast<DWORD>(bytes.size()), &written, write.Get());
    EXPECT_FALSE(done) << "a write on a held output ended at once";
    EXPECT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(m_Pty.ReadFor(Milliseconds(150)), "") << "the output went on after SETXOFF";
    ASSERT_TRUE(platform::EscapeCommFunction(m_Device, SETXON));
    ASSERT_TRUE(platform::GetOverlappedResult(m_Device, write.Get(), &written, TRUE));
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(m_Pty.ReadExactly(bytes.size()), bytes);
}

TEST_F(LineControlTest, BreakCallsAndTheModemStatusOnAPseudoTerminal) {
    EXPECT_TRUE(platform::SetCommBreak(m_Device));
    EXPECT_TRUE(platform::ClearCommBreak(m_Device));
    DWORD status = 0xFFFF;
    EXPECT_FALSE(platform::GetCommModemStatus(m_Device, &status));
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_SUPPORTED) << "a pseudo-terminal has no modem lines";
    EXPECT_EQ(status, 0xFFFFu) << "a failed call wrote its result";
    EXPECT_FALSE(platform::GetCommModemStatus(m_Device, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(LineControlTest, ALostDeviceOrAClosedHandleFailsEveryCall) {
    const platform::HANDLE device = m_Device;
    m_Pty.CloseMaster();
    char byte = 0;
    DWORD read = 0;
    scftest::Record record(m_Device);
    // The loss is found by a read, as the transport finds it.
    platform::ReadFile(m_Device, &byte, 1, &read, record.Get());
    platform::GetOverlappedResult(m_Device, record.Get(), &read, TRUE);
    EXPECT_FALSE(platform::SetCommBreak(device));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
    DWORD status = 0;
    EXPECT_FALSE(platform::GetCommModemStatus(device, &status));
    EXPECT_EQ(platform::GetLastError(), ERROR_BROKEN_PIPE);
    platform::CloseHandle(m_Device);
    m_Device = platform::INVALID_HANDLE_VALUE;
    EXPECT_FALSE(platform::EscapeCommFunction(device, SETXON));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(LineControlTest, DsrDtrHandshakingIsRefusedBeforeTheLineIsTouched) {
    platform::DCB line{};
    line.DCBlength = sizeof line;
    ASSERT_TRUE(platform::GetCommState(m_Device, &line));
    const std::uint32_t speed = m_Pty.PeerSpeed();
    ASSERT_NE(speed, 19200u);
    for (const bool outbound : {true, false}) {
        platform::DCB asked = line;
        asked.BaudRate = 19200;
        asked.fOutxDsrFlow = outbound ? 1 : 0;
        asked.fDtrControl = outbound ? DTR_CONTROL_ENABLE : DTR_CONTROL_HANDSHAKE;
        EXPECT_FALSE(platform::SetCommState(m_Device, &asked));
        EXPECT_EQ(platform::GetLastError(), ERROR_NOT_SUPPORTED);
    }
    EXPECT_EQ(m_Pty.PeerSpeed(), speed) << "the refused record reached the line";
}
