#include "cli_job_fixture.h"

#include "core/log.h"
#include "device/tarnic_firmware_file.h"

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

// A backups folder that is a link takes no copy of the fetch: the sync still succeeds, and one line on
// the command line says why no copy was kept.
TEST_F(CliJobTest, ASyncWhoseBackupsFolderIsALinkSaysNoCopyWasKept) {
    plugWatch();
    startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", dataFolder() / "backups");
    const CliResult result = cli({"sync"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto line = result.err.find("No copy of " + (dataFolder() / "dl.bin").string() + " kept");
    ASSERT_NE(line, std::string::npos) << result.err;
    EXPECT_NE(result.err.find("is a symbolic link", line), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n', line), result.err.size() - 1) << "one line: " << result.err;
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// A firmware file is looked at before it is read: only a regular file, not a link or a device, and no
// larger than the tables and ten of the largest images the watch takes. Each is refused in words that
// say why, before the watch is asked for anything.
TEST_F(CliJobTest, AFirmwareFileThatCannotBeAFirmwareIsRefusedBeforeItIsRead) {
    InProcessWatch& watch = plugWatch();
    const fs::path good = firmwareFile();
    const fs::path huge = root_ / "huge.bin";
    fs::copy_file(good, huge);
    // Sparse: large to read, nothing on the disk. Its tables are good, so only its size can refuse it.
    fs::resize_file(huge, TarnicFirmwareFile::kMaxFileSize + 1);
    const fs::path link = root_ / "link.bin";
    fs::create_symlink(good, link);
    const struct {
        const char* name;
        std::string file;
        const char* says;
    } rows[] = {
        {"larger than any firmware", huge.string(), "it is larger than any firmware the watch can take"},
        {"a link to a good file", link.string(), "it is a symbolic link"},
        {"a device", "/dev/null", "it is not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult result = cli({"firmware", "--file", row.file});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("The firmware file " + row.file + " cannot be written: " + row.says),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(watch.counters().sentences, 0u) << "the watch was asked for something";
    EXPECT_EQ(watch.counters().flashWrites, 0u);
    // The same file at its own size is written.
    fs::resize_file(huge, TarnicFirmwareFile::kMaxFileSize);
    EXPECT_EQ(cli({"firmware", "--file", huge.string()}).exitCode, 0);
    EXPECT_TRUE(flashHolds(watch, good));
}

TEST_F(CliJobTest, LoginKeepsTheAccountAndRefusesAWrongPassword) {
    startWeb();
    const CliResult good = cli({"login", "--account", kAccount}, std::string(kPassword) + "\n");
    EXPECT_EQ(good.exitCode, 0) << good.err;
    const std::string settings = [&] {
        std::ifstream in(dataFolder() / "setting.plst");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    EXPECT_NE(settings.find(kAccount), std::string::npos);
    EXPECT_NE(settings.find("nch41"), std::string::npos);
    EXPECT_EQ(settings.find("s3cret"), std::string::npos) << "the password is never stored in the clear";
    EXPECT_EQ((fs::status(dataFolder() / "setting.plst").permissions() & fs::perms::group_all), fs::perms::none);

    const CliResult bad = cli({"login", "--account", kAccount}, "wrong\n");
    EXPECT_EQ(bad.exitCode, 7);
    EXPECT_NE(bad.err.find("refused"), std::string::npos) << bad.err;
}

TEST_F(CliJobTest, SyncWhoseUploadIsRefusedKeepsTheFetchAndFreesTheWatch) {
    InProcessWatch& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    WebSimFault fault;
    fault.status = 500;
    web.setFault("/activity/uploadFile", fault);

    const CliResult result = cli({"sync"});
    EXPECT_EQ(result.exitCode, 6);
    EXPECT_NE(result.err.find("refused the upload"), std::string::npos) << result.err;
    EXPECT_EQ(fs::file_size(dataFolder() / "dl.bin"), 8388608u);
    EXPECT_FALSE(watch.runIndexRecord().has_value());
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
}

// A network's sign-in page (or any answer that is not the service's) answering the upload is no upload:
// the runs stay marked on the watch, and the fetch can be sent later.
TEST_F(CliJobTest, SyncAnsweredByAnotherPageMarksNothingAsUploaded) {
    InProcessWatch& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    WebSimFault portal;
    portal.status = 200;
    portal.body = "<html><body>Sign in to the hotel network</body></html>";
    web.setFault("/activity/uploadFile", portal);

    const CliResult result = cli({"sync"});
    EXPECT_EQ(result.exitCode, 6) << result.out;
    EXPECT_NE(result.err.find("runs stay marked"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Uploaded"), std::string::npos) << result.out;
    EXPECT_FALSE(watch.runIndexRecord().has_value()) << "the runs were marked as uploaded";
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));

    web.clearFaults();
    const CliResult later = cli({"upload"});
    ASSERT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(web.lastUpload()->insertedRuns, (std::vector<int>{3, 10}));
}

// An answer past what a request takes in was received and refused: the service was reached.
TEST_F(CliJobTest, AnAnswerTooLargeIsSaidToBeSo) {
    WebServiceSimulator& web = startWeb();
    WebSimFault huge;
    huge.status = 200;
    huge.body = std::string(20 << 20, ' ');
    web.setFault("/ultima/aaa/login", huge);
    const CliResult result = cli({"login", "--account", kAccount}, std::string(kPassword) + "\n");
    EXPECT_EQ(result.exitCode, 6);
    EXPECT_NE(result.err.find("answer was too large"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Cannot reach"), std::string::npos) << result.err;
}

// The last step of a sync says whether the watch took the list of uploaded runs, or why none was written.
TEST_F(CliJobTest, SyncSaysWhetherTheListOfUploadedRunsWasWritten) {
    startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    WatchSimulatorOptions belowGate;
    belowGate.firmwareVersion = "1.00.17";
    WatchSimulatorOptions noPage;
    noPage.memory.pageA = RunIndexPage{};
    noPage.memory.pageB = RunIndexPage{};
    WatchSimulatorOptions nothingMarked;
    nothingMarked.memory.pageB = RunIndexPage{6, {}};
    const struct {
        const char* name;
        WatchSimulatorOptions options;
        const char* says;
        bool written;
    } cases[] = {
        {"written", {}, "The watch knows which runs were uploaded", true},
        {"firmware below the gate", belowGate, "firmware 1.00.17 is too old", false},
        {"no page in use", noPage, "run index has no page in use", false},
        {"nothing marked", nothingMarked, "No run on the watch is marked for upload", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watches.clear();
        InProcessWatch& watch = plugWatch(c.options);
        const CliResult result = cli({"sync"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("knows which runs") != std::string::npos, c.written) << result.out;
        EXPECT_EQ(watch.runIndexRecord().has_value(), c.written);
        EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
    }
}

// `upload` sends the last complete fetch again without the watch: "dl.bin" when whole, else the newest
// whole copy under backups/, and never a fetch that was cut short.
TEST_F(CliJobTest, UploadSendsTheLastCompleteFetchWithoutTheWatch) {
    plugWatch();
    WebServiceSimulator& web = startWeb();
    const CliResult nothing = cli({"upload"});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_NE(nothing.err.find("Nothing to send"), std::string::npos) << nothing.err;
    ASSERT_EQ(cli({"fetch"}).exitCode, 0);
    watches.clear();

    const CliResult noAccount = cli({"upload"});
    EXPECT_EQ(noAccount.exitCode, 7);
    EXPECT_NE(noAccount.err.find("stridorun-cli login"), std::string::npos) << noAccount.err;
    EXPECT_EQ(web.uploadCount(), 0);

    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    const CliResult sent = cli({"upload"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(web.lastUpload().has_value());
    EXPECT_EQ(web.lastUpload()->dlBinSize, 8388608u);
    EXPECT_EQ(web.lastUpload()->insertedRuns, (std::vector<int>{3, 10}));
    EXPECT_NE(sent.out.find("2 new activities"), std::string::npos) << sent.out;
    const int uploads = web.uploadCount();

    // A fetch broken off after two blocks, with a whole one kept from before.
    const fs::path kept = dataFolder() / "backups" / "dl-20261201-101500-KB42.bin";
    fs::create_directories(kept.parent_path());
    fs::copy_file(dataFolder() / "dl.bin", kept);
    fs::resize_file(dataFolder() / "dl.bin", 65536);
    WebSimFault fault;
    fault.status = 500;
    web.setFault("/activity/uploadFile", fault);
    const CliResult refused = cli({"upload"});
    EXPECT_EQ(refused.exitCode, 6);
    EXPECT_NE(refused.err.find("refused the upload"), std::string::npos) << refused.err;
    web.clearFaults();
    fs::resize_file(dataFolder() / "dl.bin", 65536);
    const CliResult fromBackup = cli({"upload"});
    ASSERT_EQ(fromBackup.exitCode, 0) << fromBackup.err;
    EXPECT_GT(web.uploadCount(), uploads);
    EXPECT_EQ(web.lastUpload()->dlBinSize, 8388608u);
    EXPECT_NE(fromBackup.out.find("found no new activities"), std::string::npos) << fromBackup.out;
    EXPECT_NE(fromBackup.out.find("kept as " + kept.string()), std::string::npos) << fromBackup.out;

    fs::remove_all(kept.parent_path());
    fs::resize_file(dataFolder() / "dl.bin", 65536);
    const int before = web.uploadCount();
    const CliResult cutShort = cli({"upload"});
    EXPECT_EQ(cutShort.exitCode, 1);
    EXPECT_NE(cutShort.err.find("cut short"), std::string::npos) << cutShort.err;
    EXPECT_EQ(web.uploadCount(), before);
}

// The preference window's two checks: what it would offer is printed and declined, never downloaded.
TEST_F(CliJobTest, CheckReportsWhatThePreferenceWindowWouldOffer) {
    InProcessWatch& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    const struct {
        const char* name;
        const char* toolVersion;      // what the service offers
        const char* firmwareVersion;
        int firmwareCheckStatus;      // an HTTP fault of the firmware check; 0 for none
        int exitCode;
        std::vector<std::string> out;
        const char* err;
    } rows[] = {
        {"newer tool and firmware", "9.0.0", "9.99.99", 0, 0,
         {"StridoRun 9.0.0 is ready to download. Install it now? [Cancel]", "Download: http://",
          "Firmware 9.99.99 is available for your watch. Update it now? [Cancel]", "Changes: http://",
          "Run `stridorun-cli firmware`"},
         ""},
        {"both up to date", "1.0.0", "1.00.18", 0, 0,
         {"You are using the latest version of StridoRun", "Your watch already has the latest firmware. [OK]"}, ""},
        // The window shows nothing for an HTTP error; the command must still not report success.
        {"firmware check answered 500", "1.0.0", "9.99.99", 500, 6, {"You are using the latest version"},
         "The firmware check failed (status 500)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        web.setToolVersion(row.toolVersion);
        web.setFirmwareVersion(row.firmwareVersion);
        WebSimFault fault;
        fault.status = row.firmwareCheckStatus;
        web.setFault("/app/checkFwVersion", fault);
        const CliResult result = cli({"check"});
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        for (const auto& text : row.out) EXPECT_NE(result.out.find(text), std::string::npos) << text << " in\n" << result.out;
        if (row.exitCode == 0) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        }
    }
    EXPECT_TRUE(web.requestsTo("/download/fw.bin").empty());
    EXPECT_EQ(watch.counters().flashWrites, 0u);
    EXPECT_FALSE(watch.inBootLoader());
}

TEST_F(CliJobTest, UpdateSaysWhenThereIsNoNewerVersion) {
    WebServiceSimulator& web = startWeb();
    web.setToolVersion("1.0.0");
    const CliResult result = cli({"update"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("StridoRun 1.0.0 is the newest version."), std::string::npos) << result.out;
    EXPECT_TRUE(web.requestsTo("/download/update-tool.zip").empty());
}

// A watch that answers only its boot loader has no firmware version to check; the window would go
// straight to the download, which a check must not start.
TEST_F(CliJobTest, CheckOnAWatchInItsBootLoaderAdvisesAndDownloadsNothing) {
    InProcessWatch& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    // As a fetch killed after its handshake leaves it.
    putWatchInBootLoader(watch);
    const CliResult result = cli({"check"});
    EXPECT_EQ(result.exitCode, 5) << result.err;
    EXPECT_NE(result.err.find("sent back to its firmware"), std::string::npos) << result.err;
    EXPECT_TRUE(web.requestsTo("/download/fw.bin").empty());
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
}

// Without a file, the check's offer is taken and the progress window downloads the firmware and
// writes it, as clicks on the two windows would.
TEST_F(CliJobTest, FirmwareWithoutAFileDownloadsTheNewestAndWritesIt) {
    InProcessWatch& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);

    const CliResult upToDate = cli({"firmware"});
    EXPECT_EQ(upToDate.exitCode, 0) << upToDate.err;
    EXPECT_NE(upToDate.out.find("Your watch already has the latest firmware."), std::string::npos) << upToDate.out;
    EXPECT_TRUE(web.requestsTo("/download/fw.bin").empty());

    web.setFirmwareVersion("1.00.30");
    WebSimFault missing;
    missing.status = 404;
    web.setFault("/download/fw.bin", missing);
    const CliResult refused = cli({"firmware"});
    EXPECT_EQ(refused.exitCode, 6) << refused.err;
    EXPECT_NE(refused.err.find("The firmware download failed (status 404). No firmware was written."),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(watch.counters().flashWrites, 0u);
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }))
        << "the watch was left in its boot loader with whole firmware";

    web.setFault("/download/fw.bin", WebSimFault{});
    const CliResult written = cli({"firmware"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_NE(written.out.find("Firmware 1.00.30 is available for your watch. Update it now? [OK]"), std::string::npos)
        << written.out;
    EXPECT_NE(written.out.find("Firmware written"), std::string::npos) << written.out;
    EXPECT_EQ(web.requestsTo("/download/fw.bin").size(), 2u);
    EXPECT_TRUE(flashHolds(watch, dataFolder() / "fw.bin"));
    EXPECT_TRUE(runUntil([&] { return !watch.inBootLoader(); }));
}

TEST_F(CliJobTest, LoginRefusesPasswordsThatCannotBeKept) {
    WebServiceSimulator& web = startWeb();
    const struct {
        const char* name;
        std::string password;
        const char* reason;
    } rows[] = {
        {"700 KB, past what the settings reader takes", std::string(700 * 1024, 'p'), "longer than"},
        {"Latin-1, not UTF-8", "pass\xe9", "not UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult result = cli({"login", "--account", kAccount}, row.password + "\n");
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
    }
    EXPECT_TRUE(web.requestsTo("/ultima/aaa/login").empty());
}

TEST_F(CliJobTest, LoginWhoseSettingsCannotBeSavedIsAnError) {
    // A settings file bigger than the file-size limit cannot be written, as on a full disk.
    startWeb("<key>note</key><string>" + std::string(3000, 'n') + "</string>");
    const CliResult result = cliWithFileSizeLimit({"login", "--account", kAccount}, 2048, std::string(kPassword) + "\n");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out.find("Signed in"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("Cannot save the settings: File too large"), std::string::npos) << result.err;
}

TEST_F(CliJobTest, ServerFaultsAreTheServicesAndRefusalsTheAccounts) {
    // With the fetch switched off, sync uploads the dl.bin already there.
    WebServiceSimulator& web = startWeb("<key>fetch-bin</key><string>off</string>");
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    std::ofstream(dataFolder() / "dl.bin") << std::string(1000, 'd');
    const struct {
        const char* name;
        std::vector<std::string> command;
        const char* path;
        int status;
        int exitCode;
    } rows[] = {
        {"validate answered 500", {"sync"}, "/api/account/validate", 500, 6},
        {"validate answered 503", {"sync"}, "/api/account/validate", 503, 6},
        {"validate refuses the account", {"sync"}, "/api/account/validate", 403, 7},
        {"login answered 500", {"login", "--account", kAccount}, "/ultima/aaa/login", 500, 6},
        {"login refuses the account", {"login", "--account", kAccount}, "/ultima/aaa/login", 403, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WebSimFault fault;
        fault.status = row.status;
        web.setFault(row.path, fault);
        const CliResult result = cli(row.command, std::string(kPassword) + "\n");
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_NE(result.err.find(std::to_string(row.status)), std::string::npos) << result.err;
        web.setFault(row.path, WebSimFault{});
    }
}

TEST_F(CliJobTest, FailedPackEndsTheUploadBeforeAnythingIsSent) {
    WebServiceSimulator& web = startWeb("<key>fetch-bin</key><string>off</string>");
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    // Bytes that do not compress, so the archive passes the file-size limit as it would fill a disk.
    std::string noise(4 << 20, '\0');
    std::uint32_t state = 12345;
    for (auto& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream(dataFolder() / "dl.bin", std::ios::binary) << noise;

    const CliResult result = cliWithFileSizeLimit({"sync"}, 1 << 20);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Cannot pack"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_TRUE(web.requestsTo("/activity/uploadFile").empty()) << "a truncated archive was sent";
    EXPECT_FALSE(fs::exists(dataFolder() / "dl.bin.gz"));
    for (const auto& entry : fs::directory_iterator(dataFolder())) {
        EXPECT_EQ(entry.path().filename().string().find("dl.bin.gz."), std::string::npos) << "temporary left behind";
    }
}

TEST_F(CliJobTest, FilesInTheApplicationFolderAreNeverWrittenThroughLinks) {
    const fs::path victim = root_ / "victim";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, dataFolder() / "stridorun-cli.log");
    const CliResult result = cli({"info"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("cannot write the log file"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'})) << "the log truncated the link's target";

    fs::permissions(dataFolder(), fs::perms::owner_all | fs::perms::group_write | fs::perms::others_all);
    const CliResult open = cli({"info"});
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_NE(open.err.find("chmod go-w"), std::string::npos) << open.err;
}

// Names the program writes next may hold links planted beforehand; it never writes through them, and
// never sends what a link at "dl.bin" points to.
TEST_F(CliJobTest, UploadNeverWritesOrReadsThroughPlantedLinks) {
    WebServiceSimulator& web = startWeb("<key>fetch-bin</key><string>off</string>");
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    const fs::path victim = root_ / "victim";
    std::ofstream(victim) << "keep me";
    const fs::path backup = dataFolder() / "backups" / "dl-20261201-101500-KB42.bin";
    fs::create_directories(backup.parent_path());
    fs::permissions(backup.parent_path(), fs::perms::owner_all);
    std::ofstream(backup, std::ios::binary) << std::string(8388608, '\xff');
    std::ofstream(dataFolder() / "dl.bin") << "cut short";
    fs::create_symlink(victim, dataFolder() / "dl.bin.part");

    const CliResult fromBackup = cli({"upload"});
    ASSERT_EQ(fromBackup.exitCode, 0) << fromBackup.err;
    EXPECT_EQ(readFile(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'})) << "the copy went through the link";
    EXPECT_EQ(fs::file_size(dataFolder() / "dl.bin"), 8388608u);

    const int uploads = web.uploadCount();
    fs::remove(dataFolder() / "dl.bin");
    fs::create_symlink(backup, dataFolder() / "dl.bin");
    const CliResult linked = cli({"upload"});
    EXPECT_EQ(linked.exitCode, 1);
    EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
    EXPECT_EQ(web.uploadCount(), uploads);
}

// A FIFO where the program's files go would block an open for ever; it is refused at once instead.
TEST_F(CliJobTest, AFifoInTheApplicationFolderNeverHangsTheProgram) {
    plugWatch();
    startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    ASSERT_EQ(::mkfifo((dataFolder() / "dl.bin").c_str(), 0600), 0);
    fs::remove(dataFolder() / "stridorun-cli.log");
    ASSERT_EQ(::mkfifo((dataFolder() / "stridorun-cli.log").c_str(), 0600), 0);

    const CliResult sync = cli({"sync"});
    EXPECT_EQ(sync.exitCode, 1) << sync.out;
    EXPECT_NE(sync.err.find("cannot write the log file"), std::string::npos) << sync.err;
    EXPECT_NE(sync.err.find("not a regular file"), std::string::npos) << sync.err;
    const CliResult upload = cli({"upload"});
    EXPECT_EQ(upload.exitCode, 1);
    EXPECT_NE(upload.err.find("Nothing to send"), std::string::npos) << upload.err;
}

// The watch's memory use is a percentage; past 100 it is no reading at all.
TEST_F(CliJobTest, AnImpossibleMemoryUseIsShownAsUnknown) {
    WatchSimulatorOptions options;
    options.memoryUsage = 250;
    plugWatch(options);
    const CliResult info = cli({"info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out.find("250"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Memory used:  unknown (the watch reported an impossible value)"), std::string::npos)
        << info.out;
}

TEST_F(CliJobTest, WatchAndServerTextsCannotDriveTheTerminal) {
    WatchSimulatorOptions options;
    options.timeZone = "\x1b]0;owned\x07+08:00";
    plugWatch(options);
    const CliResult info = cli({"info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out.find('\x1b'), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("?]0;owned?+08:00"), std::string::npos) << info.out;
}

TEST_F(CliJobTest, CheckNamesTheVersionTextThatBreaksTheAddress) {
    WatchSimulatorOptions options;
    options.firmwareVersion = "1.00 beta";
    plugWatch(options);
    startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    const CliResult result = cli({"check"});
    EXPECT_EQ(result.exitCode, 6);
    EXPECT_NE(result.err.find("The firmware version \"1.00 beta\" cannot be put into a web address"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Cannot reach the web service"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace strido::test
