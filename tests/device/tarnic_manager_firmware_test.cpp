/*
 * Drives a TarnicManager through a firmware update over a recording link. A fixture writes an
 * image file, starts updateFW, answers the agent load and the connection test, then echoes each
 * frame back until the manager leaves TarnicStateFWWrite. The tests check each frame's address and
 * payload, the progress and result reports, and the closing jump bytes. They also cover echo
 * faults and acknowledge time-outs, a stop during the write, a retry that skips the agent, and
 * files refused before any byte is sent. Each looped case calls createManager first, so no state
 * carries over between cases.
 */
#include "manager_fixture.h"

namespace strido::test {
namespace {

// Bytes the manager must send last, once every image has been echoed; the tests compare them
// whole.
const Bytes kJump{0xA8, 0x00, 0x14, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00};

class FirmwareTest : public ManagerFixture {
public:
    // N = 2: 300 bytes at 100 for 0x00040000 and 64 bytes at 500 for 0x08000000.
    static Bytes twoImageFile() {
        Bytes file(600);
        // The filler i*7+3 (mod 256) makes neighbouring bytes differ, so a frame cut from the
        // wrong place fails the comparison.
        for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // Writes v little-endian over the filler, so each field below replaces pattern bytes at
        // exactly those places.
        const auto put = [&file](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        // Count 2 at 0, sizes 300 and 64 at 4 and 8, offsets 100 and 500 at 44 and 48, then each
        // image's address at its own offset.
        put(0, 2);
        put(4, 300);
        put(8, 64);
        put(44, 100);
        put(48, 500);
        put(100, 0x00040000);
        put(500, 0x08000000);
        return file;
    }
    std::string firmwarePath() const { return appFolder.path() + "/fw.bin"; }

    // Starts writing images as the step after the connection test does.
    void startAfterConnectionTest(const Bytes& file) {
        // The file must exist before updateFW, and runPending lets the step that updateFW posts
        // run before the agent load and connection test are answered.
        writeFile(firmwarePath(), file);
        manager->updateFW(firmwarePath());
        loop.runPending();
        answerAgentLoad();
        answerConnectionTest();
    }

    // Echoes every firmware frame; returns the frames in order.
    std::vector<Bytes> echoAll() {
        // Stops at 100 frames, so a write that never leaves TarnicStateFWWrite ends the test
        // instead of hanging it. Each pass records the frame, echoes it unchanged, and the next
        // runPending lets the following frame's step send.
        std::vector<Bytes> frames;
        // The step of each image runs on the main loop.
        for (loop.runPending(); manager->currentState() == TarnicStateFWWrite && frames.size() < 100;
             loop.runPending()) {
            frames.push_back(link->lastSent());
            feed(link->lastSent());
        }
        return frames;
    }
};

TEST_F(FirmwareTest, TwoImagesAreWrittenInFramesThenTheFirmwareStarts) {
    LogCapture log;
    const Bytes file = twoImageFile();
    link->setBaudRate(460800);  // where the handshake leaves the line
    startAfterConnectionTest(file);
    // This is the first image's 300 bytes plus the second image's 48, as the expected frames below
    // show.
    EXPECT_EQ(manager->totalUpgradeFWSize(), 348u);
    const auto slice = [&file](std::size_t from, std::size_t n) {
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(from + n));
    };
    // Frames carry at most 128 bytes and never span images. The first image's 300 bytes start at
    // 116 = 100+16 and split 128+128+44 at 0x00040000, +0x80 and +0x100. The second image's 48
    // bytes start at 516 = 500+16.
    const std::vector<Bytes> expected{
        concat(frameHeader(0xA1, 0x00040000, 128), slice(116, 128)),
        concat(frameHeader(0xA1, 0x00040080, 128), slice(244, 128)),
        concat(frameHeader(0xA1, 0x00040100, 44), slice(372, 44)),
        concat(frameHeader(0xA1, 0x08000000, 48), slice(516, 48)),
    };
    // Cleared after the connection test, so the report at 0 that the write starts with is not
    // expected here.
    delegate.progress.clear();
    EXPECT_EQ(echoAll(), expected);
    EXPECT_EQ(link->lastSent(), kJump);
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    // Progress counts bytes across both images: 128 and 256, then 300 closes the first image and
    // 348 the second.
    const std::vector<Progress> progress{
        {TarnicActionUpdateFW, 348, 128}, {TarnicActionUpdateFW, 348, 256}, {TarnicActionUpdateFW, 348, 300},
        {TarnicActionUpdateFW, 348, 348}};
    EXPECT_EQ(delegate.progress, progress);
    // A successful write reports no result; it shows in the log line and the jump.
    EXPECT_TRUE(delegate.results.empty());
    EXPECT_EQ(log.count("===== Update Watch FW Complete !!! ====="), 1);
    EXPECT_FALSE(manager->hasAckTimer());
    EXPECT_EQ(link->ratesOf(RecordingLink::Kind::Frames), std::set<unsigned long>{460800}) << "a watch hears frames only at 460800";
}

TEST_F(FirmwareTest, ProgressOfOneImageOfThreeHundredBytes) {
    // One image of 300 bytes at offset 84 for 0x08001000, an address written with its own bytes.
    Bytes file{1, 0, 0, 0};
    // Builds the header by appending: size at 4, zero padding to 44, offset 84 at 44, padding to
    // 84, the address at 84, then 0x5A up to 84+300 = 384 bytes.
    putLe32(file, 300);
    file.resize(44, 0);
    putLe32(file, 84);
    file.resize(84, 0);
    putLe32(file, 0x08001000);
    file.resize(84 + 300, 0x5A);
    writeFile(firmwarePath(), file);
    manager->updateFW(firmwarePath());
    loop.runPending();
    answerAgentLoad();
    // Cleared before the connection test is answered, so the report at 0 made as the write starts
    // is kept.
    delegate.progress.clear();
    answerConnectionTest();
    const auto frames = echoAll();
    // 300 bytes in frames of at most 128 give 128, 128 and 44.
    ASSERT_EQ(frames.size(), 3u);
    // Bytes 9 to 12 follow the 9-byte frame header and must be 0x08001000 little-endian.
    EXPECT_EQ(Bytes(frames[0].begin() + 9, frames[0].begin() + 13), (Bytes{0x00, 0x10, 0x00, 0x08}));
    const std::vector<Progress> expected{{TarnicActionUpdateFW, 300, 0},
                                         {TarnicActionUpdateFW, 300, 128},
                                         {TarnicActionUpdateFW, 300, 256},
                                         {TarnicActionUpdateFW, 300, 300}};
    EXPECT_EQ(delegate.progress, expected);
}

TEST_F(FirmwareTest, EchoFaults) {
    const struct {
        const char* name;
        std::function<void(FirmwareTest&)> answer;
        // True when the fault is seen as the echo arrives; false when only the 3-second
        // acknowledge timer can find it.
        bool atOnce;
    } cases[] = {
        {"header of the echo differs",
         [](FirmwareTest& t) {
             Bytes echo = t.link->lastSent();
             // Flips one bit in the header, so the length still matches.
             echo[1] ^= 0x01;
             t.feed(echo);
         },
         true},
        {"no echo", [](FirmwareTest&) {}, false},
        {"short echo", [](FirmwareTest& t) { t.feed(Bytes(t.link->lastSent().begin(), t.link->lastSent().end() - 1)); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        createManager();
        startAfterConnectionTest(twoImageFile());
        // The first frame is echoed normally, so each fault hits the second frame.
        feed(link->lastSent());
        const auto sentBefore = link->sent().size();
        c.answer(*this);
        const std::vector<Result> failed{{TarnicActionUpdateFW, TarnicStatusFail}};
        EXPECT_EQ(delegate.results, c.atOnce ? failed : std::vector<Result>{});
        if (c.atOnce) {
            EXPECT_TRUE(log.contains("Response Data ERROR!"));
        }
        // Three seconds lets the acknowledge timer run out; in the at-once case the next check
        // shows it adds no second failure.
        loop.advance(3.0);
        EXPECT_EQ(delegate.results, failed) << "exactly one failure";
        // After a failure nothing more is sent and the state stays TarnicStateFWWrite until a
        // retry.
        EXPECT_EQ(link->sent().size(), sentBefore);
        EXPECT_EQ(manager->currentState(), TarnicStateFWWrite);
        delegate.results.clear();
    }
}

// A stop asked for in the middle of the write lets the frame in flight be echoed, then sends nothing:
// no further frame and no start of a half-written firmware.
TEST_F(FirmwareTest, StopAfterExchangeEndsTheWriteAfterTheFrameInFlight) {
    startAfterConnectionTest(twoImageFile());
    // The first frame is echoed, so the stop lands with the second frame in flight.
    feed(link->lastSent());
    stopAfterExchange();
    const auto sentBefore = link->sent().size();
    // This echo of the frame in flight is what lets the stop finish.
    feed(link->lastSent());
    EXPECT_EQ(link->sent().size(), sentBefore);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0].firmwareTouched) << "frames went out: the firmware may be half-written";
    EXPECT_EQ(manager->currentState(), TarnicStateIdle);
    EXPECT_FALSE(manager->hasAckTimer());
    // No timer or posted step may report anything after the stop.
    loop.advance(10.0);
    EXPECT_TRUE(delegate.results.empty());
}

TEST_F(FirmwareTest, RetryRewritesEveryImageFromTheStartWithoutTheAgent) {
    startAfterConnectionTest(twoImageFile());
    // Two echoes leave the third frame, the last of the first image, in flight when the timer runs
    // out.
    feed(link->lastSent());
    feed(link->lastSent());
    loop.advance(3.0);  // the third frame goes unanswered
    delegate.progress.clear();
    const auto sentBefore = link->sent().size();
    // Only one write follows, the first frame at 0x00040000, so the agent is not sent again and no
    // image is skipped.
    manager->retryUpdateFW_WithDownloadAgent();
    loop.runPending();
    EXPECT_EQ(link->sent().size(), sentBefore + 1);
    EXPECT_EQ(Bytes(link->lastSent().begin(), link->lastSent().begin() + 9), frameHeader(0xA1, 0x00040000, 128));
    EXPECT_EQ(delegate.progress.front(), (Progress{TarnicActionUpdateFW, 348, 0}));
    // All four frames are written again, then the jump.
    EXPECT_EQ(echoAll().size(), 4u);
    EXPECT_EQ(delegate.progress.back(), (Progress{TarnicActionUpdateFW, 348, 348}));
    EXPECT_EQ(link->lastSent(), kJump);
}


// Only bytes read after a frame went out can be its echo, and a failed frame's echo that comes late
// carries nothing on: one failure report, no further frame, until the retry's own frames.
TEST_F(FirmwareTest, EchoesCountOnlyForTheFrameInFlight) {
    // Bytes a connection test gets back; here they must not count as a frame echo.
    const Bytes handshakeAnswer{0x5F, 0xF5, 0xAF, 0xFA};
    const struct {
        const char* name;
        std::function<void(FirmwareTest&)> before;
        std::size_t framesLeft;
    } cases[] = {
        // Read while the first frame's step waited on the main loop: the read loop queues it behind.
        {"a handshake answer read before the first frame",
         [&](FirmwareTest& t) { t.loop.post([&t, &handshakeAnswer] { t.peer().receiveChunk(handshakeAnswer); }); }, 4},
        {"the echo of the frame before, read again",
         [](FirmwareTest& t) {
             t.feed(t.link->lastSent());
             // Hands in an earlier sent frame again as if read before the newest one went out; the
             // write must go on without a failure.
             t.feedEarly(t.link->sent()[t.link->sent().size() - 2]);
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        writeFile(firmwarePath(), twoImageFile());
        manager->updateFW(firmwarePath());
        answerAgentLoad();
        answerConnectionTest(false);
        c.before(*this);
        // Four frames remain when the stray bytes came before any frame, three when the first
        // frame was already echoed.
        EXPECT_EQ(echoAll().size(), c.framesLeft);
        EXPECT_EQ(link->lastSent(), kJump);
        EXPECT_TRUE(delegate.results.empty());
    }

    createManager();
    startAfterConnectionTest(twoImageFile());
    // Kept so it can be fed after the failure.
    const Bytes unanswered = link->lastSent();
    // The first frame is never echoed, so the timer fails the write.
    loop.advance(3.0);
    const auto sentAfterFailure = link->sent().size();
    feed(unanswered);  // the echo, after the acknowledge timer gave up on it
    EXPECT_EQ(link->sent().size(), sentAfterFailure) << "a late echo resumed a failed write";
    // Ten more seconds show the failure is reported once, with no report from the late echo.
    loop.advance(10.0);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionUpdateFW, TarnicStatusFail}}));
    // The retry's own frames are echoed and finish the write.
    manager->retryUpdateFW_WithDownloadAgent();
    loop.runPending();
    EXPECT_EQ(echoAll().size(), 4u);
    EXPECT_EQ(link->lastSent(), kJump);
}
TEST_F(FirmwareTest, RefusedFilesNeverLoadTheAgent) {
    // The count at 0 reads 0.
    Bytes noImages(100, 0);
    Bytes elevenImages = twoImageFile();
    // Only the count changes, to 11; sizes and offsets stay.
    elevenImages[0] = 11;
    Bytes pastTheEnd = twoImageFile();
    // The second image runs from 500 to 564, past the new 550-byte end.
    pastTheEnd.resize(550);
    const struct {
        const char* name;
        std::optional<Bytes> file;
    } cases[] = {
        {"missing file", std::nullopt},
        {"no images", noImages},
        {"eleven images", elevenImages},
        {"image past the end", pastTheEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        // Removed first, so the missing-file case finds nothing left by an earlier case.
        std::remove(firmwarePath().c_str());
        if (c.file) writeFile(firmwarePath(), *c.file);
        manager->updateFW(firmwarePath());
        loop.runPending();
        // The file is refused before any byte goes out, so no agent load is sent.
        EXPECT_TRUE(link->sent().empty());
        EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionUpdateFW, TarnicStatusFail}}));
        EXPECT_NE(manager->lastErrorText().find(firmwarePath()), std::string::npos) << manager->lastErrorText();
        EXPECT_EQ(manager->currentState(), TarnicStateIdle);
        delegate.results.clear();
        link->events.clear();
    }
}

TEST_F(FirmwareTest, RetryWithoutAFirmwareFileIsRefused) {
    // No updateFW came first, so there is no file to rewrite.
    manager->retryUpdateFW_WithDownloadAgent();
    loop.runPending();
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionUpdateFW, TarnicStatusFail}}));
    EXPECT_TRUE(link->sent().empty());
    EXPECT_FALSE(manager->lastErrorText().empty());
}

TEST_F(FirmwareTest, RefusedFileIsNotKeptForARetry) {
    writeFile(firmwarePath(), twoImageFile());
    manager->updateFW(firmwarePath());
    loop.runPending();
    // The first call accepted a file; this 10-byte one is refused, and the retry below shows the
    // refusal also dropped the file kept before.
    writeFile(firmwarePath(), Bytes(10, 0));
    manager->updateFW(firmwarePath());
    loop.runPending();
    // Clears the first two calls' reports and link events, so only the retry's remain.
    delegate.results.clear();
    link->events.clear();
    manager->retryUpdateFW_WithDownloadAgent();
    loop.runPending();
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionUpdateFW, TarnicStatusFail}}));
    EXPECT_TRUE(link->sent().empty());
}

}  // namespace
}  // namespace strido::test
