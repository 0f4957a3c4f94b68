/*
 * Exercises the manager's sentence and handshake exchanges over a recording link and a manually
 * advanced loop. The exchanges are the identity, memory and erase queries sent at 9600 baud, and
 * the clock sentence whose handshake follows 1.5 s later at 460800. Each test calls an operation,
 * feeds bytes as if read, and advances the loop, then checks the delegate's results and request
 * ids, the state, the acknowledge timer and the receive buffer. The later tests cover request ids:
 * each report names its request, a new request gives up the one in flight, stale answers are
 * dropped, and stops wait for or abandon the exchange in flight.
 */
#include "device/tarnic_sentence.h"
#include "manager_fixture.h"

#include <ctime>
#include <functional>
#include <set>

namespace strido::test {
namespace {

using SessionTest = ManagerFixture;

// One identity-reply case: chunks are fed in order, accepted says whether a QueryInfo success is
// expected, and kind, model and firmware are the values expected afterwards.
struct InfoCase {
    const char* name;
    std::vector<std::string> chunks;
    bool accepted;
    int kind;
    std::string model;
    std::string firmware;
};

TEST_F(SessionTest, InformationReplies) {
    // Fields are split by commas before the *, so "$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31" has
    // seven, the last being the model. KA31 gives TarnicDeviceKA31, and any other model, or a
    // six-field reply, gives TarnicDeviceKB42. An empty seventh field is refused.
    const InfoCase cases[] = {
        {"seven fields with KA31", {"$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n"}, true, TarnicDeviceKA31, "KA31",
         "1.00.08"},
        {"seven fields with KB42", {"$PTSI510,1,-05:00,1.00.18,1.00.05,0,KB42*4A\r\n"}, true, TarnicDeviceKB42, "KB42",
         "1.00.18"},
        {"seven fields with another code", {"$PTSI510,1,+00:00,2.1,1.0,0,ZZ99X*00\r\n"}, true, TarnicDeviceKB42,
         "ZZ99X", "2.1"},
        {"six fields keep the model", {"$PTSI510,1,+09:00,1.00.20,1.00.06,0*11\r\n"}, true, TarnicDeviceKB42, "", "1.00.20"},
        {"reply split over three chunks", {"$PTSI510,1,+08", ":00,1.00.08,1.00.05,0,KA", "31*4F\r\n"}, true,
         TarnicDeviceKA31, "KA31", "1.00.08"},
        {"line end split between chunks", {"$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r", "\n"}, true,
         TarnicDeviceKA31, "KA31", "1.00.08"},
        {"five fields discarded", {"$PTSI510,1,+08:00,1.00.08,1.00.05*00\r\n"}, false, TarnicDeviceUnknown, "", ""},
        {"eight fields discarded", {"$PTSI510,1,a,b,c,d,KA31,e*00\r\n"}, false, TarnicDeviceUnknown, "", ""},
        {"model field shorter than four characters", {"$PTSI510,1,a,b,c,d,*\r\n"}, false, TarnicDeviceUnknown, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager per case, so no model or kind carries over from the case before.
        createManager();
        delegate.results.clear();
        manager->queryDeviceInfo();
        EXPECT_EQ(link->lastSent(), text("$PTSI510,0*36\r\n"));
        EXPECT_EQ(link->baudRate(), 9600u);
        EXPECT_EQ(manager->currentState(), TarnicStateQueryInfo);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            // Checked before each chunk: nothing may be reported until CR LF ends the line.
            EXPECT_TRUE(delegate.results.empty()) << "reported before the line was complete";
            feed(text(c.chunks[i]));
        }
        const auto& info = manager->tarnicDeviceInfo();
        if (c.accepted) {
            EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryInfo, TarnicStatusOK}}));
            EXPECT_EQ(info.fwVerion, c.firmware);
        } else {
            EXPECT_TRUE(delegate.results.empty());
        }
        EXPECT_EQ(info.eDeviceName, c.kind);
        EXPECT_EQ(info.modelName, c.model);
        // A line that is no identity leaves the query waiting for its own answer.
        EXPECT_EQ(manager->currentState(), c.accepted ? TarnicStateIdle : TarnicStateQueryInfo);
        // In every case here, accepted or not, the identity query holds no acknowledge timer.
        EXPECT_FALSE(manager->hasAckTimer());
    }
}

TEST_F(SessionTest, InformationReplyFillsEveryField) {
    manager->queryDeviceInfo();
    feed(text("$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n"));
    const auto& info = manager->tarnicDeviceInfo();
    // Fields 2, 3, 4 and 6 fill the time zone, firmware, boot loader and model.
    EXPECT_EQ(info.timeZone, "+08:00");
    EXPECT_EQ(info.fwVerion, "1.00.08");
    EXPECT_EQ(info.bootLoaderVersion, "1.00.05");
    EXPECT_EQ(info.modelName, "KA31");
}

TEST_F(SessionTest, SixFieldReplyAfterSevenKeepsModelButSetsKindOne) {
    manager->queryDeviceInfo();
    feed(text("$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n"));
    manager->queryDeviceInfo();
    feed(text("$PTSI510,1,+08:00,1.00.09,1.00.05,0*11\r\n"));
    // A six-field reply keeps the model from before but sets the kind to TarnicDeviceKB42, so kind
    // and model no longer agree.
    EXPECT_EQ(manager->tarnicDeviceInfo().modelName, "KA31");
    EXPECT_EQ(manager->tarnicDeviceInfo().eDeviceName, TarnicDeviceKB42);
    EXPECT_EQ(manager->tarnicDeviceInfo().fwVerion, "1.00.09");
}

TEST_F(SessionTest, BytesInIdleStateAreDropped) {
    // Fed while idle and dropped: the time zone comes from the later reply, and only one result is
    // reported.
    feed(text("$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n"));
    manager->queryDeviceInfo();
    feed(text("$PTSI510,1,+09:00,1.00.18,1.00.05,0,KB42*4A\r\n"));
    EXPECT_EQ(manager->tarnicDeviceInfo().timeZone, "+09:00");
    EXPECT_EQ(delegate.results.size(), 1u);
}

struct MemoryCase {
    const char* name;
    std::vector<std::string> chunks;
    bool accepted;
    int usage;
};

TEST_F(SessionTest, MemoryReplies) {
    const MemoryCase cases[] = {
        {"45 per cent", {"$PTSI1600,8,45*3C\r\n"}, true, 45},
        {"zero", {"$PTSI1600,8,0*09\r\n"}, true, 0},
        {"full, in pieces", {"$PTSI1600,8,1", "00*09\r", "\n"}, true, 100},
        {"fields 0 and 1 are not checked", {"$X,Y,12*00\r\n"}, true, 12},
        {"two fields rejected", {"$PTSI1600,8*0D\r\n"}, false, 0},
        {"third field without a number rejected", {"$PTSI1600,8,*0D\r\n"}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        manager->queryDeviceMemory();
        // Sent at 9600 and, unlike the identity query, it starts the acknowledge timer.
        EXPECT_EQ(link->lastSent(), text("$PTSI1600,8*0D\r\n"));
        EXPECT_EQ(link->baudRate(), 9600u);
        EXPECT_TRUE(manager->hasAckTimer());
        for (const auto& chunk : c.chunks) feed(text(chunk));
        if (c.accepted) {
            EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryMemory, TarnicStatusOK}}));
            EXPECT_EQ(manager->tarnicDeviceInfo().memoryUsage, c.usage);
            EXPECT_EQ(manager->currentState(), TarnicStateIdle);
            EXPECT_FALSE(manager->hasAckTimer());
            // Ten more seconds show the answer stopped the timer.
            loop.advance(10);
            EXPECT_EQ(delegate.results.size(), 1u) << "the timer was left running";
        } else {
            // A reply that is no answer leaves the query waiting, and the timer fails it.
            EXPECT_TRUE(delegate.results.empty());
            loop.advance(3.0);
            EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryMemory, TarnicStatusFail}}));
        }
        delegate.results.clear();
    }
}

TEST_F(SessionTest, MemoryQueryWithoutAnswerFailsAfterThreeSeconds) {
    manager->queryDeviceMemory();
    // The timer fires between 2.9 and 3.1 seconds.
    loop.advance(2.9);
    EXPECT_TRUE(delegate.results.empty());
    loop.advance(0.2);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryMemory, TarnicStatusFail}}));
    EXPECT_FALSE(manager->hasAckTimer());
    EXPECT_NE(manager->lastErrorText().find("did not answer"), std::string::npos);
}

struct EraseCase {
    const char* name;
    std::string reply;
    bool ok;
    bool answer;  // the erase's own answer, positive or not: the erase is over
};

TEST_F(SessionTest, EraseReplies) {
    // A 9 in field 1 marks the erase's answer, which ends the erase. It succeeds only with 1 in
    // field 2, a matching checksum and three fields. A memory sentence (8) is no answer and leaves
    // the erase waiting.
    const EraseCase cases[] = {
        {"positive", "$PTSI1600,9,1*11\r\n", true, true},
        {"negative", "$PTSI1600,9,0*10\r\n", false, true},
        {"wrong checksum", "$PTSI1600,9,1*12\r\n", false, true},
        {"other sentence", "$PTSI1600,8,1*11\r\n", false, false},
        {"extra field", "$PTSI1600,9,1,1*11\r\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        manager->eraseAllFlashData();
        EXPECT_EQ(link->lastSent(), text("$PTSI1600,9*0C\r\n"));
        EXPECT_EQ(link->baudRate(), 9600u);
        // An erase sets no acknowledge timer, so an unanswered erase stays in flight.
        EXPECT_FALSE(manager->hasAckTimer());
        feed(text(c.reply));
        EXPECT_EQ(delegate.results.size(), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_EQ(delegate.results[0], (Result{TarnicActionEraseMemory, TarnicStatusOK}));
        }
        EXPECT_EQ(manager->currentState(), c.answer ? TarnicStateIdle : TarnicStateErase);
        // requestInFlight clears exactly in the cases where the erase's own answer came.
        EXPECT_EQ(manager->requestInFlight() != kNoTarnicRequest, !c.answer);
        delegate.results.clear();
    }
}

TEST_F(SessionTest, SyncTimeSendsClockSentenceThenHandshakesWhileTheLoopRuns) {
    const struct {
        const char* reply;
        int kind;
        bool withMinutes;
    } kinds[] = {
        {nullptr, TarnicDeviceUnknown, false},
        {"$PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42*4A\r\n", TarnicDeviceKB42, false},
        {"$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n", TarnicDeviceKA31, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        createManager();
        if (k.reply != nullptr) {
            manager->queryDeviceInfo();
            feed(text(k.reply));
        }
        link->events.clear();
        // The sentence may use any second from before to after, so each one is tried below.
        const auto before = std::time(nullptr);
        manager->syncTime();
        const auto after = std::time(nullptr);
        // The main loop goes on while the watch takes the clock: posted work runs, and the handshake
        // goes out 1.5 s after the sentence, not before.
        bool ran = false;
        loop.post([&] { ran = true; });
        loop.runPending();
        EXPECT_TRUE(ran);
        // At 1.49 s only the rate change and the sentence are out; at 1.5 s the switch to 460800
        // and the handshake follow.
        loop.advance(1.49);
        ASSERT_EQ(link->events.size(), 2u);
        loop.advance(0.01);
        ASSERT_EQ(link->events.size(), 4u);
        EXPECT_TRUE(link->events[0].isBaudRate);
        EXPECT_EQ(link->events[0].baudRate, 9600u);
        const std::string sentence(link->events[1].data.begin(), link->events[1].data.end());
        bool matches = false;
        for (auto t = before; t <= after; ++t) matches = matches || sentence == TarnicSentence::clockSentence(k.kind, t);
        EXPECT_TRUE(matches) << sentence;
        // Only the KA31 sentence carries the ,120 field.
        EXPECT_EQ(sentence.find(",120*") != std::string::npos, k.withMinutes);
        EXPECT_TRUE(link->events[2].isBaudRate);
        EXPECT_EQ(link->events[2].baudRate, 460800u);
        EXPECT_EQ(link->events[3].data, (Bytes{0xA0, 0x0A, 0x50, 0x05}));
        // Once the handshake is out, the state is TarnicStateSyncTime, waiting for its answer.
        EXPECT_EQ(manager->currentState(), TarnicStateSyncTime);
    }
}

// A watch hears sentences only at 9600 baud and frames only at 460800; a rate set after the bytes
// went out is too late, so each write is judged by the rate in effect when it was sent.
TEST_F(SessionTest, EveryWriteGoesOutAtTheRateTheWatchListensAt) {
    const struct {
        const char* name;
        unsigned long lineBefore;
        std::function<void(TarnicManager&)> operation;
        bool sendsSentence;
        bool sendsFrame;
    } cases[] = {
        {"information query after a boot-loader job", 460800, [](TarnicManager& m) { m.queryDeviceInfo(); }, true, false},
        {"memory query after a boot-loader job", 460800, [](TarnicManager& m) { m.queryDeviceMemory(); }, true, false},
        {"erase after a boot-loader job", 460800, [](TarnicManager& m) { m.eraseAllFlashData(); }, true, false},
        {"clock and handshake after a boot-loader job", 460800, [](TarnicManager& m) { m.syncTime(); }, true, true},
        {"clock and handshake after a sentence", 9600, [](TarnicManager& m) { m.syncTime(); }, true, true},
        {"leaving the boot loader after a sentence", 9600, [](TarnicManager& m) { m.jumpAddress(); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        // The line is left at the other rate first, so a write that did not set its own rate would
        // show the wrong one.
        link->setBaudRate(c.lineBefore);
        link->events.clear();
        c.operation(*manager);
        // Lets syncTime's handshake go out; the other operations send at once.
        loop.advance(TarnicManager::kSyncTimeWait);
        using Rates = std::set<unsigned long>;
        EXPECT_EQ(link->ratesOf(RecordingLink::Kind::Sentences), c.sendsSentence ? Rates{9600} : Rates{});
        EXPECT_EQ(link->ratesOf(RecordingLink::Kind::Frames), c.sendsFrame ? Rates{460800} : Rates{});
    }
}

struct HandshakeCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Result> results;
};

TEST_F(SessionTest, HandshakeAnswers) {
    const Result ok{TarnicActionSyncTime, TarnicStatusOK};
    const Result fail{TarnicActionSyncTime, TarnicStatusFail};
    const HandshakeCase cases[] = {
        {"complement of the handshake", {{0x5F, 0xF5, 0xAF, 0xFA}}, {ok}},
        // The first chunk is the verdict: the request is over, and what follows answers nothing.
        {"answer split in two fails once", {{0x5F, 0xF5}, {0xAF, 0xFA}}, {fail}},
        {"the handshake itself echoed", {{0xA0, 0x0A, 0x50, 0x05}}, {fail}},
        {"answer with a trailing byte", {{0x5F, 0xF5, 0xAF, 0xFA, 0x00}}, {fail}},
        {"a chunk after the verdict is dropped", {{0x00}, {0x5F, 0xF5, 0xAF, 0xFA}}, {fail}},
        {"the tail of a sentence is no verdict", {{'4', '5', '*', '3', 'C', '\r', '\n'}, {0x5F, 0xF5, 0xAF, 0xFA}}, {ok}},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        manager->syncTime();
        // Only bytes read after the handshake went out can be its verdict.
        loop.advance(TarnicManager::kSyncTimeWait);
        for (const auto& chunk : c.chunks) feed(chunk);
        EXPECT_EQ(delegate.results, c.results);
        // After the verdict, good or bad, the state stays TarnicStateSyncTime.
        EXPECT_EQ(manager->currentState(), TarnicStateSyncTime);
        delegate.results.clear();
    }
    // SYNC OK comes from the first and last cases and the error line from the four failures. The
    // no-request line comes from chunks read after a verdict, and read=2 from the split answer's
    // two-byte first chunk.
    EXPECT_GE(log.count("===== SYNC OK ====="), 2);
    EXPECT_GE(log.count("Response Data ERROR!"), 4);
    EXPECT_TRUE(log.contains("no request waits for an answer"));
    EXPECT_TRUE(log.contains("read=2"));
}

TEST_F(SessionTest, BytesReadBeforeTheHandshakeWentOutAreNotItsAnswer) {
    manager->queryDeviceInfo();
    // syncTime gives up the identity query, so the identity line below is not taken either.
    manager->syncTime();
    // Read while the watch takes the clock: neither the handshake's answer nor the earlier query's.
    feed(text("$PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42*4A\r\n"));
    feed(Bytes{0x5F, 0xF5, 0xAF, 0xFA});
    feedEarly(Bytes{0xA8, 0x00, 0x14, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00});  // late echo of an earlier frame
    loop.advance(TarnicManager::kSyncTimeWait);
    EXPECT_TRUE(delegate.results.empty());
    // Only this answer, read after the handshake went out, is its verdict.
    feed(Bytes{0x5F, 0xF5, 0xAF, 0xFA});
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionSyncTime, TarnicStatusOK}}));
}

// A request sent while the watch takes the clock is the one the watch gets next: the handshake that
// was waiting for its turn never goes out behind it.
TEST_F(SessionTest, ARequestSentDuringTheClockWaitDropsTheHandshake) {
    manager->syncTime();
    manager->queryDeviceInfo();
    link->events.clear();
    // Twice the wait: the dropped handshake never goes out, even late.
    loop.advance(2 * TarnicManager::kSyncTimeWait);
    EXPECT_TRUE(link->events.empty());
    EXPECT_EQ(manager->currentState(), TarnicStateQueryInfo);
    feed(text("$PTSI510,1,+08:00,1.00.18,1.00.05,0,KB42*4A\r\n"));
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryInfo, TarnicStatusOK}}));
}

// The acknowledge timer's action follows the state the manager is in when it runs out.
TEST_F(SessionTest, AcknowledgeTimerActionRule) {
    const struct {
        const char* name;
        std::function<void(TarnicManager&)> start;
        int action;
        double seconds;  // until the failure is reported
    } cases[] = {
        {"memory query", [](TarnicManager& m) { m.queryDeviceMemory(); }, TarnicActionQueryMemory, 3.0},
        {"connection test", [](TarnicManager& m) { TarnicManagerTestPeer(m).step4(); }, TarnicActionTestConnection, 3.0},
        // A fetch block is asked for again after each time-out, until its attempts are spent.
        {"fetch block", [](TarnicManager& m) { TarnicManagerTestPeer(m).step2(); }, TarnicActionFetchData,
         TarnicManager::kSilentBlockGiveUpSeconds},
        {"agent frame", [](TarnicManager& m) { TarnicManagerTestPeer(m).step1(); }, TarnicActionTestConnection, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        c.start(*manager);
        // Five bytes, too few for any answer, are left in the buffer when the timer runs out.
        feed(Bytes(5, 0x11));  // a partial answer that the timer must throw away
        // The failure must come within 0.01 s either side of the case's seconds.
        loop.advance(c.seconds - 0.01);
        EXPECT_TRUE(delegate.results.empty());
        loop.advance(0.02);
        EXPECT_EQ(delegate.results, (std::vector<Result>{{c.action, TarnicStatusFail}}));
        EXPECT_FALSE(manager->hasAckTimer());
        const int state = manager->currentState();
        loop.advance(10);
        EXPECT_EQ(delegate.results.size(), 1u);
        EXPECT_EQ(manager->currentState(), state) << "the timer must not change the state";
        delegate.results.clear();
    }
}

TEST_F(SessionTest, TimerEmptiesTheBufferSoTheNextAnswerStartsClean) {
    peer().step4();
    // 100 junk bytes fill the buffer. After the 3-second time-out, a second step4 must read the
    // 0xA5 frame from a clean buffer and move on to TarnicStateTestChecksum.
    feed(Bytes(100, 0x11));
    loop.advance(3.0);
    delegate.results.clear();
    peer().step4();
    feed(concat(frameHeader(0xA5, 0x08001400, 128), firmwareBytes(0x08001400)));
    EXPECT_EQ(manager->currentState(), TarnicStateTestChecksum) << "the old bytes spoilt the read answer";
}

TEST_F(SessionTest, TextFloodWithoutLineEndsIsCappedInEveryTextState) {
    // A watch that floods text without CR LF must not grow the receive buffer without bound; once the
    // flood ends with a line end, the next answer is read as usual.
    const struct {
        const char* name;
        std::function<void()> start;
        int state;
    } states[] = {
        {"information query", [this] { manager->queryDeviceInfo(); }, TarnicStateQueryInfo},
        {"memory query", [this] { manager->queryDeviceMemory(); }, TarnicStateQueryMemory},
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.name);
        createManager();
        LogCapture log;
        s.start();
        const Bytes flood(1000, 'A');
        std::size_t largest = 0;
        // 2000 floods of 1000 bytes, 2,000,000 in all, with the buffer length sampled after each.
        for (int i = 0; i < 2000; ++i) {
            feed(flood);
            largest = std::max(largest, manager->receivedLength());
        }
        // The buffer may hold at most one flood beyond the sentence cap.
        EXPECT_LE(largest, TarnicManager::kMaxSentenceLength + flood.size());
        EXPECT_TRUE(log.contains("bytes of text without a line end")) << "the drop is not logged";
        ASSERT_EQ(manager->currentState(), s.state);
    }
    // The loop's last manager waits on a memory query: the CR LF ends the flood line, and the next
    // sentence answers the query.
    feed(text("\r\n"));
    feed(text("$PTSI1600,8,45*3C\r\n"));
    EXPECT_EQ(manager->tarnicDeviceInfo().memoryUsage, 45);
}

TEST_F(SessionTest, DestroyedDelegateIsNotCalled) {
    auto temporary = std::make_unique<RecordingDelegate>();
    manager->setTarnicDelegate(temporary.get());
    // The delegate is destroyed while still set; once the query times out, tarnicDelegate() reads
    // nullptr.
    temporary.reset();
    manager->queryDeviceMemory();
    loop.advance(3.5);
    EXPECT_EQ(manager->tarnicDelegate(), nullptr);
}

TEST_F(SessionTest, FailedWriteIsNamedInTheTimeOut) {
    // Every write fails, so nothing answers, and the time-out's error text names the write.
    link->failWrites = true;
    manager->queryDeviceMemory();
    loop.advance(3.0);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryMemory, TarnicStatusFail}}));
    EXPECT_NE(manager->lastErrorText().find("write"), std::string::npos);
}

// ---- requests and stops ----

const Bytes kHandshakeAnswer{0x5F, 0xF5, 0xAF, 0xFA};
const char* const kInfoLine = "$PTSI510,1,+08:00,1.00.08,1.00.05,0,KA31*4F\r\n";

TEST_F(SessionTest, EveryReportNamesTheRequestThatMadeIt) {
    const TarnicRequest memory = manager->queryDeviceMemory();
    // The memory query fails on its timer before the next query starts.
    loop.advance(TarnicManager::kAckTimeout);
    const TarnicRequest identity = manager->queryDeviceInfo();
    feed(text(kInfoLine));
    const TarnicRequest handshake = manager->syncTime();
    loop.advance(TarnicManager::kSyncTimeWait);
    feed(kHandshakeAnswer);
    // The three ids differ from each other and from kNoTarnicRequest.
    EXPECT_EQ((std::set<TarnicRequest>{kNoTarnicRequest, memory, identity, handshake}).size(), 4u);
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryMemory, TarnicStatusFail},
                                                     {TarnicActionQueryInfo, TarnicStatusOK},
                                                     {TarnicActionSyncTime, TarnicStatusOK}}));
    EXPECT_EQ(delegate.requests, (std::vector<TarnicRequest>{memory, identity, handshake}));
    EXPECT_EQ(manager->requestInFlight(), kNoTarnicRequest);
}

// A late answer to an earlier request (the memory reply meant for an earlier run of the program on the
// same port, say) is dropped; the request in flight waits on and takes its own answer.
TEST_F(SessionTest, AReplyToAnotherRequestLeavesTheRequestInFlightWaiting) {
    const struct {
        const char* name;
        std::function<TarnicRequest(TarnicManager&)> start;
        Bytes stale;
        Bytes answer;
        Result result;
    } cases[] = {
        {"identity, after a memory answer", [](TarnicManager& m) { return m.queryDeviceInfo(); },
         text("$PTSI1600,8,45*3C\r\n"), text(kInfoLine), {TarnicActionQueryInfo, TarnicStatusOK}},
        {"erase, after a memory answer", [](TarnicManager& m) { return m.eraseAllFlashData(); },
         text("$PTSI1600,8,45*3C\r\n"), text("$PTSI1600,9,1*11\r\n"), {TarnicActionEraseMemory, TarnicStatusOK}},
        {"handshake, after the rest of a sentence", [](TarnicManager& m) { return m.syncTime(); }, text("45*3C\r\n"),
         kHandshakeAnswer, {TarnicActionSyncTime, TarnicStatusOK}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createManager();
        delegate.results.clear();
        delegate.requests.clear();
        const TarnicRequest request = c.start(*manager);
        // The handshake goes out after the clock wait; a sentence's answer is awaited from the start.
        loop.advance(TarnicManager::kSyncTimeWait);
        // A stale answer to another kind of request is dropped, and the request in flight stays.
        feed(c.stale);
        EXPECT_TRUE(delegate.results.empty());
        EXPECT_EQ(manager->requestInFlight(), request);
        feed(c.answer);
        EXPECT_EQ(delegate.results, std::vector<Result>{c.result});
        EXPECT_EQ(delegate.requests, std::vector<TarnicRequest>{request});
    }
}

TEST_F(SessionTest, ALateAnswerReadTogetherWithTheAwaitedOneIsDroppedAlone) {
    const TarnicRequest identity = manager->queryDeviceInfo();
    // Both lines arrive in one chunk; the memory line is dropped and the identity line is taken.
    feed(text(std::string("$PTSI1600,8,45*3C\r\n") + kInfoLine));
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryInfo, TarnicStatusOK}}));
    EXPECT_EQ(delegate.requests, std::vector<TarnicRequest>{identity});
    EXPECT_EQ(manager->tarnicDeviceInfo().fwVerion, "1.00.08");
}

// The rest of a binary answer can hold a line end and commas: only a sentence, from its "$" on, is judged.
TEST_F(SessionTest, NoiseOnALineIsNoSentence) {
    const TarnicRequest identity = manager->queryDeviceInfo();
    // Seven comma-separated fields ending in CR LF, but with no $, are noise.
    feed(text("\x7F\x01,\x02,\x03,\x04,\x05,\x06,ABCD\r\n"));
    EXPECT_TRUE(delegate.results.empty()) << "seven fields of noise were taken for the identity";
    // The bytes before $ are skipped, and the sentence from $ on is taken.
    feed(text(std::string("\xA5\x01\x02") + kInfoLine));
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionQueryInfo, TarnicStatusOK}}));
    EXPECT_EQ(delegate.requests, std::vector<TarnicRequest>{identity});
    EXPECT_EQ(manager->tarnicDeviceInfo().modelName, "KA31");
}

// Starting a request gives up the one in flight: its timer and its pending step go, and its answer,
// should it still come, is taken for nothing.
TEST_F(SessionTest, ANewRequestGivesUpTheOneInFlight) {
    manager->queryDeviceMemory();
    // The fetch's first step is posted, so only the memory query has been sent.
    manager->downLoadBinData();
    EXPECT_EQ(link->sent().size(), 1u) << "the fetch's first step waits for the main loop";
    // This query cancels the memory query's timer and the fetch's posted step.
    const TarnicRequest identity = manager->queryDeviceInfo();
    loop.advance(10);
    EXPECT_EQ(link->sent().size(), 2u) << "a step of the fetch ran after it was given up";
    EXPECT_TRUE(delegate.results.empty()) << "the memory query's timer outlived it";
    EXPECT_EQ(manager->requestInFlight(), identity);
    feed(text(kInfoLine));
    EXPECT_EQ(delegate.requests, std::vector<TarnicRequest>{identity});
}

TEST_F(SessionTest, ARefusalFoundAtTheStartIsReportedOnceTheOperationHasReturned) {
    // A missing file still yields a request id; the failure is posted and reported only when the
    // loop runs.
    const TarnicRequest write = manager->updateFW(appFolder.path() + "/missing.bin");
    EXPECT_NE(write, kNoTarnicRequest);
    EXPECT_TRUE(delegate.results.empty());
    loop.runPending();
    EXPECT_EQ(delegate.results, (std::vector<Result>{{TarnicActionUpdateFW, TarnicStatusFail}}));
    EXPECT_EQ(delegate.requests, std::vector<TarnicRequest>{write});
}

TEST_F(SessionTest, StopWithNothingInFlightCallsBackAtOnce) {
    stopAfterExchange();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0].exchangeEnded);
    EXPECT_FALSE(stops[0].inBootLoader);
}

// The stopped request's last report comes first, and no transfer starts from it; then the stop goes on,
// knowing the watch waits in its boot loader.
TEST_F(SessionTest, StopWaitsForTheExchangeInFlightAndSaysWhereTheWatchIs) {
    // The check on fetch below passes only if downLoadBinData, called from the sync report while
    // the stop waits, returns kNoTarnicRequest.
    TarnicRequest fetch = 1;
    // No stop callback may come before the stopped request's own report.
    delegate.onResult = [&](const Result& result) {
        EXPECT_TRUE(stops.empty());
        if (result.action == TarnicActionSyncTime) fetch = manager->downLoadBinData();
    };
    manager->syncTime();
    loop.advance(TarnicManager::kSyncTimeWait);
    // The handshake is out, so the stop waits for its answer.
    stopAfterExchange();
    EXPECT_TRUE(stops.empty());
    feed(kHandshakeAnswer);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0].exchangeEnded);
    EXPECT_TRUE(stops[0].requestFinished);
    // The handshake was answered, so the watch waits in its boot loader.
    EXPECT_TRUE(stops[0].inBootLoader);
    EXPECT_EQ(fetch, kNoTarnicRequest);
    const auto sent = link->sent().size();
    // Nothing goes out after the stop, the refused fetch included.
    loop.advance(10);
    EXPECT_EQ(link->sent().size(), sent);
    stopAfterExchange();
    EXPECT_EQ(stops.size(), 2u) << "a later stop finds nothing in flight";
}

// The clock sentence has no answer; the handshake after it would take the watch into its boot loader,
// which a stop spares it.
TEST_F(SessionTest, AStopDuringTheClockWaitSendsNoHandshake) {
    manager->syncTime();
    stopAfterExchange();
    // The stop ends when the clock wait ends, without a handshake: the watch never entered its
    // boot loader and the request did not finish.
    loop.advance(TarnicManager::kSyncTimeWait);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].inBootLoader);
    EXPECT_FALSE(stops[0].requestFinished);
    EXPECT_EQ(link->sent().size(), 1u) << "the handshake went out after the stop";
    EXPECT_EQ(manager->requestInFlight(), kNoTarnicRequest);
    // A handshake answer read afterwards finds no request.
    feed(kHandshakeAnswer);
    EXPECT_TRUE(delegate.results.empty());
}

TEST_F(SessionTest, StopGivesUpAnExchangeTheWatchLeavesUnanswered) {
    manager->queryDeviceInfo();
    stopAfterExchange();
    // An identity query has no acknowledge timer, so the stop gives the unanswered exchange up
    // after kStallSeconds.
    loop.advance(TarnicManager::kStallSeconds - 0.01);
    EXPECT_TRUE(stops.empty());
    loop.advance(0.02);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].exchangeEnded);
    EXPECT_FALSE(stops[0].requestFinished);
    EXPECT_EQ(manager->requestInFlight(), kNoTarnicRequest);
    // An answer that comes after the give-up is taken for nothing.
    feed(text(kInfoLine));
    EXPECT_TRUE(delegate.results.empty()) << "the answer of a request given up was taken";
}

}  // namespace
}  // namespace strido::test
