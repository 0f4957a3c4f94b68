// The call thread's ending: calls it was given are lost when it goes, unless its owner asks it to
// finish them first, as an owner whose call is the program's last word must.
#include "core/call_thread.h"
#include "core/virtual_clock_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace strido {
namespace {

TEST(CallThreadTest, FinishWaitsForEveryCallGivenAndGoingDropsTheRest) {
    const struct {
        const char* name;
        bool finish;
        int made;
    } rows[] = {{"finished", true, 3}, {"gone at once", false, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualClockLoop loop;
        std::atomic<int> made{0};
        std::atomic<bool> firstStarted{false};
        {
            CallThread calls(loop.handle());
            // Each call takes a while, as a call to a slow daemon does; the first is under way before the
            // owner goes, so only the two behind it are at stake.
            for (int i = 0; i < 3; ++i) {
                calls.run([&, i] {
                    firstStarted = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 200 : 10));
                    ++made;
                });
            }
            while (!firstStarted) std::this_thread::yield();
            if (row.finish) calls.finish();
        }
        EXPECT_EQ(made.load(), row.made);
    }
}

}  // namespace
}  // namespace strido
