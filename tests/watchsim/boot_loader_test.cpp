/*
 * Drives the simulated watch's boot loader over the client link with binary frames: read 0xA5,
 * checksum 0xA4, write 0xA1 and start 0xA8. Each frame has a 9-byte head. Read, write and start
 * answers echo that head, and reads add the data after it. A checksum answer carries the command
 * byte, the little-endian address and a 32-bit byte sum. Without the agent loaded, reads and
 * writes go unanswered.
 */
#include "simulator_fixture.h"

#include "tools/watchsim/memory_image.h"

#include <numeric>

namespace strido::test {
namespace {

class BootLoaderTest : public SimulatorTest {};

// Sums the bytes from offset from onward in 32 bits, as the checksum answer does. Callers pass 9
// to skip the echoed head.
std::uint32_t byteSum(const Bytes& bytes, std::size_t from = 0) {
    return std::accumulate(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), std::uint32_t{0});
}

Bytes pattern(std::size_t size, std::uint8_t start) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

TEST_F(BootLoaderTest, AgentIsStoredSummedAndStarted) {
    startWatch();
    enterBootLoader();
    loadAgent();
    const Bytes agent = committedAgent();
    // The agent's stored memory matches the committed agent from byte 1040 on. The 0x1C00 in the
    // checksum frame is the same 7168 bytes.
    EXPECT_EQ(watch->agentMemory(7168), Bytes(agent.begin() + 1040, agent.end()));
    EXPECT_EQ(client->exchange(frame(0xA4, kAgentAddress, 0x1C00), 9),
              (Bytes{0xA4, 0x00, 0x00, 0x00, 0x20, 0x8C, 0x9E, 0x0A, 0x00}));
    EXPECT_FALSE(watch->agentRunning());
    startAgent();
    EXPECT_TRUE(watch->agentRunning());
    EXPECT_EQ(watch->counters().agentWrites, 56u);
}

TEST_F(BootLoaderTest, WithoutTheAgentReadsAndFlashWritesAreRefused) {
    startWatch();
    enterBootLoader();
    // A read, a read in the firmware area, a flash write and a checksum are all sent before any
    // agent is loaded, and none may be answered.
    client->send(frame(0xA5, 0, 0x8000));
    client->send(frame(0xA5, kFirmwareStart, 128));
    client->send(frame(0xA1, 0x08000000, 4, Bytes{1, 2, 3, 4}));
    client->send(frame(0xA4, kFirmwareStart, 128));
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
    EXPECT_TRUE(watch->flash().empty());
    EXPECT_EQ(watch->counters().reads, 0u);
}

TEST_F(BootLoaderTest, ConnectionTestBlocksSumAsTheChecksumFrameSays) {
    startWatch();
    bootWithAgent();
    std::uint32_t previousSum = 0;
    // Steps through the firmware area in 128-byte blocks. Each answer is 137 bytes: the 9-byte
    // echo plus the data.
    for (std::uint32_t address = kFirmwareStart; address < 0x08001680; address += 128) {
        SCOPED_TRACE(address);
        const Bytes request = frame(0xA5, address, 128);
        const Bytes answer = client->exchange(request, 137);
        ASSERT_EQ(answer.size(), 137u);
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), request);
        const Bytes checksum = client->exchange(frame(0xA4, address, 128), 9);
        ASSERT_EQ(checksum.size(), 9u);
        EXPECT_EQ(checksum[0], 0xA4);
        EXPECT_EQ(getLe32(&checksum[5]), byteSum(answer, 9));
        // The firmware area has content: blocks differ, so a test that sums them can tell them apart.
        EXPECT_NE(byteSum(answer, 9), previousSum);
        // previousSum starts at 0, so even the first block must sum to something nonzero.
        previousSum = byteSum(answer, 9);
    }
}

TEST_F(BootLoaderTest, WholeMemoryReadsBackAsTheImage) {
    auto options = defaultOptions();
    options.memory.seed = 42;
    // Page A starts with the value 9, and page B holds the empty run index sequence. The checks at
    // 0x8000 and 0x9000 look for these.
    options.memory.pageA = {9, {1, 85}};
    options.memory.pageB = {kEmptyRunIndexSequence, {}};
    startWatch(options);
    bootWithAgent();

    Bytes fetched;
    fetched.reserve(kActivityMemorySize);
    // Fetches all of activity memory in 0x8000-byte blocks. Each answer is 32777 bytes: the 9-byte
    // echo plus 32768 data bytes.
    for (std::uint32_t address = 0; address < kActivityMemorySize; address += 0x8000) {
        const Bytes request = frame(0xA5, address, 0x8000);
        const Bytes answer = client->exchange(request, 32777);
        ASSERT_EQ(answer.size(), 32777u) << "block at " << address;
        ASSERT_EQ(Bytes(answer.begin(), answer.begin() + 9), request);
        fetched.insert(fetched.end(), answer.begin() + 9, answer.end());
    }
    EXPECT_TRUE(fetched == makeMemoryImage(options.memory));
    EXPECT_TRUE(fetched == watch->memoryImage());
    EXPECT_EQ(getLe32(&fetched[0x8000]), 9u);
    EXPECT_EQ(fetched[0x8000 + 16], 0x55);
    EXPECT_EQ(fetched[0x8000 + 16 + 48 * 84], 0x55);
    EXPECT_EQ(getLe32(&fetched[0x9000]), 0xFFFFFFFFu);
    EXPECT_EQ(watch->counters().blockReads, 256u);
}

TEST_F(BootLoaderTest, FirmwareWritesLandInFlashAndReadBack) {
    startWatch();
    bootWithAgent();
    const Bytes image0 = pattern(300, 7);
    // The 300 bytes go in pieces of 128, 128 and 44; std::min cuts the last piece.
    for (std::size_t done = 0; done < image0.size(); done += 128) {
        const std::size_t n = std::min<std::size_t>(128, image0.size() - done);
        const Bytes request = frame(0xA1, 0x00040000 + static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(n),
                                    Bytes(image0.begin() + static_cast<std::ptrdiff_t>(done),
                                          image0.begin() + static_cast<std::ptrdiff_t>(done + n)));
        ASSERT_EQ(client->exchange(request, request.size()), request);
    }
    const Bytes image1 = pattern(48, 200);
    const Bytes request = frame(0xA1, 0x08000000, 48, image1);
    ASSERT_EQ(client->exchange(request, request.size()), request);

    const auto flash = watch->flash();
    // The three touching writes at 0x00040000 show as one flash entry, so there are two entries.
    // There are still four flash writes: three plus one.
    ASSERT_EQ(flash.size(), 2u);
    EXPECT_EQ(flash.at(0x00040000), image0);
    EXPECT_EQ(flash.at(0x08000000), image1);
    EXPECT_EQ(watch->counters().flashWrites, 4u);

    // What was written is what the firmware area now reads and sums to.
    const Bytes readBack = client->exchange(frame(0xA5, 0x08000000, 48), 57);
    // 57 bytes were asked for: 9 echoed plus the 48 read back.
    EXPECT_EQ(Bytes(readBack.begin() + 9, readBack.end()), image1);
    const Bytes checksum = client->exchange(frame(0xA4, 0x08000000, 48), 9);
    EXPECT_EQ(getLe32(&checksum[5]), byteSum(image1));
}

TEST_F(BootLoaderTest, RunIndexRecordIsKeptAndActivityMemoryUnchanged) {
    startWatch();
    bootWithAgent();
    // A 96-byte record is written to 0x7000. Its answer is 105 bytes: the echo of the whole head
    // and data.
    Bytes record{'K', 'B', '4', '2', 2, 0, 0, 0, 3, 10};
    record.resize(96, 0);
    const Bytes request = frame(0xA1, 0x7000, 96, record);
    EXPECT_EQ(client->exchange(request, 105), request);
    ASSERT_TRUE(watch->runIndexRecord().has_value());
    // The record is kept apart from memory: the image checked next is still the one built from the
    // default options.
    EXPECT_EQ(*watch->runIndexRecord(), record);
    // A later fetch still matches the image the watch was made with.
    EXPECT_TRUE(watch->memoryImage() == makeMemoryImage(defaultOptions().memory));
}

TEST_F(BootLoaderTest, FirmwareStartReturnsToNormalMode) {
    startWatch();
    bootWithAgent();
    const Bytes start = frame(0xA8, kFirmwareStart, 1);
    EXPECT_EQ(client->exchange(start, 9), start);
    EXPECT_FALSE(watch->inBootLoader());
    EXPECT_FALSE(watch->agentRunning());
    // After leaving the boot loader, the link carries text sentences at 9600 baud.
    client->setBaud(B9600);
    EXPECT_EQ(client->exchangeLine("$PTSI1600,8*0D\r\n"), sentence("PTSI1600,8,45"));
    // Binary frames mean nothing to the normal firmware.
    client->send(frame(0xA5, 0, 16));
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
}

TEST_F(BootLoaderTest, FramesSplitAcrossWritesOrMergedInOneAreEachAnswered) {
    startWatch();
    bootWithAgent();
    const Bytes read = frame(0xA5, 0x100, 16);
    // The 9-byte read frame arrives in pieces of 1, 5 and 3 bytes, with pauses between them.
    client->send(Bytes(read.begin(), read.begin() + 1));
    client->receiveUntilQuiet(50ms);
    client->send(Bytes(read.begin() + 1, read.begin() + 6));
    client->receiveUntilQuiet(50ms);
    client->send(Bytes(read.begin() + 6, read.end()));
    const Bytes image = watch->memoryImage();
    Bytes expected = read;
    expected.insert(expected.end(), image.begin() + 0x100, image.begin() + 0x110);
    // 25 bytes: the 9 echoed plus the 16 image bytes from 0x100.
    EXPECT_EQ(client->receive(25), expected);

    const Bytes write = frame(0xA1, 0x08010000, 3, Bytes{9, 8, 7});
    const Bytes checksum = frame(0xA4, 0x08010000, 3);
    Bytes merged = write;
    merged.insert(merged.end(), checksum.begin(), checksum.end());
    merged.insert(merged.end(), read.begin(), read.end());
    // A write, a checksum and a read sent in one go are each answered, in order.
    client->send(merged);
    Bytes answers = write;
    // The checksum answer is 0xA4, then address 0x08010000 little-endian, then the sum 9 + 8 + 7 =
    // 24.
    for (std::uint8_t b : Bytes{0xA4, 0x00, 0x00, 0x01, 0x08, 24, 0, 0, 0}) answers.push_back(b);
    answers.insert(answers.end(), expected.begin(), expected.end());
    EXPECT_EQ(client->receive(answers.size()), answers);
    EXPECT_TRUE(client->receiveUntilQuiet().empty());
}

}  // namespace
}  // namespace strido::test
