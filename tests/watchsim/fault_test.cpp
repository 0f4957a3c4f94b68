/*
 * Drives a simulated watch through injected faults and checks how each one changes what a client
 * receives over the watch's serial link. Each test starts the simulator and brings it into the
 * mode it needs, either normal or with the agent running. It then arms a fault on the watch object
 * and compares the received bytes with answers built from the watch's own memory image. Most
 * faults are one-shot, spent by the next matching answer, so the tests also check that the
 * exchange after the fault is clean again. The unplug tests also check that the device link is
 * gone and that a replugged watch starts fresh.
 */
#include "simulator_fixture.h"

#include <sys/stat.h>

#include <functional>

namespace strido::test {
namespace {

class FaultTest : public SimulatorTest {
protected:
    // Copies the bytes from the whole image on each call. address plus size must lie inside the
    // image, since the iterators are not checked.
    Bytes memoryAt(std::uint32_t address, std::size_t size) {
        const Bytes image = watch->memoryImage();
        return Bytes(image.begin() + address, image.begin() + address + static_cast<std::ptrdiff_t>(size));
    }

    // Builds the clean answer to a read request: the request's own frame header, then the memory
    // bytes. For 16 bytes that is 9 + 16 = 25 bytes, the size the read exchanges below wait for.
    Bytes readAnswer(std::uint32_t address, std::uint32_t size) {
        Bytes answer = frame(0xA5, address, size);
        const Bytes data = memoryAt(address, size);
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }

    // lstat looks at the link itself, so a link whose target is gone still counts as present.
    static bool linkExists(const std::string& path) {
        struct stat info{};
        return ::lstat(path.c_str(), &info) == 0;
    }
};

TEST_F(FaultTest, SilenceAfterFramesStopsEveryAnswer) {
    startWatch();
    bootWithAgent();
    // The third request and the handshake are sent without waiting for answers, because none
    // should come. Two answered frames spend the limit.
    watch->setSilenceAfterFrames(2);
    EXPECT_EQ(client->exchange(frame(0xA5, 0, 16), 25), readAnswer(0, 16));
    EXPECT_EQ(client->exchange(frame(0xA5, 16, 16), 25), readAnswer(16, 16));
    client->send(frame(0xA5, 32, 16));
    client->send(kHandshake);
    EXPECT_TRUE(client->receiveUntilQuiet().empty());

    // The silence lasts until cleared; the same read that went unanswered is answered once the
    // faults are cleared.
    watch->clearFaults();
    EXPECT_EQ(client->exchange(frame(0xA5, 32, 16), 25), readAnswer(32, 16));
}

TEST_F(FaultTest, CorruptEchoFlipsOneHeaderByteOfTheNextEchoOnly) {
    startWatch();
    bootWithAgent();
    // One request of each kind: a write to a flash address, a read, and an 0xA8 frame to the agent
    // address.
    const Bytes frames[] = {frame(0xA1, 0x08002000, 4, Bytes{1, 2, 3, 4}), frame(0xA5, 0, 16),
                            frame(0xA8, kAgentAddress, 1)};
    for (const Bytes& request : frames) {
        SCOPED_TRACE(static_cast<int>(request[0]));
        // A read answers 25 bytes (9-byte header plus 16 data bytes); the other frames are echoed
        // back at their own length.
        const std::size_t size = request[0] == 0xA5 ? 25 : request.size();
        const Bytes clean = client->exchange(request, size);
        watch->corruptNextEcho();
        Bytes corrupted = client->exchange(request, size);
        ASSERT_EQ(corrupted.size(), size);
        // Only byte 1 is flipped, by XOR with 0xFF. Restoring it must give back the clean answer,
        // and the exchange after that must be clean again.
        EXPECT_EQ(corrupted[1], clean[1] ^ 0xFF);
        corrupted[1] = clean[1];
        EXPECT_EQ(corrupted, clean);
        EXPECT_EQ(client->exchange(request, size), clean);
    }
}

TEST_F(FaultTest, CorruptEchoAfterFirmwareFramesCountsFlashWritesOnly) {
    startWatch();
    enterBootLoader();
    // Armed before the agent load, so the agent's frames and the read that follows must not count.
    // Only writes to flash addresses count, and the echo after the first such write is spoilt.
    watch->corruptEchoAfterFirmwareFrames(1);
    loadAgent();
    startAgent();
    const Bytes writes[] = {frame(0xA1, 0x08002000, 4, Bytes{1, 2, 3, 4}), frame(0xA1, 0x08002004, 4, Bytes{5, 6, 7, 8}),
                            frame(0xA1, 0x08002008, 4, Bytes{9, 10, 11, 12})};
    EXPECT_EQ(client->exchange(frame(0xA5, 0, 16), 25), readAnswer(0, 16));
    EXPECT_EQ(client->exchange(writes[0], writes[0].size()), writes[0]);
    Bytes corrupted = writes[1];
    corrupted[1] ^= 0xFF;
    EXPECT_EQ(client->exchange(writes[1], writes[1].size()), corrupted);
    EXPECT_EQ(client->exchange(writes[2], writes[2].size()), writes[2]);
}

TEST_F(FaultTest, HeldFirmwareEchoWaitsForItsRelease) {
    startWatch();
    enterBootLoader();
    // A 60-second delay is far beyond the test's waits, so the held echo can only come out through
    // releaseLateAnswer.
    watch->setLateAnswerDelay(60);
    watch->holdEchoAfterFirmwareFrames(1);
    loadAgent();
    startAgent();
    const Bytes writes[] = {frame(0xA1, 0x08002000, 4, Bytes{1, 2, 3, 4}), frame(0xA1, 0x08002004, 4, Bytes{5, 6, 7, 8})};
    EXPECT_EQ(client->exchange(frame(0xA5, 0, 16), 25), readAnswer(0, 16)) << "reads are not counted";
    EXPECT_EQ(client->exchange(writes[0], writes[0].size()), writes[0]);
    client->send(writes[1]);
    // Waiting for the second flash write first shows that the write was done, so the silence that
    // follows comes from the hold, not from a slow watch.
    ASSERT_TRUE(watch->waitUntil([&] { return watch->counters().flashWrites == 2; }, 5s));
    EXPECT_TRUE(client->receiveUntilQuiet(200ms).empty()) << "the second echo is held";
    watch->releaseLateAnswer();
    EXPECT_EQ(client->receive(writes[1].size(), 5s), writes[1]);
}

TEST_F(FaultTest, WrongAgentChecksumIsOffByOneForTheAgentOnly) {
    startWatch();
    enterBootLoader();
    loadAgent();
    watch->setWrongAgentChecksum(true);
    // The spoilt sum is only for the agent region; below, the sum over firmware memory must still
    // equal the byte sum of the 128 data bytes after the 9-byte header, read from bytes 5 to 8 as
    // little-endian.
    EXPECT_EQ(client->exchange(frame(0xA4, kAgentAddress, 0x1C00), 9),
              (Bytes{0xA4, 0x00, 0x00, 0x00, 0x20, 0x8D, 0x9E, 0x0A, 0x00}));
    startAgent();
    const Bytes block = client->exchange(frame(0xA5, kFirmwareStart, 128), 137);
    std::uint32_t sum = 0;
    for (std::size_t i = 9; i < block.size(); ++i) sum += block[i];
    const Bytes checksum = client->exchange(frame(0xA4, kFirmwareStart, 128), 9);
    EXPECT_EQ(getLe32(&checksum[5]), sum);
}

TEST_F(FaultTest, DroppedAndSurplusBytesChangeTheNextAnswerOnly) {
    startWatch();
    bootWithAgent();
    const Bytes whole = readAnswer(0, 16);

    watch->dropFromNextAnswer(5);
    // Dropping 5 bytes leaves 25 − 5 = 20, the tail of the answer is cut off, and nothing trails
    // after it.
    EXPECT_EQ(client->exchange(frame(0xA5, 0, 16), 20), Bytes(whole.begin(), whole.end() - 5));
    EXPECT_TRUE(client->receiveUntilQuiet().empty());

    watch->addSurplusToNextAnswer(3);
    Bytes longer = whole;
    longer.insert(longer.end(), 3, 0xEE);
    // Three 0xEE bytes appended give 25 + 3 = 28. The third read shows both faults are spent.
    EXPECT_EQ(client->exchange(frame(0xA5, 0, 16), 28), longer);
    EXPECT_TRUE(client->receiveUntilQuiet().empty());

    EXPECT_EQ(client->exchange(frame(0xA5, 0, 16), 25), whole);
}

// Small reads with block addresses keep the exchanges short: a block fault goes by the address.
TEST_F(FaultTest, BlockFaultSpoilsTheFirstReadOfItsBlockOnly) {
    // Block 3 of 32 KiB blocks, address 0x18000; setBlockFault takes the block number, not the
    // address.
    const std::uint32_t block = 0x8000 * 3;
    const struct {
        const char* name;
        BlockFaultKind kind;
        std::function<Bytes(Bytes)> expected;
    } rows[] = {
        {"drop", BlockFaultKind::Drop, [](Bytes) { return Bytes{}; }},
        {"cut short", BlockFaultKind::CutShort, [](Bytes a) { return Bytes(a.begin(), a.begin() + 12); }},
        {"header", BlockFaultKind::CorruptHeader, [](Bytes a) { a[1] ^= 0xFF; return a; }},
        {"data", BlockFaultKind::CorruptData, [](Bytes a) { a[9 + 8] ^= 0x01; return a; }},
        {"surplus", BlockFaultKind::Surplus, [](Bytes a) { a.insert(a.end(), 8, 0xEE); return a; }},
    };
    startWatch();
    bootWithAgent();
    const Bytes clean = readAnswer(block, 16);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = watch->readsPerAddress()[block];
        watch->setBlockFault(row.kind, 3);
        // A read of block 2 first, to show the armed fault waits for its own block.
        EXPECT_EQ(client->exchange(frame(0xA5, 0x8000 * 2, 16), 25), readAnswer(0x8000 * 2, 16)) << "another block";
        client->send(frame(0xA5, block, 16));
        EXPECT_EQ(client->receiveUntilQuiet(100ms), row.expected(clean));
        EXPECT_EQ(client->exchange(frame(0xA5, block, 16), 25), clean) << "the fault is spent";
        // Both the spoilt and the clean read count, so each row adds 2; the five rows arm five
        // faults in all.
        EXPECT_EQ(watch->readsPerAddress()[block], before + 2);
    }
    EXPECT_EQ(watch->counters().blockFaults, 5u);
}

TEST_F(FaultTest, LastingBlockFaultHitsEveryLaterBlock) {
    startWatch();
    bootWithAgent();
    // The third argument keeps the fault armed. Block 1 at 0x8000 lies below block 2 and stays
    // clean.
    watch->setBlockFault(BlockFaultKind::CorruptHeader, 2, true);
    EXPECT_EQ(client->exchange(frame(0xA5, 0x8000, 16), 25), readAnswer(0x8000, 16));
    // Block 2 twice, and the last 32 KiB block of the 8 MiB image (0x800000 − 0x8000 = 0x7F8000),
    // all get a spoilt header.
    for (const std::uint32_t address : {0x10000u, 0x10000u, 0x7F8000u}) {
        Bytes spoilt = readAnswer(address, 16);
        spoilt[1] ^= 0xFF;
        EXPECT_EQ(client->exchange(frame(0xA5, address, 16), 25), spoilt) << address;
    }
    // Both reads of 0x10000 are counted, so a repeated read is not folded into one.
    EXPECT_EQ(watch->readsPerAddress()[0x10000], 2u);
}

TEST_F(FaultTest, LateAnswerIsHeldBackWhileTheNextRequestWaits) {
    startWatch();
    bootWithAgent();
    const Bytes clean = readAnswer(0, 16);
    // Holds the answer of block 0 for 0.4 s; the second request is answered only after it, so 50 =
    // 2 × 25 bytes arrive in order after at least 400 ms.
    watch->setLateAnswerDelay(0.4);
    watch->setBlockFault(BlockFaultKind::Late, 0);
    const auto start = std::chrono::steady_clock::now();
    client->send(frame(0xA5, 0, 16));
    client->send(frame(0xA5, 0, 16));
    Bytes twice = clean;
    twice.insert(twice.end(), clean.begin(), clean.end());
    EXPECT_EQ(client->receive(50, 5s), twice) << "the held answer first, then the next one";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);

    // Held for long, it goes out when released.
    watch->setLateAnswerDelay(60);
    watch->setBlockFault(BlockFaultKind::Late, 0);
    client->send(frame(0xA5, 0, 16));
    // Two block faults in this test means the second late fault has fired before the silence is
    // checked.
    ASSERT_TRUE(watch->waitUntil([&] { return watch->counters().blockFaults == 2; }, 5s));
    EXPECT_TRUE(client->receiveUntilQuiet(200ms).empty());
    watch->releaseLateAnswer();
    EXPECT_EQ(client->receive(25, 5s), clean);
}

TEST_F(FaultTest, DroppedBytesApplyToTextRepliesToo) {
    startWatch();
    // Dropping 2 bytes takes the closing carriage return and line feed off the sentence reply.
    watch->dropFromNextAnswer(2);
    client->send("$PTSI1600,8*0D\r\n");
    EXPECT_EQ(text(client->receiveUntilQuiet()), "$PTSI1600,8,45*20");
}

TEST_F(FaultTest, UnplugInTheMiddleOfTheFetch) {
    startWatch();
    bootWithAgent();
    // Two full 32 KiB reads (9 + 0x8000 = 32777 bytes each) are answered; the third request
    // unplugs the watch instead, so only 2 block reads are counted.
    watch->unplugAfterReadBlocks(2);
    EXPECT_EQ(client->exchange(frame(0xA5, 0, 0x8000), 32777).size(), 32777u);
    EXPECT_EQ(client->exchange(frame(0xA5, 0x8000, 0x8000), 32777).size(), 32777u);
    client->send(frame(0xA5, 0x10000, 0x8000));
    ASSERT_TRUE(watch->waitUntil([&] { return !watch->isPlugged(); }, 10s));
    EXPECT_FALSE(linkExists(watch->linkPath()));
    int error = 0;
    EXPECT_LE(client->readAfterHangup(error), 0);
    EXPECT_EQ(watch->counters().blockReads, 2u);
    EXPECT_EQ(watch->counters().unplugs, 1u);

    // Plugged in again, it is a fresh device that starts in normal mode.
    watch->plug();
    ASSERT_TRUE(linkExists(watch->linkPath()));
    // The old client's end went away with the unplug, so a new client is opened on the new link.
    client = std::make_unique<WatchClient>(watch->linkPath());
    EXPECT_FALSE(watch->inBootLoader());
    EXPECT_EQ(client->exchangeLine("$PTSI1600,8*0D\r\n"), sentence("PTSI1600,8,45"));
}

TEST_F(FaultTest, UnplugInTheMiddleOfTheFirmwareWrite) {
    startWatch();
    bootWithAgent();
    // After one firmware frame the next one unplugs the watch before it is written, so flash keeps
    // only the first 4 bytes.
    watch->unplugAfterFirmwareFrames(1);
    const Bytes first = frame(0xA1, 0x08002000, 4, Bytes{1, 2, 3, 4});
    EXPECT_EQ(client->exchange(first, first.size()), first);
    client->send(frame(0xA1, 0x08002004, 4, Bytes{5, 6, 7, 8}));
    ASSERT_TRUE(watch->waitUntil([&] { return !watch->isPlugged(); }, 10s));
    EXPECT_FALSE(linkExists(watch->linkPath()));
    EXPECT_EQ(watch->flash(), (std::map<std::uint32_t, Bytes>{{0x08002000, Bytes{1, 2, 3, 4}}}));
}

}  // namespace
}  // namespace strido::test
