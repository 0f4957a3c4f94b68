#include "simulator_fixture.h"

namespace strido::test {
namespace {

class SentenceTest : public SimulatorTest {};

struct InfoCase {
    const char* name;
    int fields;
    const char* model;
    const char* expected;
};

TEST_F(SentenceTest, InformationReplyCarriesIdentityAndRightChecksum) {
    const InfoCase cases[] = {
        {"seven fields, KB42", 7, "KB42", "PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42"},
        {"seven fields, KA31", 7, "KA31", "PTSI510,1,+08:00,1.00.18,1.00.05,0,KA31"},
        {"six fields, no model", 6, "KA31", "PTSI510,1,+08:00,1.00.18,1.00.05,0"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto options = defaultOptions();
        options.infoFieldCount = row.fields;
        options.modelCode = row.model;
        startWatch(options);
        EXPECT_EQ(client->exchangeLine("$PTSI510,0*36\r\n"), sentence(row.expected));
        client.reset();
        watch.reset();
    }
}

TEST_F(SentenceTest, MemoryAndEraseRepliesAreTheWatchsOwn) {
    auto options = defaultOptions();
    options.memoryUsage = 7;
    startWatch(options);
    EXPECT_EQ(client->exchangeLine("$PTSI1600,8*0D\r\n"), "$PTSI1600,8,7*16\r\n");

    const auto before = watch->memoryImage();
    ASSERT_NE(before[0x8000], 0xFF);
    EXPECT_EQ(client->exchangeLine("$PTSI1600,9*0C\r\n"), "$PTSI1600,9,1*11\r\n");
    // A positive erase leaves the memory empty, and says so in the next memory reply.
    const auto after = watch->memoryImage();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(client->exchangeLine("$PTSI1600,8*0D\r\n"), sentence("PTSI1600,8,0"));

    watch->setEraseAnswer(EraseAnswer::Negative);
    EXPECT_EQ(client->exchangeLine("$PTSI1600,9*0C\r\n"), "$PTSI1600,9,0*10\r\n");
    watch->setEraseAnswer(EraseAnswer::Silent);
    client->send("$PTSI1600,9*0C\r\n");
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
    EXPECT_EQ(watch->counters().erases, 1u);
}

TEST_F(SentenceTest, ClockSentenceIsRecordedOnlyWithRightChecksum) {
    startWatch();
    client->send("$PTSI998,0,6955b900*42\r\n");
    ASSERT_TRUE(watch->waitUntil([&] { return watch->lastClockSetting().has_value(); }, 10s));
    EXPECT_EQ(watch->lastClockSentence(), "$PTSI998,0,6955b900*42");
    EXPECT_EQ(watch->lastClockSetting()->seconds, 1767225600u);
    EXPECT_EQ(watch->lastClockSetting()->extraField, "");

    client->send("$PTSI998,0,6955b900,120*5d\r\n");
    ASSERT_TRUE(watch->waitUntil([&] { return watch->lastClockSetting()->extraField == "120"; }, 10s));

    // A wrong checksum is refused: the recorded clock stays the last good one.
    client->send("$PTSI998,0,6955ba00*42\r\n");
    ASSERT_TRUE(watch->waitUntil([&] { return watch->counters().badSentences == 1; }, 10s));
    EXPECT_EQ(watch->lastClockSetting()->seconds, 1767225600u);
    // The watch does not answer the clock sentence: an answer would land in the handshake.
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
}

TEST_F(SentenceTest, QueriesWithWrongChecksumGetNoAnswer) {
    startWatch();
    client->send("$PTSI510,0*37\r\n$PTSI1600,8*0C\r\n$PTSI1600,8\r\n");
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
    EXPECT_EQ(watch->counters().badSentences, 3u);
}

TEST_F(SentenceTest, LinesAreReassembledAndSeparated) {
    startWatch();
    // Split across writes, with pauses so the watch reads each piece on its own.
    client->send("$PTSI16");
    client->receiveUntilQuiet(50ms);
    client->send("00,8*0");
    client->receiveUntilQuiet(50ms);
    EXPECT_EQ(client->exchangeLine("D\r\n"), sentence("PTSI1600,8,45"));

    // Two queries in one write, after line noise and a broken fragment.
    client->send(std::string("\x01\xFFxx$PTSI1$PTSI510,0*36\r\n$PTSI1600,8*0D\r\n"));
    const std::string expected = sentence("PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42") + sentence("PTSI1600,8,45");
    EXPECT_EQ(text(client->receive(expected.size())), expected);
}

TEST_F(SentenceTest, HandshakeSwitchesToBootLoaderWhichIgnoresSentences) {
    startWatch();
    EXPECT_FALSE(watch->inBootLoader());
    enterBootLoader();
    EXPECT_TRUE(watch->inBootLoader());
    client->send("$PTSI510,0*36\r\n");
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
    // A second handshake (a retried sync) is answered again.
    EXPECT_EQ(client->exchange(kHandshake, 4), kHandshakeAnswer);
}

// A watch hears nothing sent at another rate than the one it listens at. The first bytes read after
// the client changes its rate may have been sent before the change, so each case lets the watch read
// something at the new rate first.
TEST_F(SentenceTest, SentencesAndFramesAtTheWrongRateAreIgnoredAndCounted) {
    startWatch();
    client->setBaud(B460800);
    client->send(Bytes{0xA5, 0, 0, 0, 0, 1, 0, 0, 0});  // noise in normal mode, read at 460800
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
    client->send("$PTSI510,0*36\r\n");
    EXPECT_TRUE(client->receiveUntilQuiet().empty()) << "a sentence at 460800 was answered";
    EXPECT_EQ(watch->counters().wrongRateSentences, 1u);

    client->setBaud(B9600);
    EXPECT_EQ(client->exchangeLine("$PTSI1600,8*0D\r\n"), sentence("PTSI1600,8,45"));
    client->send(kHandshake);
    EXPECT_TRUE(client->receiveUntilQuiet().empty()) << "a handshake at 9600 was answered";
    EXPECT_FALSE(watch->inBootLoader());
    EXPECT_EQ(watch->counters().wrongRateFrames, 1u);

    enterBootLoader();
    client->setBaud(B9600);
    client->send("$PTSI1600,8*0D\r\n");  // settles the rate: the boot loader takes it for noise
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
    client->send(frame(0xA8, kFirmwareStart, 1));
    EXPECT_TRUE(client->receiveUntilQuiet().empty()) << "a firmware start frame at 9600 was answered";
    EXPECT_EQ(watch->counters().wrongRateFrames, 2u);
    EXPECT_TRUE(watch->inBootLoader()) << "a firmware start frame at 9600 started the firmware";
    EXPECT_EQ(watch->counters().wrongRateSentences, 1u);
}

TEST_F(SentenceTest, WrongHandshakeIsNotAnswered) {
    startWatch();
    client->send(Bytes{0xA0, 0x0A, 0x50, 0x06});
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
    EXPECT_FALSE(watch->inBootLoader());
}

}  // namespace
}  // namespace strido::test
