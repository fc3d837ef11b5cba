// The README's example of the line-control extension, run over the fake
// device: it compiles as printed, and makes the calls it says it makes.
#include "FakeFixture.h"

void ReadmeLineControlExample();  // ReadmeLineControl.cpp, generated from README.md

namespace {

class ReadmeExample : public FakeFixture {};

TEST_F(ReadmeExample, PulsesDtrSendsABreakAndReadsTheLines) {
    Device().SetModemStatus(MS_CTS_ON);
    ReadmeLineControlExample();
    std::vector<std::uint64_t> escapes;
    for (const fake::Call& call : Device().CallsOf(Api::EscapeCommFunction))
        escapes.push_back(call.m_Args[0]);
    EXPECT_EQ(escapes, (std::vector<std::uint64_t>{CLRDTR, SETDTR}));
    EXPECT_EQ(Device().CallsOf(Api::SetCommBreak).size(), 1U);
    EXPECT_EQ(Device().CallsOf(Api::ClearCommBreak).size(), 1U);
    EXPECT_EQ(Device().CallsOf(Api::GetCommModemStatus).size(), 1U);
    EXPECT_EQ(Device().Written(), "ready?") << "sent once CTS was on";
    EXPECT_EQ(Device().OpenDevices(), 0);
}

}  // namespace
