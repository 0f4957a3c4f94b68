/*
 * Tests the data fetch that follows the connection test: the manager asks for 256 blocks of 0x8000
 * bytes with 0xA5 requests, appends each answer's data to dl.bin and reports progress. It retries
 * a block whose answer is missing, late, cut short, shifted or overlong, waiting for the line to
 * fall quiet before asking again. RetryTest plays whole fetches on virtual time against a
 * glitching watch and checks read counts, time bounds and that dl.bin equals the pretend memory.
 * Other tests cover dl.bin write failures, stops, the exact-size check and the run-index write,
 * which ends with the jump command.
 */
#include "manager_fixture.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace strido::test {
namespace {

const Bytes kJump{0xA8, 0x00, 0x14, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00};

// The activity memory of the pretend watch: a pattern that differs for every block and offset.
std::uint8_t memoryByte(std::uint32_t address) {
    // Mixing the block number, the address and its upper bits makes shifted or misplaced data show
    // up: memoryByte(1) is 13 and memoryByte(0x8000) is 7 + 128 = 135 after the low byte of 0x8000
    // * 13, which is 0.
    return static_cast<std::uint8_t>((address >> 15) * 7 + address * 13 + (address >> 8));
}

class FetchTest : public ManagerFixture {
public:
    // Starts the read directly, as the step after the connection test does.
    void startRead() { peer().step2(); }

    // An answer is the 9-byte header echoing the request plus 32768 data bytes, 32777 in all.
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
            // Anything but a 9-byte 0xA5 request, such as the jump, means there is no block to
            // answer.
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
            // An answer that brought no new request ended the read, by completion or failure.
            if (link->sent().size() == sentBefore) break;  // the read has ended
        }
        return blocks;
    }
};

// 256 blocks of 32768 bytes fill 8388608 bytes; progress comes once at 0 and once after each
// block, 257 reports.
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
    // A stride of 4093 is odd, so the samples fall at many offsets within the blocks, and the last
    // byte is checked on its own.
    for (std::uint32_t a = 0; a < file.size(); a += 4093) ASSERT_EQ(file[a], memoryByte(a)) << a;
    EXPECT_EQ(file.back(), memoryByte(8388607));
    EXPECT_EQ(log.count("===== DOWNLOAD DATA 32K OK ====="), 256);
    EXPECT_EQ(log.count("===== Fetch Watch Data Complete !!! ====="), 1);
    EXPECT_FALSE(manager->hasAckTimer());
}

TEST_F(FetchTest, BlocksInOddChunksAreWrittenOnceEach) {
    startRead();
    // Chunks of 1000 bytes cut each 32777-byte answer into 33 pieces; after three blocks the
    // fourth, at 3 * 0x8000, is asked for.
    EXPECT_EQ(answerBlocks(1000, 3), 3);
    const Bytes file = readFile(manager->dlBinPath());
    ASSERT_EQ(file.size(), 3u * 32768);
    for (std::uint32_t a = 0; a < file.size(); ++a) ASSERT_EQ(file[a], memoryByte(a)) << a;
    EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 3 * 0x8000, 0x8000));
}

TEST_F(FetchTest, NewFetchReplacesAnEarlierFile) {
    writeFile(manager->dlBinPath(), Bytes(100, 1));
    startRead();
    // Starting a read empties any earlier dl.bin before the first block arrives.
    EXPECT_EQ(readFile(manager->dlBinPath()).size(), 0u);
}

// Only a file of 8388608 bytes passes, so one byte too few or too many fails.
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
    // The stop is answered only when the block in flight has come, so nothing is recorded yet.
    stopAfterExchange();
    EXPECT_TRUE(stops.empty()) << "the block in flight has not come yet";
    const auto sentBefore = link->sent().size();
    feed(blockAnswer(getLe32(link->lastSent().data() + 1)));
    EXPECT_EQ(link->sent().size(), sentBefore);
    EXPECT_EQ(readFile(manager->dlBinPath()).size(), 4u * 32768u);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0].exchangeEnded);
    EXPECT_FALSE(stops[0].requestFinished) << "the fetch was cut short";
    EXPECT_EQ(manager->requestInFlight(), kNoTarnicRequest);
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    loop.advance(10.0);
    EXPECT_TRUE(delegate.results.empty());
    EXPECT_FALSE(manager->isBinDataSizeCorrect());
}

TEST_F(FetchTest, BlockWhoseHeaderDoesNotEchoTheRequestIsAskedForAgain) {
    // Stray bytes between blocks shift an answer: its header then differs from the request and its data
    // is not the block asked for, so it must never reach dl.bin; the block is asked for again.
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
        LogCapture log;
        link->events.clear();
        createManager();
        startRead();
        answerBlocks(0, 2);
        // Block 2 sits at 0x10000; the first case keeps the length at 32777 by dropping as many
        // bytes at the end as it adds at the front.
        feed(c.spoil(blockAnswer(0x10000)));
        EXPECT_TRUE(manager->isDraining()) << "judged as soon as the header was in";
        EXPECT_TRUE(log.contains("Block 2 (0x010000), attempt 1 of 4 failed: its header does not echo the request"));
        EXPECT_EQ(readFile(manager->dlBinPath()).size(), 65536u) << "the spoilt block was written";
        // After the quiet time the same block is asked for again: three first requests plus one
        // retry make four sends.
        loop.advance(TarnicManager::kDrainQuietSeconds);
        ASSERT_EQ(link->sent().size(), 4u);
        EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 0x10000, 0x8000)) << "not the same block again";
        feed(blockAnswer(0x10000));
        EXPECT_TRUE(delegate.results.empty());
        const Bytes file = readFile(manager->dlBinPath());
        ASSERT_EQ(file.size(), 3u * 32768);
        for (std::uint32_t a = 0; a < file.size(); ++a) ASSERT_EQ(file[a], memoryByte(a)) << a;
        EXPECT_EQ(link->lastSent(), frameHeader(0xA5, 0x18000, 0x8000));
    }
}

// ---- retries of failed blocks ----

enum class Glitch { Drop, Late, CutShort, CorruptHeader, CorruptData, Surplus };

// Names for SCOPED_TRACE so a failing table entry can be told apart.
const char* glitchName(Glitch glitch) {
    switch (glitch) {
    case Glitch::Drop: return "answer dropped";
    case Glitch::Late: return "answer late";
    case Glitch::CutShort: return "answer cut short";
    case Glitch::CorruptHeader: return "header echo corrupt";
    case Glitch::CorruptData: return "data byte corrupt";
    case Glitch::Surplus: return "surplus bytes";
    }
    return "";
}

// The reason the manager's log line gives for each detectable glitch.
const char* glitchReason(Glitch glitch) {
    switch (glitch) {
    case Glitch::Drop:
    case Glitch::Late:
    case Glitch::CutShort: return "no complete answer within 3.0 s";
    case Glitch::CorruptHeader: return "its header does not echo the request";
    case Glitch::Surplus: return "8 bytes came beyond the 32777 of an answer";
    case Glitch::CorruptData: break;
    }
    return "";
}

// The middle of a block: where a corrupt data byte lands.
constexpr std::uint32_t kCorruptOffset = 16384;

// What a fetch played against a glitching watch came to.
struct GlitchedFetch {
    // Indexed by address / 0x8000; failedAfter stays -1 if no failure came or the glitching block
    // was never asked for.
    std::vector<int> reads = std::vector<int>(256, 0);  // requests per block
    double failedAfter = -1;  // virtual seconds from the first request of the glitching block to the failure
};

class RetryTest : public FetchTest {
public:
    // Plays the watch for a whole fetch on virtual time, answering every request the manager sends; the
    // answers to block `block` are spoilt, the first one only or, with `always`, every one from there on.
    GlitchedFetch play(Glitch glitch, int block, bool always) {
        // handled indexes link events already answered, so each request is answered once; when
        // none is new, a result ends the run, a missing acknowledge timer means the fetch is
        // complete, and otherwise time moves on by 10 ms.
        GlitchedFetch run;
        double glitchStart = -1;
        std::size_t handled = link->events.size();
        startRead();
        // 100000 steps bound the run in case a manager neither sends nor reports.
        for (int step = 0; step < 100000; ++step) {
            if (link->events.size() == handled) {
                if (!delegate.results.empty()) {
                    if (glitchStart >= 0) run.failedAfter = loop.now() - glitchStart;
                    break;
                }
                if (!manager->hasAckTimer()) break;  // nothing in flight: the fetch is complete
                loop.advance(0.01);
                continue;
            }
            const auto& event = link->events[handled++];
            // Baud-rate changes carry no request and get no answer.
            if (event.isBaudRate) continue;
            const Bytes request = event.data;
            const std::uint32_t address = getLe32(request.data() + 1);
            const int asked = static_cast<int>(address / 0x8000);
            ++run.reads[asked];
            // With always, every request from the glitching block onward is spoilt; otherwise only
            // the first read of that block.
            const bool spoilt = always ? asked >= block : asked == block && run.reads[asked] == 1;
            // The clock starts at the first request for the glitching block, whether or not that
            // request is spoilt.
            if (asked == block && glitchStart < 0) glitchStart = loop.now();
            Bytes answer = answerFor(address);
            if (!spoilt) {
                feed(answer);
                continue;
            }
            switch (glitch) {
            case Glitch::Drop: break;
            case Glitch::Late:
                // Past the acknowledge time, inside the quiet the manager then waits for.
                loop.schedule(TarnicManager::kAckTimeout + TarnicManager::kDrainQuietSeconds / 2,
                              [this, answer] { feed(answer); });
                break;
            // Half of 32777 bytes is 16388, so the data stops mid-block and no complete answer
            // comes.
            case Glitch::CutShort: feed(Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(answer.size() / 2))); break;
            case Glitch::CorruptHeader: answer[1] ^= 0xFF; feed(answer); break;
            // Header bytes come first, so offset 9 + 16384 flips one bit in the middle of the
            // block's data.
            case Glitch::CorruptData: answer[9 + kCorruptOffset] ^= 0x01; feed(answer); break;
            // Eight bytes past a complete answer: the reason glitchReason gives for Surplus.
            case Glitch::Surplus: feed(concat(answer, Bytes(8, 0xEE))); break;
            }
        }
        return run;
    }

    // blockAnswer() from a copy of the whole memory made once: a table of whole fetches stays quick.
    static Bytes answerFor(std::uint32_t address) {
        Bytes answer = frameHeader(0xA5, address, 0x8000);
        answer.insert(answer.end(), memoryImage().begin() + address, memoryImage().begin() + address + 0x8000);
        return answer;
    }

    // Built once on first use and shared by every fetch in the tables.
    static const Bytes& memoryImage() {
        static const Bytes image = [] {
            Bytes bytes(8388608);
            for (std::uint32_t a = 0; a < bytes.size(); ++a) bytes[a] = memoryByte(a);
            return bytes;
        }();
        return image;
    }

    // Progress never steps back, never passes the total, and ends at the total.
    ::testing::AssertionResult progressIsMonotonic() const {
        double last = -1;
        for (const auto& p : delegate.progress) {
            if (p.action != TarnicActionFetchData || p.maxValue != 8388608)
                return ::testing::AssertionFailure() << "a report of another kind";
            if (p.currentValue < last) return ::testing::AssertionFailure() << "stepped back to " << p.currentValue;
            if (p.currentValue > p.maxValue) return ::testing::AssertionFailure() << "passed the total";
            last = p.currentValue;
        }
        return ::testing::AssertionSuccess();
    }
};

// Each glitch is tried at the first, a middle and the last of the 256 blocks, eighteen fetches per
// test.
const Glitch kGlitches[] = {Glitch::Drop,          Glitch::Late,        Glitch::CutShort,
                            Glitch::CorruptHeader, Glitch::CorruptData, Glitch::Surplus};
const int kGlitchBlocks[] = {0, 128, 255};

TEST_F(RetryTest, OneGlitchCostsOneMoreReadOfItsBlock) {
    for (const Glitch glitch : kGlitches) {
        for (const int block : kGlitchBlocks) {
            SCOPED_TRACE(std::string(glitchName(glitch)) + " at block " + std::to_string(block));
            LogCapture log;
            link->events.clear();
            delegate.progress.clear();
            createManager();
            const GlitchedFetch run = play(glitch, block, false);
            EXPECT_TRUE(delegate.results.empty()) << manager->lastErrorText();
            EXPECT_TRUE(progressIsMonotonic());
            ASSERT_FALSE(delegate.progress.empty());
            EXPECT_EQ(delegate.progress.back().currentValue, 8388608);
            EXPECT_TRUE(manager->isBinDataSizeCorrect());
            Bytes expected = memoryImage();
            // Every block is read once except the glitching one, which is read twice when the
            // glitch can be seen.
            std::vector<int> reads(256, 1);
            if (glitch == Glitch::CorruptData) {
                // Nothing in an answer tells a flipped data bit: the header echo is all there is to compare.
                expected[block * 32768u + kCorruptOffset] ^= 0x01;
            } else {
                reads[static_cast<std::size_t>(block)] = 2;
                EXPECT_TRUE(log.contains(strprintf("Block %d (0x%06X), attempt 1 of 4 failed: %s", block,
                                                   block * 32768, glitchReason(glitch))));
                // 257 reports of a clean fetch plus one more.
                EXPECT_EQ(delegate.progress.size(), 258u) << "one more report, before the retry";
            }
            EXPECT_EQ(run.reads, reads);
            EXPECT_TRUE(readFile(manager->dlBinPath()) == expected) << "dl.bin is not the watch's memory";
        }
    }
}

// A lasting fault must stop after four reads of its block, leave the next block unasked and keep
// the good blocks before it in dl.bin.
TEST_F(RetryTest, LastingFaultFailsAfterFourAttemptsWithinTheBound) {
    for (const Glitch glitch : kGlitches) {
        if (glitch == Glitch::CorruptData) continue;  // undetectable: the fetch completes
        for (const int block : kGlitchBlocks) {
            SCOPED_TRACE(std::string(glitchName(glitch)) + " from block " + std::to_string(block));
            link->events.clear();
            delegate.results.clear();
            delegate.progress.clear();
            createManager();
            const GlitchedFetch run = play(glitch, block, true);
            EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
            EXPECT_NE(manager->lastErrorText().find(strprintf("block %d (0x%06X) in 4 attempts", block, block * 32768)),
                      std::string::npos)
                << manager->lastErrorText();
            EXPECT_EQ(run.reads[static_cast<std::size_t>(block)], 4);
            if (block < 255) {
                EXPECT_EQ(run.reads[static_cast<std::size_t>(block) + 1], 0);
            }
            EXPECT_TRUE(progressIsMonotonic());
            EXPECT_EQ(readFile(manager->dlBinPath()).size(), block * 32768u) << "the short file keeps the good blocks";
            EXPECT_FALSE(manager->isBinDataSizeCorrect());
            // The 0.02 s slack covers two of play's 10 ms steps; a dropped answer must fail at the
            // silent-watch bound instead.
            EXPECT_LE(run.failedAfter, TarnicManager::kBlockGiveUpSeconds + 0.02);
            if (glitch == Glitch::Drop) {
                EXPECT_NEAR(run.failedAfter, TarnicManager::kSilentBlockGiveUpSeconds, 0.05) << "a silent watch";
            }
            EXPECT_EQ(manager->currentState(), TarnicStateIdle) << "nothing is in flight";
            // Whatever still comes is no answer to anything: the fetch stays ended.
            feed(blockAnswer(block * 32768u));
            loop.advance(10);
            EXPECT_EQ(delegate.results.size(), 1u);
            EXPECT_EQ(readFile(manager->dlBinPath()).size(), block * 32768u);
        }
    }
}

// Block 1 gets its first 1000 bytes only; once the acknowledge time runs out the manager drains
// the line instead of asking again.
TEST_F(RetryTest, LateRestOfAFailedAnswerIsDrainedUntilTheLineIsQuiet) {
    startRead();
    answerBlocks(0, 1);
    const Bytes answer = blockAnswer(0x8000);
    feed(Bytes(answer.begin(), answer.begin() + 1000));
    loop.advance(TarnicManager::kAckTimeout);
    ASSERT_TRUE(manager->isDraining());
    // The rest trickles in; every piece puts off the retry by the quiet time.
    for (std::size_t at = 1000; at < answer.size(); at += 4000) {
        loop.advance(TarnicManager::kDrainQuietSeconds * 0.9);
        feed(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                   answer.begin() + static_cast<std::ptrdiff_t>(std::min(answer.size(), at + 4000))));
    }
    EXPECT_EQ(link->sent().size(), 2u) << "asked again while the line was busy";
    // All 32777 bytes of the failed answer, the first 1000 included, count as drained.
    EXPECT_EQ(manager->drainedLength(), answer.size());
    loop.advance(TarnicManager::kDrainQuietSeconds);
    EXPECT_EQ(link->sent().size(), 3u);
    feed(answer);
    EXPECT_EQ(readFile(manager->dlBinPath()).size(), 65536u);
    EXPECT_TRUE(delegate.results.empty());
}

// Block 0 is never answered and 64 bytes arrive every 0.1 s for up to 4 s, so the line never falls
// quiet and only the first request is ever sent.
TEST_F(RetryTest, LineThatNeverFallsQuietFailsTheFetch) {
    startRead();
    loop.advance(TarnicManager::kAckTimeout);
    ASSERT_TRUE(manager->isDraining());
    for (int i = 0; i < 40 && delegate.results.empty(); ++i) {
        loop.advance(0.1);
        feed(Bytes(64, 0x00));
    }
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
    EXPECT_NE(manager->lastErrorText().find("did not fall quiet"), std::string::npos) << manager->lastErrorText();
    EXPECT_EQ(link->sent().size(), 1u);
}

TEST_F(RetryTest, PortThatCannotBeWrittenEndsTheFetchWithoutFurtherAttempts) {
    startRead();
    answerBlocks(0, 2);
    // The retry after block 2's missing answer cannot be written; one failure comes, no timer is
    // left and twenty more seconds bring no other report.
    link->failWrites = true;
    loop.advance(TarnicManager::kAckTimeout + TarnicManager::kDrainQuietSeconds);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
    EXPECT_FALSE(manager->hasAckTimer());
    loop.advance(20);
    EXPECT_EQ(delegate.results.size(), 1u);
}

// The stop comes while the line drains; when the quiet comes no retry is sent.
TEST_F(RetryTest, StopAskedForDuringADrainSendsNoRetry) {
    startRead();
    answerBlocks(0, 1);
    loop.advance(TarnicManager::kAckTimeout);
    ASSERT_TRUE(manager->isDraining());
    stopAfterExchange();
    loop.advance(1);
    EXPECT_EQ(link->sent().size(), 2u);
    EXPECT_EQ(stops.size(), 1u);
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    EXPECT_TRUE(delegate.results.empty());
}

// One way of breaking dl.bin or its folder mid-fetch, and the text the error must contain.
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
        // The break happens after block 0 is written and before block 1 arrives.
        c.breakIt(*this);
        const auto progressBefore = delegate.progress.size();
        feed(blockAnswer(0x8000));
        EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
        EXPECT_EQ(delegate.progress.size(), progressBefore) << "the fetch went on";
        EXPECT_NE(manager->lastErrorText().find(c.reason), std::string::npos) << manager->lastErrorText();
        // Only blocks 0 and 1 were asked for: the failed write stops the fetch before a third
        // request.
        EXPECT_EQ(link->sent().size(), 2u);
        loop.advance(10);
        EXPECT_EQ(delegate.results.size(), 1u);
        EXPECT_FALSE(log.contains("Fetch Watch Data Complete"));
        delegate.results.clear();
        // The folder is recreated and dl.bin removed so the next case starts from an empty file.
        std::filesystem::remove(manager->dlBinPath());
    }
}

TEST_F(FetchTest, FileSizeLimitStopsTheFetch) {
    // A write that the system cuts short (here by the file-size limit) must not pass for a whole block.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ keeps the process alive so the write is cut short instead.
    std::signal(SIGXFSZ, SIG_IGN);
    startRead();
    struct rlimit small = old;
    // 40000 bytes hold block 0 but not the 65536 bytes after block 1.
    small.rlim_cur = 40000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    feed(blockAnswer(0));
    feed(blockAnswer(0x8000));
    // The old limit is restored before the checks so later writes are not cut.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionFetchData, TarnicStatusFail}}));
    EXPECT_EQ(link->sent().size(), 2u);
}

// A link at dl.bin makes the fetch fail before any request, with the link's target left as it was.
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

// A missing folder fails the fetch before any request and leaves no timer.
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
    // Feeds the watch's information reply, whose model and firmware version decide whether the run
    // index may be written.
    void withWatch(const char* infoReply) {
        manager->queryDeviceInfo();
        feed(text(infoReply));
    }
    // Pages at 0x8000 and 0x9000 start with a little-endian sequence number; run r is marked by
    // 0x55 at page + 16 + 48 * (r - 1), so run 3 on page 0x9000 lands at 0x9070; the rest of the
    // image stays 0xFF.
    void writeIndex(std::uint32_t first, std::uint32_t second, const std::vector<int>& marked, std::uint32_t page) {
        Bytes image(8388608, 0xFF);
        for (int i = 0; i < 4; ++i) {
            image[0x8000 + i] = static_cast<std::uint8_t>(first >> (8 * i));
            image[0x9000 + i] = static_cast<std::uint8_t>(second >> (8 * i));
        }
        for (const int run : marked) image[page + 16 + 48 * (run - 1)] = 0x55;
        writeFile(manager->dlBinPath(), image);
    }
    // The record holds the four letters, a little-endian count and the run numbers, padded with
    // zeros to 96 bytes behind the 0xA1 header.
    static Bytes expectedFrame(const std::vector<std::uint8_t>& runs) {
        Bytes record{'K', 'B', '4', '2'};
        putLe32(record, static_cast<std::uint32_t>(runs.size()));
        record.insert(record.end(), runs.begin(), runs.end());
        record.resize(96, 0);
        return concat(Bytes{0xA1, 0x00, 0x70, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00}, record);
    }
};

constexpr const char* kKB42At18 = "$PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42*4A\r\n";

// Page 0x9000 carries the higher sequence number, 6, so its marks 3 and 10 are written; their echo
// brings the jump, leaves the manager idle with no timer, and adds no result beyond the
// information one.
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

// With the higher number, 6, on the first page, its mark is the one sent.
TEST_F(RunIndexTest, NewerFirstPageIsUsed) {
    withWatch(kKB42At18);
    writeIndex(6, 5, {1}, 0x8000);
    manager->parseDLBinFileToGetUploadRunIndex(0);
    EXPECT_EQ(link->lastSent(), expectedFrame({1}));
}

// Each case ends with only the jump sent, idle, and the outcome naming the reason nothing was
// written: firmware below its model's gate, equal or both-0xFFFFFFFF sequence numbers, no mark, or
// no dl.bin.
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

// 1.00.08 is enough for KA31; run 85 sits at offset 16 + 48 * 84 = 4048 in the page.
TEST_F(RunIndexTest, KA31AtItsMinimumGetsTheWrite) {
    withWatch("$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n");
    writeIndex(5, 6, {85}, 0x9000);
    manager->parseDLBinFileToGetUploadRunIndex(1);
    EXPECT_EQ(link->lastSent(), expectedFrame({85}));
}

// A wrong echo reports an UpdateFW failure and sends no jump, so the last frame sent is still the
// run index.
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

// Three silent seconds report a failure under the TestConnection action, as the other acknowledge
// timeouts do.
TEST_F(RunIndexTest, NoEchoFailsByTheTimerRule) {
    withWatch(kKB42At18);
    writeIndex(5, 6, {3}, 0x9000);
    manager->parseDLBinFileToGetUploadRunIndex(1);
    loop.advance(3.0);
    EXPECT_EQ(delegate.results.back(), (Result{TarnicActionTestConnection, TarnicStatusFail}));
}

}  // namespace
}  // namespace strido::test
