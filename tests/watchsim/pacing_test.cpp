#include "simulator_fixture.h"

namespace strido::test {
namespace {

using Clock = std::chrono::steady_clock;

class PacingTest : public SimulatorTest {
protected:
    void startPaced(std::size_t chunkSize = 0) {
        auto options = defaultOptions();
        options.pacing = true;
        options.chunkSize = chunkSize;
        startWatch(options);
        bootWithAgent();
    }

    double secondsFor(const Bytes& request, std::size_t answerSize) {
        const auto start = Clock::now();
        const Bytes answer = client->exchange(request, answerSize);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(answer.size(), answerSize);
        return seconds;
    }
};

TEST_F(PacingTest, AnswersTakeTheirLineTimeAtTheClientsBaudRate) {
    startPaced();
    // 9600 baud: 960 bytes/s, so the 9-byte request and 96-byte answer take about 109 ms.
    client->setBaud(B9600);
    EXPECT_GE(secondsFor(frame(0xA5, 0, 87), 96), 0.08);

    // 460800 baud: one 32 KiB block answer takes about 0.71 s; far less than it would at 9600.
    client->setBaud(B460800);
    const double block = secondsFor(frame(0xA5, 0, 0x8000), 32777);
    EXPECT_GE(block, 0.6);
    EXPECT_LT(block, 10.0);
}

TEST_F(PacingTest, PacedAnswerArrivesInPieces) {
    startPaced(16);
    client->setBaud(B9600);
    client->send(frame(0xA5, 0, 128));
    EXPECT_GE(client->readsWhileReceiving(137), 3);
}

}  // namespace
}  // namespace strido::test
