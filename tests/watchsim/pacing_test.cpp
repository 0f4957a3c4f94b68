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
    // 9600 baud: 960 bytes/s, so the 16-byte memory query and its 19-byte answer take about 36 ms.
    client->setBaud(B9600);
    EXPECT_GE(secondsFor(Bytes{'$', 'P', 'T', 'S', 'I', '1', '6', '0', '0', ',', '8', '*', '0', 'D', '\r', '\n'}, 19), 0.03);

    // 460800 baud: one 32 KiB block answer takes about 0.71 s; far less than it would at 9600.
    bootWithAgent();
    const double block = secondsFor(frame(0xA5, 0, 0x8000), 32777);
    EXPECT_GE(block, 0.6);
    EXPECT_LT(block, 10.0);
}

TEST_F(PacingTest, PacedAnswerArrivesInPieces) {
    // Twelve pieces of 4 bytes, about 4 ms apart at 9600 baud.
    startPaced(4);
    client->setBaud(B9600);
    client->send(std::string("$PTSI510,0*36\r\n"));
    EXPECT_GE(client->readsWhileReceiving(45), 3);
}

}  // namespace
}  // namespace strido::test
