#include "cli_job_fixture.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace strido::test {
namespace {

namespace fs = std::filesystem;

using CliJobTest = CliJobFixture;

// The reads of each activity-memory block since `before`, for the blocks read other than once.
std::map<std::uint32_t, unsigned> blocksNotReadOnce(const InProcessWatch& watch,
                                                    const std::map<std::uint32_t, unsigned>& before) {
    std::map<std::uint32_t, unsigned> odd;
    const auto now = watch.readsPerAddress();
    for (std::uint32_t address = 0; address < 8388608; address += 0x8000) {
        const auto found = now.find(address);
        const auto earlier = before.find(address);
        const unsigned reads = (found == now.end() ? 0 : found->second) - (earlier == before.end() ? 0 : earlier->second);
        if (reads != 1) odd[address] = reads;
    }
    return odd;
}

TEST_F(CliJobTest, PortsAndInfoShowTheAttachedWatch) {
    WatchSimulatorOptions options;
    options.modelCode = "KA31";
    options.firmwareVersion = "1.00.08";
    options.timeZone = "-05:00";
    options.memoryUsage = 62;
    InProcessWatch& watch = plugWatch(options);

    const CliResult ports = cli({"ports"});
    EXPECT_EQ(ports.exitCode, 0);
    EXPECT_NE(ports.out.find("SLAB_USBtoUART"), std::string::npos);
    EXPECT_NE(ports.out.find(watch.slavePath()), std::string::npos);

    const CliResult info = cli({"info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    for (const char* expected : {"KA31 (2)", "1.00.08", "1.00.05", "-05:00", "62%"}) {
        EXPECT_NE(info.out.find(expected), std::string::npos) << expected << " in\n" << info.out;
    }
}

TEST_F(CliJobTest, EraseAsksFirstAndReportsTheWatchsAnswer) {
    InProcessWatch& watch = plugWatch();
    const CliResult unconfirmed = cli({"erase"});
    EXPECT_EQ(unconfirmed.exitCode, 1);
    EXPECT_NE(unconfirmed.err.find("--yes"), std::string::npos);
    EXPECT_EQ(watch.counters().erases, 0u);

    const CliResult erased = cli({"erase", "--yes"});
    EXPECT_EQ(erased.exitCode, 0) << erased.err;
    EXPECT_EQ(watch.counters().erases, 1u);

    watch.setEraseAnswer(EraseAnswer::Negative);
    const CliResult refused = cli({"erase", "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("did not confirm"), std::string::npos);
}

TEST_F(CliJobTest, FetchCopiesTheWholeMemoryAndLetsTheWatchRunAgain) {
    InProcessWatch& watch = plugWatch();
    const fs::path output = root_ / "copy.bin";
    const CliResult result = cli({"fetch", "--output", output.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(output), watch.memoryImage());
    EXPECT_EQ(readFile(dataFolder() / "dl.bin"), watch.memoryImage());
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
}

TEST_F(CliJobTest, FetchCutShortByAPulledCableFailsWithoutHanging) {
    InProcessWatch& watch = plugWatch();
    watch.unplugAfterReadBlocks(20);
    const CliResult result = cli({"fetch"});
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(result.err.empty());
    EXPECT_LT(fs::file_size(dataFolder() / "dl.bin"), 8388608u);
}

TEST_F(CliJobTest, FetchMendsAGlitchedBlockAndFailsOnALastingFault) {
    struct Row {
        const char* name;
        BlockFaultKind kind;
        unsigned block;
        bool always;
    };
    // One row for each fault, at the first, a middle or the last block; the manager's own tests take
    // every fault at all three, and the sync test below a watch that falls silent for good.
    const Row rows[] = {
        {"answer dropped at the first block", BlockFaultKind::Drop, 0, false},
        {"answer late in the middle", BlockFaultKind::Late, 128, false},
        {"answer cut short at the last block", BlockFaultKind::CutShort, 255, false},
        {"header echo corrupt at the last block", BlockFaultKind::CorruptHeader, 255, false},
        {"surplus bytes at the first block", BlockFaultKind::Surplus, 0, false},
        {"data byte corrupt in the middle", BlockFaultKind::CorruptData, 128, false},
        {"every header corrupt from the middle on", BlockFaultKind::CorruptHeader, 128, true},
    };
    InProcessWatch& watch = plugWatch();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        watch.clearFaults();
        watch.setBlockFault(row.kind, row.block, row.always);
        const auto before = watch.readsPerAddress();
        const CliResult result = cli({"fetch"});
        EXPECT_FALSE(result.timedOut);
        const Bytes fetched = readFile(dataFolder() / "dl.bin");
        const auto odd = blocksNotReadOnce(watch, before);
        const std::uint32_t address = row.block * 0x8000;
        if (row.always) {
            EXPECT_NE(result.exitCode, 0);
            EXPECT_NE(result.err.find(strprintf("block %u (0x%06X) in 4 attempts", row.block, address)), std::string::npos)
                << result.err;
            EXPECT_EQ(fetched.size(), address) << "the blocks before the fault, and nothing after";
            EXPECT_EQ(odd.at(address), 4u);
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << result.err;
        Bytes expected = watch.memoryImage();
        if (row.kind == BlockFaultKind::CorruptData) {
            // Undetectable: the header echo is all an answer offers to check.
            expected[address + 0x4000] ^= 0x01;
            EXPECT_TRUE(odd.empty());
        } else {
            EXPECT_EQ(odd, (std::map<std::uint32_t, unsigned>{{address, 2}})) << "one more read of the glitched block";
        }
        EXPECT_TRUE(fetched == expected) << "dl.bin is not the watch's memory";
        EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
    }
}

// A watch gone silent mid-fetch keeps the retries reporting, so the command's rule for a watch that fell
// silent does not cut them short: the fetch's own failure is what the command reports, and nothing is
// uploaded.
TEST_F(CliJobTest, SyncWhoseFetchKeepsFailingReportsTheFailedBlockAndUploadsNothing) {
    InProcessWatch& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    watch.setBlockFault(BlockFaultKind::Drop, 40, true);
    const CliResult result = cli({"sync"});
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("block 40 (0x140000) in 4 attempts"), std::string::npos) << result.err;
    EXPECT_TRUE(web.requestsTo("/activity/uploadFile").empty());
    EXPECT_EQ(fs::file_size(dataFolder() / "dl.bin"), 40u * 0x8000);
    EXPECT_FALSE(watch.runIndexRecord().has_value());
}

TEST_F(CliJobTest, TheStandInAgentIsNeverSentUnlessAllowed) {
    InProcessWatch& watch = plugWatch();
    env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "0");
    const CliResult result = cli({"fetch"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("stand-in"), std::string::npos) << result.err;
    EXPECT_EQ(watch.counters().agentWrites, 0u);

    // The progress window's sync ends at the refused agent too, and lets the watch go.
    startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    const CliResult synced = cli({"sync"});
    EXPECT_EQ(synced.exitCode, 1);
    EXPECT_NE(synced.err.find("stand-in"), std::string::npos) << synced.err;
    EXPECT_EQ(watch.counters().agentWrites, 0u);
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
}

TEST_F(CliJobTest, FirmwareThatKeepsFailingGivesUpAfterItsRetries) {
    InProcessWatch& watch = plugWatch();
    const fs::path file = firmwareFile();
    // Agent (58 frames) and connection test (10) pass; the firmware frames then get no answer.
    watch.setSilenceAfterFrames(70);
    const CliResult result = cli({"firmware", "--file", file.string(), "--retries", "1"});
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("Retrying (1 of 1)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("failed 2 times"), std::string::npos) << result.err;

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a firmware file";
    const CliResult refused = cli({"firmware", "--file", file.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("cannot be written"), std::string::npos) << refused.err;
}

// A write that breaks off leaves the watch in its boot loader, where it answers no sentence. The
// command the failure names finds it there and finishes the write.
TEST_F(CliJobTest, AWatchLeftInItsBootLoaderIsBroughtBackByTheCommandNamed) {
    InProcessWatch& watch = plugWatch();
    const fs::path file = firmwareFile();
    // Agent (58 frames) and connection test (10) pass; the second firmware frame's echo is wrong.
    watch.corruptEchoAfterFrames(69);
    const CliResult failed = cli({"firmware", "--file", file.string(), "--retries", "0"});
    EXPECT_EQ(failed.exitCode, 1);
    const std::string advised = "stridorun-cli firmware --file " + file.string();
    ASSERT_NE(failed.err.find(advised), std::string::npos) << failed.err;
    ASSERT_TRUE(watch.inBootLoader());

    const CliResult info = cli({"info"});
    EXPECT_EQ(info.exitCode, 5);
    EXPECT_NE(info.err.find("waiting in its boot loader"), std::string::npos) << info.err;
    EXPECT_NE(info.err.find("stridorun-cli firmware --file"), std::string::npos) << info.err;
    EXPECT_TRUE(watch.inBootLoader()) << "a half-written firmware was started";

    const CliResult resumed = cli({"firmware", "--file", file.string()});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("waiting in its boot loader"), std::string::npos) << resumed.out;
    EXPECT_TRUE(flashHolds(watch, file));
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
    const CliResult running = cli({"info"});
    EXPECT_EQ(running.exitCode, 0) << running.err;
}

// A watch in its boot loader with no unfinished update on record has whole firmware: it is sent back
// to it.
TEST_F(CliJobTest, AWatchInItsBootLoaderWithNothingUnfinishedIsSentBack) {
    InProcessWatch& watch = plugWatch();
    // As a fetch killed after its handshake leaves it.
    putWatchInBootLoader(watch);
    const CliResult info = cli({"info"});
    EXPECT_EQ(info.exitCode, 5);
    EXPECT_NE(info.err.find("sent back to its firmware"), std::string::npos) << info.err;
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
    EXPECT_EQ(cli({"info"}).exitCode, 0);
}

}  // namespace
}  // namespace strido::test
