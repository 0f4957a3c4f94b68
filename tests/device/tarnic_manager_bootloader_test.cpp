/*
 * Tests the bootloader phase of TarnicManager against a scripted link and a manual event loop.
 * downLoadBinData sends the agent image in 128-byte 0xA1 frames, each echoed back by the watch,
 * then a checksum request and a start command, after which the connection test's 0xA5 reads begin.
 * Each test plays the watch with feed(), runs queued work with loop.runPending() and moves virtual
 * time with loop.advance(). It then checks link->sent(), currentState(), the delegate's progress
 * and results, and captured log lines. Tests call createManager() after changing the agent and at
 * the start of each case of a table.
 */
#include "manager_fixture.h"

#include "core/notification_center.h"
#include "core/resource_paths.h"

#include <cstdio>
#include <optional>

namespace strido::test {
namespace {

using BootLoaderTest = ManagerFixture;

// Whole frames compared byte for byte against what the manager sends or must accept;
// kChecksumAnswer is the answer the pretend watch gives to kChecksumRequest for an agent whose
// byte sum from offset 1040 matches, as the shipped-agent test checks.
const Bytes kChecksumRequest{0xA4, 0x00, 0x00, 0x00, 0x20, 0x00, 0x1C, 0x00, 0x00};
const Bytes kChecksumAnswer{0xA4, 0x00, 0x00, 0x00, 0x20, 0x8C, 0x9E, 0x0A, 0x00};
const Bytes kAgentStart{0xA8, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00};
const Bytes kJump{0xA8, 0x00, 0x14, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00};

// The frames cover agent bytes 1040 to 8208: (8208 - 1040) / 128 = 56 frames; the last, frame 55,
// goes to 0x20000000 + 7040 = 0x20001B80 and carries bytes 8080 to 8207.
TEST_F(BootLoaderTest, AgentLoadSendsFiftySixFramesThenChecksumThenStart) {
    LogCapture log;
    manager->downLoadBinData();
    EXPECT_TRUE(link->sent().empty()) << "the first step waits for the main loop";
    loop.runPending();
    // Each frame is echoed back verbatim, and that echo is what makes the manager send the next
    // one.
    for (int frame = 0; frame < 56; ++frame) {
        const std::uint32_t address = 0x20000000 + 128 * frame;
        const auto offset = static_cast<std::ptrdiff_t>(1040 + 128 * frame);
        const Bytes expected = concat(frameHeader(0xA1, address, 128), Bytes(agent.begin() + offset, agent.begin() + offset + 128));
        ASSERT_EQ(link->lastSent(), expected) << "frame " << frame;
        ASSERT_EQ(manager->currentState(), TarnicStateAgentWrite);
        feed(expected);
    }
    EXPECT_EQ(link->lastSent(), kChecksumRequest);
    EXPECT_EQ(manager->currentState(), TarnicStateAgentA4);
    // One report per frame, all with the total 8208; frame i reports 1040 + 128 * i, so the
    // reports run from 1040 to 8080.
    ASSERT_EQ(delegate.progress.size(), 56u);
    for (int i = 0; i < 56; ++i) {
        EXPECT_EQ(delegate.progress[i], (Progress{TarnicActionLoadAgent, 8208, 1040.0 + 128 * i}));
    }
    // The checksum answer brings the start command, and its echo brings the first read of the
    // connection test once the loop runs.
    feed(kChecksumAnswer);
    EXPECT_EQ(link->lastSent(), kAgentStart);
    EXPECT_EQ(manager->currentState(), TarnicStateAgentA8);
    feed(kAgentStart);
    loop.runPending();
    // The start is acknowledged: the connection test's first read goes out.
    EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 0x08001400, 128));
    EXPECT_EQ(manager->currentState(), TarnicStateTestRead);
    // The echo line is logged once per frame, and the loop index of the last frame is 55.
    EXPECT_EQ(log.count("===== CHECK SUM ECHO OK ====="), 56);
    EXPECT_EQ(log.count("===== A4 CMD ACK OK ====="), 1);
    EXPECT_EQ(log.count("===== A8 CMD ACK OK ====="), 1);
    EXPECT_TRUE(log.contains("loop = 55"));
    EXPECT_TRUE(delegate.results.empty());
}

// 8464 bytes give (8464 - 1040) / 128 = 58 whole frames; the cap of 100 stops the loop if the
// state never leaves AgentWrite, and the checksum request stays kChecksumRequest whatever the
// agent's length.
TEST_F(BootLoaderTest, LongerAgentOfWholeFramesIsSentWhole) {
    agent = makeAgentImage(8208 + 256);
    createManager();
    manager->downLoadBinData();
    loop.runPending();
    int frames = 0;
    while (manager->currentState() == TarnicStateAgentWrite && frames < 100) {
        feed(link->lastSent());
        ++frames;
    }
    EXPECT_EQ(frames, 58);
    EXPECT_EQ(link->lastSent(), kChecksumRequest);
}

// A frame is 9 header bytes plus 128 data bytes; fed as 64, 64 and 9 bytes, it brings the next
// frame only after the last piece.
TEST_F(BootLoaderTest, EchoInPiecesIsJudgedOnceWhenComplete) {
    manager->downLoadBinData();
    loop.runPending();
    const Bytes first = link->lastSent();
    feed(Bytes(first.begin(), first.begin() + 64));
    feed(Bytes(first.begin() + 64, first.begin() + 128));
    EXPECT_EQ(link->sent().size(), 1u);
    feed(Bytes(first.begin() + 128, first.end()));
    EXPECT_EQ(link->sent().size(), 2u);
    // The second frame goes 128 bytes further, to 0x20000080, and carries agent bytes 1168 to
    // 1295.
    EXPECT_EQ(link->lastSent(), concat(frameHeader(0xA1, 0x20000080, 128), Bytes(agent.begin() + 1168, agent.begin() + 1296)));
}

// Twenty bytes beyond a full echo are discarded, so the second frame's echo is judged on its own;
// three frames sent means two good echoes.
TEST_F(BootLoaderTest, SurplusBytesAfterAnAnswerAreDropped) {
    manager->downLoadBinData();
    loop.runPending();
    feed(concat(link->lastSent(), Bytes(20, 0xEE)));
    // The echo was judged good and the surplus did not leak into the next frame's answer.
    const Bytes second = link->lastSent();
    EXPECT_EQ(second, concat(frameHeader(0xA1, 0x20000080, 128), Bytes(agent.begin() + 1168, agent.begin() + 1296)));
    feed(second);
    EXPECT_EQ(link->sent().size(), 3u);
    EXPECT_TRUE(delegate.results.empty());
}

// One wrong answer to the agent load, the number of good answers given before it, and the log line
// the manager must write.
struct AgentFaultCase {
    const char* name;
    int framesBefore;  // good echoes before the fault; 56 for the checksum, 57 for the start
    Bytes answer;
    const char* logLine;
};

TEST_F(BootLoaderTest, WrongAgentAnswersFailTheLoad) {
    // Byte 100 lies in the data part of the first frame's echo, since the header ends at byte 9.
    Bytes corruptEcho = concat(frameHeader(0xA1, 0x20000000, 128), Bytes(agent.begin() + 1040, agent.begin() + 1168));
    corruptEcho[100] ^= 0x01;
    const AgentFaultCase cases[] = {
        {"corrupt echo of the first frame", 0, corruptEcho, "DLDA Response Data ERROR!"},
        {"checksum one too high", 56, {0xA4, 0x00, 0x00, 0x00, 0x20, 0x8D, 0x9E, 0x0A, 0x00}, "A4 CMD Response Data ERROR!"},
        {"start not echoed right", 57, {0xA8, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00}, "A8 CMD Response Data ERROR!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        createManager();
        manager->downLoadBinData();
        loop.runPending();
        // Good echoes are fed for up to 56 frames; 57 adds the checksum answer so that the start
        // command is the one answered wrongly.
        for (int i = 0; i < c.framesBefore && i < 56; ++i) feed(link->lastSent());
        if (c.framesBefore == 57) feed(kChecksumAnswer);
        // Sends counted before the wrong answer prove the load stops at once.
        const auto sentBefore = link->sent().size();
        feed(c.answer);
        EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionLoadAgent, TarnicStatusFail}}));
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_EQ(link->sent().size(), sentBefore) << "the load went on after a wrong answer";
        EXPECT_FALSE(manager->lastErrorText().empty());
        // Ten virtual seconds give any acknowledge timer time to fire; the result count must stay
        // at one.
        loop.advance(10);
        EXPECT_EQ(delegate.results.size(), 1u) << "a second failure came from the timer";
        delegate.results.clear();
    }
}

// After one good echo the watch falls silent; 3.0 s later the failure comes, reported under the
// TestConnection action although the agent was loading.
TEST_F(BootLoaderTest, SilentWatchDuringAgentLoadEndsInFailure) {
    manager->downLoadBinData();
    loop.runPending();
    feed(link->lastSent());
    loop.advance(3.0);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionTestConnection, TarnicStatusFail}}));
}

// agentFile empty means no agent file on disk; allowStandIn null means the environment variable is
// left unset.
struct RefusalCase {
    const char* name;
    std::optional<Bytes> agentFile;
    const char* allowStandIn;
    const char* reason;
};

TEST_F(BootLoaderTest, UnusableAgentsAreRefusedBeforeAnyFrame) {
    // An otherwise whole agent whose first bytes are overwritten with the mark string.
    Bytes standIn = makeAgentImage();
    const std::string mark = "STRIDORUN STAND-IN AGENT";
    std::copy(mark.begin(), mark.end(), standIn.begin());
    // 8308 bytes leave 7268 past offset 1040, not a whole number of frames; 8080 bytes make 55
    // whole frames but end one frame short of the 7168-byte checksum range.
    const RefusalCase cases[] = {
        {"missing agent file", std::nullopt, nullptr, "not found"},
        {"stand-in agent", standIn, nullptr, "real agent from the watch maker"},
        {"stand-in agent with the switch at 0", standIn, "0", "real agent from the watch maker"},
        {"agent of a partial frame", makeAgentImage(8208 + 100), nullptr, "cannot be sent"},
        {"agent shorter than the checksum range", Bytes(1040 + 7168 - 128, 1), nullptr, "cannot be sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment variable is set only for this case and lives as long as this iteration.
        std::optional<ScopedEnv> allow;
        if (c.allowStandIn != nullptr) allow.emplace("STRIDORUN_ALLOW_STANDIN_AGENT", c.allowStandIn);
        // The agent file is removed first so each case sees only the file it writes, or none.
        std::remove(agentPath().c_str());
        if (c.agentFile) writeFile(agentPath(), *c.agentFile);
        manager.reset();
        manager = std::make_unique<TarnicManager>(loop, nullptr, nullptr, appFolder.path());
        manager->setLink(link);
        manager->setTarnicDelegate(&delegate);
        // Events from earlier cases are cleared so sent() shows only what this manager sends.
        link->events.clear();
        manager->downLoadBinData();
        loop.runPending();
        EXPECT_TRUE(link->sent().empty());
        EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionLoadAgent, TarnicStatusFail}}));
        EXPECT_NE(manager->lastErrorText().find(c.reason), std::string::npos) << manager->lastErrorText();
        // Only a missing file checks the folder named in the message.
        if (!c.agentFile) {
            // The message names the user's own folder as the place for the agent.
            EXPECT_NE(manager->lastErrorText().find("into " + userDataFolder() + " "), std::string::npos)
                << manager->lastErrorText();
        }
        delegate.results.clear();
    }
}

// The variable at 1 lets an agent with the mark load; the first frame goes out and nothing fails.
TEST_F(BootLoaderTest, StandInAgentIsSentWhenExplicitlyAllowed) {
    const std::string mark = "STRIDORUN STAND-IN AGENT";
    std::copy(mark.begin(), mark.end(), agent.begin());
    ScopedEnv allow("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    createManager();
    manager->downLoadBinData();
    loop.runPending();
    EXPECT_EQ(link->sent().size(), 1u);
    EXPECT_TRUE(delegate.results.empty());
}

// The agent the repository ships is a stand-in: it must never reach a watch unless asked for, and
// when asked for it must load as a whole agent does.
TEST_F(BootLoaderTest, ShippedStandInIsRefusedUnlessAllowed) {
    // The resource agent must be 8208 bytes and its sum from offset 1040 must be the one the
    // pretend watch answers.
    agent = readFile(std::string(STRIDO_TEST_RESOURCES) + "/DlDa.bin");
    ASSERT_EQ(agent.size(), 8208u);
    std::uint32_t sum = 0;
    for (std::size_t i = 1040; i < agent.size(); ++i) sum += agent[i];
    EXPECT_EQ(sum, 0x000A9E8Cu) << "a watch would answer the agent checksum request with another sum";
    createManager();
    manager->downLoadBinData();
    loop.runPending();
    EXPECT_TRUE(link->sent().empty());
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionLoadAgent, TarnicStatusFail}}));

    // The same manager, asked again with the variable set, now loads the agent through to the
    // connection test's first read.
    ScopedEnv allow("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    delegate.results.clear();
    manager->downLoadBinData();
    loop.runPending();
    answerAgentLoad();
    EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 0x08001400, 128));
    EXPECT_TRUE(delegate.results.empty());
}

// After the agent and the connection test, the fetch asks for the first 0x8000-byte block at
// address 0.
TEST_F(BootLoaderTest, ConnectionTestReadsFiveBlocksThenStartsTheFetch) {
    manager->downLoadBinData();
    loop.runPending();
    answerAgentLoad();
    answerConnectionTest();
    EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 0x00000000, 0x8000));
    EXPECT_EQ(manager->currentState(), TarnicStateFetchBlock);
    EXPECT_TRUE(delegate.results.empty());
}

// Only the 0xA4 command and the sum are compared: bytes 1 to 4 of this answer differ from the read
// address and still the next 128-byte read, at 0x08001480, follows.
TEST_F(BootLoaderTest, ConnectionTestChecksumWithOtherAddressBytesIsAccepted) {
    peer().step4();
    feed(concat(frameHeader(0xA5, 0x08001400, 128), firmwareBytes(0x08001400)));
    Bytes answer{0xA4, 0xDE, 0xAD, 0xBE, 0xEF};
    putLe32(answer, byteSum(firmwareBytes(0x08001400)));
    feed(answer);
    EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 0x08001480, 128));
}

// wrongHeader changes an address byte of the read echo, wrongSum is one above the true sum, and
// notA4 carries the right sum behind a wrong command byte.
TEST_F(BootLoaderTest, ConnectionTestFaults) {
    const Bytes goodRead = concat(frameHeader(0xA5, 0x08001400, 128), firmwareBytes(0x08001400));
    Bytes wrongHeader = goodRead;
    wrongHeader[1] ^= 0xFF;
    Bytes wrongSum{0xA4, 0x00, 0x14, 0x00, 0x08};
    putLe32(wrongSum, byteSum(firmwareBytes(0x08001400)) + 1);
    Bytes notA4{0xA5, 0x00, 0x14, 0x00, 0x08};
    putLe32(notA4, byteSum(firmwareBytes(0x08001400)));

    // A wrong checksum fails at once; the other faults wait for the timer.
    const struct {
        const char* name;
        std::vector<Bytes> answers;
        bool atOnce;
    } cases[] = {
        {"read header differs", {wrongHeader}, false},
        {"checksum answer without A4", {goodRead, notA4}, false},
        {"checksum differs", {goodRead, wrongSum}, true},
        {"no answer", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        peer().step4();
        for (const auto& a : c.answers) feed(a);
        const std::vector<Result> failed{{TarnicActionTestConnection, TarnicStatusFail}};
        // Only the wrong sum reports at once; after 3.0 s every case must have reported exactly
        // once.
        EXPECT_EQ(delegate.results, c.atOnce ? failed : std::vector<Result>{});
        loop.advance(3.0);
        EXPECT_EQ(delegate.results, failed) << "exactly one failure report";
        delegate.results.clear();
    }
}

// The expected frame shows the manager took 100 bytes from offset 84 of this file and sent them to
// 0x00050000 once the connection test passed.
TEST_F(BootLoaderTest, ConnectionTestEndsInTheFirmwareWriteForThatJob) {
    LogCapture log;
    const Bytes fw = [] {
        Bytes f(200, 0);
        f[0] = 1;
        f[4] = 100;
        f[44] = 84;
        f[84 + 2] = 0x05;
        return f;
    }();
    writeFile(appFolder.path() + "/fw.bin", fw);
    manager->updateFW(appFolder.path() + "/fw.bin");
    loop.runPending();
    answerAgentLoad();
    answerConnectionTest();
    // A firmware job runs the check and the connection test once, then starts the firmware write,
    // never the activity download.
    EXPECT_EQ(log.count(DLBIN_CHECK), 1);
    EXPECT_EQ(log.count(TEST_CONNECTION_START), 1);
    EXPECT_EQ(log.count(UPDATEFW_NEXT_FW_START), 1);
    EXPECT_EQ(log.count(DOWNLOAD_BIN_START), 0);
    EXPECT_EQ(link->lastSent(), concat(frameHeader(0xA1, 0x00050000, 100), Bytes(fw.begin() + 84, fw.begin() + 184)));
}

// The jump first switches the link to 460800 baud, then sends kJump and leaves the manager idle.
TEST_F(BootLoaderTest, JumpAddressEndsTheExchange) {
    peer().step4();
    link->events.clear();
    manager->jumpAddress();
    ASSERT_EQ(link->events.size(), 2u);
    EXPECT_EQ(link->events[0].baudRate, 460800u);
    EXPECT_EQ(link->events[1].data, kJump);
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    // A read answer arriving after the jump must bring no new send.
    feed(concat(frameHeader(0xA5, 0x08001400, 128), firmwareBytes(0x08001400)));
    EXPECT_EQ(link->sent().size(), 1u) << "a late answer was acted on";
}

}  // namespace
}  // namespace strido::test
