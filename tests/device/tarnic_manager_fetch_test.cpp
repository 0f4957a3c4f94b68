#include "manager_fixture.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace strido::test {
namespace {

const Bytes kJump{0xA8, 0x00, 0x14, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00};

// The activity memory of the pretend watch: a pattern that differs for every block and offset.
std::uint8_t memoryByte(std::uint32_t address) {
    return static_cast<std::uint8_t>((address >> 15) * 7 + address * 13 + (address >> 8));
}

class FetchTest : public ManagerFixture {
public:
    // Starts the read directly, as the step event after the connection test does.
    void startRead() { manager->step2(); }

    Bytes blockAnswer(std::uint32_t address) const {
        Bytes answer = frameHeader(0xA5, address, 0x8000);
        answer.reserve(9 + 0x8000);
        for (std::uint32_t i = 0; i < 0x8000; ++i) answer.push_back(memoryByte(address + i));
        return answer;
    }

    // Answers blocks until the read asks for none; chunks of `chunk` bytes (0: whole answers).
    int answerBlocks(std::size_t chunk, int limit = 1000) {
        int blocks = 0;
        while (manager->currentState() == TarnicStateFetchBlock && blocks < limit) {
            const Bytes request = link->lastSent();
            if (request.size() != 9 || request[0] != 0xA5) break;
            const Bytes answer = blockAnswer(getLe32(request.data() + 1));
            const std::size_t sentBefore = link->sent().size();
            if (chunk == 0) {
                feed(answer);
            } else {
                for (std::size_t at = 0; at < answer.size(); at += chunk) {
                    feed(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                               answer.begin() + static_cast<std::ptrdiff_t>(std::min(answer.size(), at + chunk))));
                }
            }
            ++blocks;
            if (link->sent().size() == sentBefore) break;  // the read has ended
        }
        return blocks;
    }
};

TEST_F(FetchTest, CompleteFetchWritesTheWholeMemory) {
    LogCapture log;
    startRead();
    EXPECT_EQ(answerBlocks(0), 256);
    const auto sent = link->sent();
    ASSERT_EQ(sent.size(), 256u);
    for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(sent[i], frameHeader(0xA5, i * 0x8000, 0x8000)) << i;
    ASSERT_EQ(delegate.progress.size(), 257u);
    for (std::size_t i = 0; i < 257; ++i) {
        ASSERT_EQ(delegate.progress[i], (Progress{TarnicActionFetchData, 8388608, 32768.0 * i})) << i;
    }
    EXPECT_TRUE(delegate.results.empty());
    EXPECT_TRUE(manager->isBinDataSizeCorrect());
    const Bytes file = readFile(manager->dlBinPath());
    ASSERT_EQ(file.size(), 8388608u);
    for (std::uint32_t a = 0; a < file.size(); a += 4093) ASSERT_EQ(file[a], memoryByte(a)) << a;
    EXPECT_EQ(file.back(), memoryByte(8388607));
    EXPECT_EQ(log.count("===== DOWNLOAD DATA 32K OK ====="), 256);
    EXPECT_EQ(log.count("===== Fetch Watch Data Complete !!! ====="), 1);
    EXPECT_FALSE(manager->hasAckTimer());
}

TEST_F(FetchTest, BlocksInOddChunksAreWrittenOnceEach) {
    startRead();
    EXPECT_EQ(answerBlocks(1000, 3), 3);
    const Bytes file = readFile(manager->dlBinPath());
    ASSERT_EQ(file.size(), 3u * 32768);
    for (std::uint32_t a = 0; a < file.size(); ++a) ASSERT_EQ(file[a], memoryByte(a)) << a;
    EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 3 * 0x8000, 0x8000));
}

TEST_F(FetchTest, BlockWithSurplusIsWrittenWithoutIt) {
    startRead();
    feed(concat(blockAnswer(0), Bytes(7, 0xEE)));
    EXPECT_EQ(readFile(manager->dlBinPath()).size(), 32768u);
    feed(blockAnswer(0x8000));
    const Bytes file = readFile(manager->dlBinPath());
    ASSERT_EQ(file.size(), 65536u);
    EXPECT_EQ(file[32768], memoryByte(32768)) << "surplus bytes leaked into the next block";
}

TEST_F(FetchTest, NewFetchReplacesAnEarlierFile) {
    writeFile(manager->dlBinPath(), Bytes(100, 1));
    startRead();
    EXPECT_EQ(readFile(manager->dlBinPath()).size(), 0u);
}

TEST_F(FetchTest, OnlyAFileOfExactlyEightMebibytesPassesTheSizeCheck) {
    const struct {
        const char* name;
        std::size_t size;
        bool correct;
    } cases[] = {
        {"one byte short", 8388607, false},
        {"exactly 8 MiB", 8388608, true},
        {"one byte over", 8388609, false},
        {"a block over", 8388608 + 32768, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(manager->dlBinPath(), Bytes(c.size, 0x5A));
        EXPECT_EQ(manager->isBinDataSizeCorrect(), c.correct);
    }
}

// A stop asked for during the fetch lets the block in flight land in the file, then asks for no more:
// the file stays short.
TEST_F(FetchTest, StopAfterExchangeKeepsTheBlockInFlightAndRequestsNoMore) {
    startRead();
    answerBlocks(0, 3);
    manager->stopAfterExchange();
    const auto sentBefore = link->sent().size();
    feed(blockAnswer(getLe32(link->lastSent().data() + 1)));
    EXPECT_EQ(link->sent().size(), sentBefore);
    EXPECT_EQ(readFile(manager->dlBinPath()).size(), 4u * 32768u);
    EXPECT_TRUE(manager->stoppedOnRequest());
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    loop.advance(10.0);
    EXPECT_TRUE(delegate.results.empty());
    EXPECT_FALSE(manager->isBinDataSizeCorrect());
}

TEST_F(FetchTest, MissingBlockFailsTheFetchAndKeepsWhatWasWritten) {
    startRead();
    answerBlocks(0, 2);
    Bytes partial = blockAnswer(0x10000);
    partial.resize(20000);
    feed(partial);
    loop.advance(3.0);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
    EXPECT_EQ(readFile(manager->dlBinPath()).size(), 65536u);
    EXPECT_FALSE(manager->isBinDataSizeCorrect());
}

TEST_F(FetchTest, BlockWhoseHeaderDoesNotEchoTheRequestFailsTheFetch) {
    // Stray bytes between blocks shift an answer: its header then differs from the request and its data
    // is not the block asked for, so it must never reach dl.bin.
    const struct {
        const char* name;
        std::function<Bytes(const Bytes&)> spoil;
    } cases[] = {
        {"stray bytes ahead of the answer",
         [](const Bytes& answer) { return concat(Bytes(5, 0x0D), Bytes(answer.begin(), answer.end() - 5)); }},
        {"wrong command byte", [](Bytes answer) { answer[0] = 0xA4; return answer; }},
        {"address of another block", [](Bytes answer) { answer[3] ^= 0x01; return answer; }},
        {"wrong length", [](Bytes answer) { answer[8] = 0x01; return answer; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        startRead();
        answerBlocks(0, 2);
        feed(c.spoil(blockAnswer(0x10000)));
        EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
        EXPECT_EQ(readFile(manager->dlBinPath()).size(), 65536u) << "the spoilt block was written";
        EXPECT_EQ(link->sent().size(), 3u) << "the fetch went on";
        EXPECT_FALSE(manager->hasAckTimer());
        loop.advance(10);
        EXPECT_EQ(delegate.results.size(), 1u);
        delegate.results.clear();
        link->events.clear();
    }
}

struct WriteFaultCase {
    const char* name;
    std::function<void(FetchTest&)> breakIt;
    const char* reason;
};

TEST_F(FetchTest, BlockThatCannotBeWrittenEndsTheFetch) {
    const WriteFaultCase cases[] = {
        {"file swapped for a link to a full disk: the link is not followed",
         [](FetchTest& t) {
             std::filesystem::remove(t.manager->dlBinPath());
             std::filesystem::create_symlink("/dev/full", t.manager->dlBinPath());
         },
         "symbolic links"},
        {"folder gone", [](FetchTest& t) { std::filesystem::remove_all(t.appFolder.path()); }, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::filesystem::create_directories(appFolder.path());
        link->events.clear();
        createManager();
        startRead();
        answerBlocks(0, 1);
        c.breakIt(*this);
        const auto progressBefore = delegate.progress.size();
        feed(blockAnswer(0x8000));
        EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
        EXPECT_EQ(delegate.progress.size(), progressBefore) << "the fetch went on";
        EXPECT_NE(manager->lastErrorText().find(c.reason), std::string::npos) << manager->lastErrorText();
        EXPECT_EQ(link->sent().size(), 2u);
        loop.advance(10);
        EXPECT_EQ(delegate.results.size(), 1u);
        EXPECT_FALSE(log.contains("Fetch Watch Data Complete"));
        delegate.results.clear();
        std::filesystem::remove(manager->dlBinPath());
    }
}

TEST_F(FetchTest, FileSizeLimitStopsTheFetch) {
    // A write that the system cuts short (here by the file-size limit) must not pass for a whole block.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    startRead();
    struct rlimit small = old;
    small.rlim_cur = 40000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    feed(blockAnswer(0));
    feed(blockAnswer(0x8000));
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
    EXPECT_EQ(link->sent().size(), 2u);
}

TEST_F(FetchTest, LinkPlantedAtDlBinIsNotFollowed) {
    const std::string victim = appFolder.path() + "/victim";
    writeFile(victim, Bytes(100, 7));
    std::filesystem::create_symlink(victim, manager->dlBinPath());
    startRead();
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
    EXPECT_NE(manager->lastErrorText().find("symbolic links"), std::string::npos) << manager->lastErrorText();
    EXPECT_EQ(readFile(victim), Bytes(100, 7)) << "the link's target was truncated";
    EXPECT_TRUE(link->sent().empty());
}

TEST_F(FetchTest, FolderThatCannotHoldTheFileFailsAtOnce) {
    manager->setApplicationFolder(appFolder.path() + "/missing");
    startRead();
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
    EXPECT_TRUE(link->sent().empty());
    EXPECT_FALSE(manager->hasAckTimer());
}

// ---- run-index write ----

class RunIndexTest : public ManagerFixture {
public:
    void withWatch(const char* infoReply) {
        manager->queryDeviceInfo();
        feed(text(infoReply));
    }
    void writeIndex(std::uint32_t first, std::uint32_t second, const std::vector<int>& marked, std::uint32_t page) {
        Bytes image(8388608, 0xFF);
        for (int i = 0; i < 4; ++i) {
            image[0x8000 + i] = static_cast<std::uint8_t>(first >> (8 * i));
            image[0x9000 + i] = static_cast<std::uint8_t>(second >> (8 * i));
        }
        for (const int run : marked) image[page + 16 + 48 * (run - 1)] = 0x55;
        writeFile(manager->dlBinPath(), image);
    }
    static Bytes expectedFrame(const std::vector<std::uint8_t>& runs) {
        Bytes record{'K', 'B', '4', '2'};
        putLe32(record, static_cast<std::uint32_t>(runs.size()));
        record.insert(record.end(), runs.begin(), runs.end());
        record.resize(96, 0);
        return concat(Bytes{0xA1, 0x00, 0x70, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00}, record);
    }
};

constexpr const char* kKB42At18 = "$PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42*4A\r\n";

TEST_F(RunIndexTest, MarkedRunsAreWrittenThenTheWatchLeavesItsBootLoader) {
    withWatch(kKB42At18);
    writeIndex(5, 6, {3, 10}, 0x9000);
    manager->parseDLBinFileToGetUploadRunIndex(2);
    EXPECT_EQ(link->lastSent(), expectedFrame({3, 10}));
    EXPECT_EQ(manager->currentState(), TarnicStateWriteRunIndex);
    EXPECT_TRUE(manager->hasAckTimer());
    EXPECT_EQ(manager->runIndexOutcome(), RunIndexOutcome::Sent);
    feed(expectedFrame({3, 10}));
    EXPECT_EQ(manager->runIndexOutcome(), RunIndexOutcome::Written);
    EXPECT_EQ(link->lastSent(), kJump);
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    EXPECT_FALSE(manager->hasAckTimer());
    EXPECT_EQ(delegate.results.size(), 1u) << "only the information result";
}

TEST_F(RunIndexTest, NewerFirstPageIsUsed) {
    withWatch(kKB42At18);
    writeIndex(6, 5, {1}, 0x8000);
    manager->parseDLBinFileToGetUploadRunIndex(0);
    EXPECT_EQ(link->lastSent(), expectedFrame({1}));
}

TEST_F(RunIndexTest, NothingToWriteGoesStraightToTheJump) {
    const struct {
        const char* name;
        const char* info;
        std::uint32_t first, second;
        std::vector<int> marked;
        bool file;
        RunIndexOutcome outcome;
    } cases[] = {
        {"KA31 below 1.00.08", "$PTSI510,1,+08:00,1.00.07,1.00.05,0,KA31*4F\r\n", 5, 6, {3}, true,
         RunIndexOutcome::FirmwareBelowGate},
        {"KB42 below 1.00.18", "$PTSI510,1,+08:00,1.00.17,1.00.05,0,KB42*4A\r\n", 5, 6, {3}, true,
         RunIndexOutcome::FirmwareBelowGate},
        {"equal sequence numbers", kKB42At18, 7, 7, {3}, true, RunIndexOutcome::NoPageInUse},
        {"both pages empty", kKB42At18, 0xFFFFFFFF, 0xFFFFFFFF, {3}, true, RunIndexOutcome::NoPageInUse},
        {"no marked record", kKB42At18, 5, 6, {}, true, RunIndexOutcome::NothingMarked},
        {"no dl.bin", kKB42At18, 5, 6, {3}, false, RunIndexOutcome::FileUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        withWatch(c.info);
        if (c.file) writeIndex(c.first, c.second, c.marked, 0x9000);
        link->events.clear();
        manager->parseDLBinFileToGetUploadRunIndex(1);
        EXPECT_EQ(link->sent(), std::vector<Bytes>{kJump});
        EXPECT_EQ(manager->currentState(), TarnicStateIdle);
        EXPECT_EQ(manager->runIndexOutcome(), c.outcome);
        std::filesystem::remove(manager->dlBinPath());
    }
}

TEST_F(RunIndexTest, KA31AtItsMinimumGetsTheWrite) {
    withWatch("$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n");
    writeIndex(5, 6, {85}, 0x9000);
    manager->parseDLBinFileToGetUploadRunIndex(1);
    EXPECT_EQ(link->lastSent(), expectedFrame({85}));
}

TEST_F(RunIndexTest, WrongEchoFailsAndLeavesTheWatchInItsBootLoader) {
    withWatch(kKB42At18);
    writeIndex(5, 6, {3}, 0x9000);
    manager->parseDLBinFileToGetUploadRunIndex(1);
    Bytes echo = expectedFrame({3});
    echo[2] ^= 0x01;
    feed(echo);
    EXPECT_EQ(delegate.results.back(), (Result{TarnicActionUpdateFW, TarnicStatusFail}));
    EXPECT_EQ(link->lastSent(), expectedFrame({3})) << "no jump after a wrong echo";
    EXPECT_EQ(manager->runIndexOutcome(), RunIndexOutcome::EchoWrong);
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    EXPECT_FALSE(manager->hasAckTimer());
}

TEST_F(RunIndexTest, NoEchoFailsByTheTimerRule) {
    withWatch(kKB42At18);
    writeIndex(5, 6, {3}, 0x9000);
    manager->parseDLBinFileToGetUploadRunIndex(1);
    loop.advance(3.0);
    EXPECT_EQ(delegate.results.back(), (Result{TarnicActionTestConnection, TarnicStatusFail}));
}

}  // namespace
}  // namespace strido::test
