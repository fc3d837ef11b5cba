// A refused open right after this process's own close of a remote port is
// tried again within the port's timeout; any other failure is final.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "NamedCases.h"
#include "ReopenAfterClose.h"

namespace {

using namespace std::chrono_literals;
namespace remote = platform::remote;

// The first three values set the scene and the last two are the outcome expected. Where the open
// is retried, the attempts are the refusals plus the one that succeeds; otherwise there is just
// one.
struct ReopenCase {
    const char* m_Name;
    bool m_ClosedJustNow;
    platform::DWORD m_Refusal;
    int m_RefusalsBeforeSuccess;
    int m_Attempts;  // that the open makes
    bool m_Opened;
};
std::ostream& operator<<(std::ostream& out, const ReopenCase& c) { return out << c.m_Name; }

class ReopenAfterClose : public testing::TestWithParam<ReopenCase> {};

TEST_P(ReopenAfterClose, RetriesOnlyARefusalRightAfterOurClose) {
    const ReopenCase& c = GetParam();
    if (c.m_ClosedJustNow) {
        remote::NoteRemoteClose();
    } else {
        // Noting a close and then outwaiting the window gives the last close a known age, whatever
        // earlier cases in this process noted.
        remote::NoteRemoteClose();
        std::this_thread::sleep_for(remote::kRecentClose + 20ms);
    }
    int attempts = 0;
    platform::DWORD error = ERROR_SUCCESS;
    const std::unique_ptr<int> opened =
        remote::OpenAfterOwnClose(1000ms, error, [&](platform::DWORD& refusal) {
            // The count goes up on refused and successful calls alike. With three refusals, calls
            // one to three fail and the fourth returns the object.
            if (attempts++ < c.m_RefusalsBeforeSuccess) {
                refusal = c.m_Refusal;
                return std::unique_ptr<int>();
            }
            return std::make_unique<int>(1);
        });
    EXPECT_EQ(attempts, c.m_Attempts);
    EXPECT_EQ(opened != nullptr, c.m_Opened);
    if (!c.m_Opened) {
        EXPECT_EQ(error, c.m_Refusal);
    }
}

// Both conditions are needed for a retry: the last row has a recent close but an error that is
// final at once.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ReopenAfterClose,
    testing::Values(ReopenCase{"turned away just after our close", true, ERROR_ACCESS_DENIED, 3, 4, true},
                    ReopenCase{"refused just after our close", true, ERROR_CONNECTION_REFUSED, 2, 3, true},
                    ReopenCase{"turned away long after our close", false, ERROR_ACCESS_DENIED, 3, 1, false},
                    ReopenCase{"another failure just after our close", true, ERROR_SEM_TIMEOUT, 3, 1, false}),
    scftest::CaseName());

TEST(ReopenAfterCloseBound, RefusalsRightAfterACloseEndWithTheWindowOrTheTimeout) {
    for (const auto timeout : {50ms, 2000ms}) {
        // Noted anew for each timeout, since the round before has used up some or all of the
        // window.
        remote::NoteRemoteClose();
        const auto start = std::chrono::steady_clock::now();
        platform::DWORD error = ERROR_SUCCESS;
        const std::unique_ptr<int> opened =
            remote::OpenAfterOwnClose(timeout, error, [](platform::DWORD& refusal) {
                refusal = ERROR_ACCESS_DENIED;
                return std::unique_ptr<int>();
            });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(error, static_cast<platform::DWORD>(ERROR_ACCESS_DENIED));
        // Whichever limit is shorter must end the retries. With a timeout of 50 ms the call may
        // take at most 150 ms, the extra 100 ms allowing for late wake-ups.
        EXPECT_LE(took, std::min<std::chrono::milliseconds>(timeout, remote::kRecentClose) + 100ms);
    }
}

}  // namespace
