/*
 * Tests that a UniqueFd move passes the descriptor on and that assignment or reset closes what was
 * held. Also tests that writeAll reports a refused write as false with errno kept.
 */
#include "core/unique_fd.h"
#include "core/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace strido {
namespace {

TEST(UniqueFd, OneOwnerClosesOnce) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd writer(ends[1]);
    UniqueFd first(ends[0]);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), ends[0]);
    second = std::move(writer);
    // The read end closed on reassignment; the write end is now second's alone.
    EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
    EXPECT_EQ(second.get(), ends[1]);
    second.reset();
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
}

TEST(WriteAll, RefusedWriteIsAFailureWithItsReason) {
    UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly.valid());
    // Cleared first, so an EBADF seen afterwards can only come from this write.
    errno = 0;
    EXPECT_FALSE(writeAll(readOnly.get(), "x", 1));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace strido
