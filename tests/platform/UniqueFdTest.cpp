// UniqueFd: the descriptor is closed exactly once, by its last owner, unless
// it was handed over.
#include "UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace scftest {
namespace {

using platform::posix::UniqueFd;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceByItsLastOwnerUnlessReleased) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        UniqueFd first(ends[0]);
        UniqueFd second(ends[1]);
        UniqueFd moved(std::move(first));
        EXPECT_FALSE(first.Valid());  // NOLINT(bugprone-use-after-move): the moved-from owner holds nothing
        EXPECT_EQ(moved.Get(), ends[0]);
        moved = std::move(second);  // closes what it held
        EXPECT_FALSE(IsOpen(ends[0]));
        EXPECT_TRUE(IsOpen(ends[1]));
        EXPECT_EQ(moved.Release(), ends[1]);
        EXPECT_FALSE(moved.Valid());
    }
    EXPECT_TRUE(IsOpen(ends[1])) << "a released descriptor is its new owner's to close";
    ::close(ends[1]);

    ASSERT_EQ(::pipe(ends), 0);
    { const UniqueFd owner(ends[0]); }
    EXPECT_FALSE(IsOpen(ends[0]));
    ::close(ends[1]);
}

}  // namespace
}  // namespace scftest
