// The windows' one way of waiting for the watch, in virtual time.
#include "app/probe.h"

#include "core/virtual_clock_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace strido {
namespace {

// The progress window's handshake: checked 1.5 s after the first question and 2.5 s after each further
// one, three questions in all.
constexpr Probe::Plan kPlan{1.5, 2.5, 3};

struct Row {
    const char* name;
    int countBefore;                // left in the shared counter by an earlier window
    std::optional<double> answerAt;  // when the answer comes in
    std::optional<double> stopAt;    // when the window ends the probe
    std::vector<double> asks;        // when the questions went out
    std::optional<double> gaveUpAt;
    int countAfter;
};

TEST(Probe, AsksWaitsAndGivesUpAfterItsAttempts) {
    const Row rows[] = {
        {"answered on the first try", 0, 1.0, {}, {0.0}, {}, 0},
        {"answered on the last try", 0, 5.0, {}, {0.0, 1.5, 4.0}, {}, 0},
        {"never answered", 0, {}, {}, {0.0, 1.5, 4.0}, 6.5, 0},
        {"stopped mid-wait", 0, {}, 2.0, {0.0, 1.5}, {}, 1},
        {"an answer after the stop changes nothing", 0, 3.0, 2.0, {0.0, 1.5}, {}, 1},
        {"an earlier window's unanswered check counts", 1, {}, {}, {0.0, 1.5}, 4.0, 0},
        {"an earlier window's count goes when this one is answered", 2, 1.0, {}, {0.0}, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualClockLoop loop;
        const double start = loop.now();
        int shared = row.countBefore;
        std::vector<double> asks;
        std::optional<double> gaveUpAt;
        Probe probe(loop, shared);
        if (row.answerAt) loop.schedule(*row.answerAt, [&] { probe.answered(); });
        if (row.stopAt) loop.schedule(*row.stopAt, [&] { probe.stop(); });
        probe.start(kPlan, [&] { asks.push_back(loop.now() - start); }, [&] { gaveUpAt = loop.now() - start; });
        EXPECT_TRUE(probe.running());
        loop.advance(60.0);
        EXPECT_EQ(asks, row.asks);
        EXPECT_EQ(gaveUpAt, row.gaveUpAt);
        EXPECT_EQ(shared, row.countAfter);
        EXPECT_FALSE(probe.running()) << "a check is still pending";
    }
}

// A question that reaches the watch some time after it is asked (the handshake behind the clock
// sentence) has each wait counted from then, so the watch gets the same time to answer.
TEST(Probe, WaitsCountFromWhenTheQuestionReachesTheWatch) {
    VirtualClockLoop loop;
    const double start = loop.now();
    std::vector<double> asks;
    std::optional<double> gaveUpAt;
    Probe probe(loop);
    probe.start({1.5, 2.5, 3, 1.5}, [&] { asks.push_back(loop.now() - start); },
                [&] { gaveUpAt = loop.now() - start; });
    loop.advance(60.0);
    EXPECT_EQ(asks, (std::vector<double>{0.0, 3.0, 7.0}));
    EXPECT_EQ(gaveUpAt, 11.0);
}

// A second start replaces the probe under way: its check never runs, and only the new one gives up.
TEST(Probe, StartingAgainReplacesTheProbeUnderWay) {
    VirtualClockLoop loop;
    const double start = loop.now();
    std::vector<double> asks;
    int firstGaveUp = 0;
    std::optional<double> secondGaveUpAt;
    Probe probe(loop);
    probe.start({1.5, 1.5, 1}, [&] { asks.push_back(loop.now() - start); }, [&] { ++firstGaveUp; });
    loop.advance(1.0);
    probe.start({2.0, 1.0, 2}, [&] { asks.push_back(loop.now() - start); },
                [&] { secondGaveUpAt = loop.now() - start; });
    loop.advance(60.0);
    EXPECT_EQ(asks, (std::vector<double>{0.0, 1.0, 3.0}));
    EXPECT_EQ(firstGaveUp, 0);
    EXPECT_EQ(secondGaveUpAt, 4.0);
}

// Giving up may close the window that owns the probe.
TEST(Probe, GivingUpMayDestroyTheProbe) {
    VirtualClockLoop loop;
    auto probe = std::make_unique<Probe>(loop);
    bool gaveUp = false;
    probe->start({1.0, 1.0, 2}, [] {}, [&] {
        gaveUp = true;
        probe.reset();
    });
    loop.advance(5.0);
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(probe, nullptr);
}

}  // namespace
}  // namespace strido
