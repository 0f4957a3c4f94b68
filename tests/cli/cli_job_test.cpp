#include "cli_job_fixture.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace strido::test {
namespace {

namespace fs = std::filesystem;

using CliJobTest = CliJobFixture;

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

}  // namespace
}  // namespace strido::test
