/*
 * Checks that the watch protocol's answers depend only on the bytes received, not on how reads
 * split them. A whole session is built once. It is fed to a fresh WatchProtocol in one piece, byte
 * by byte, and in random pieces, and the three concatenated answer streams must match. Each run
 * must also end outside the boot loader with a run-index record stored.
 */
#include "core/bytes.h"
#include "tools/watchsim/stand_in_agent.h"
#include "tools/watchsim/watch_protocol.h"
#include "watch_client.h"

#include <gtest/gtest.h>

#include <random>

namespace strido::test {
namespace {

// A whole session as the program sends it: identity, clock, handshake, agent, test reads, a block
// read, a run-index write and the firmware start.
Bytes sessionBytes() {
    Bytes session;
    const auto add = [&session](const Bytes& bytes) { session.insert(session.end(), bytes.begin(), bytes.end()); };
    const auto addText = [&add](const std::string& text) { add(Bytes(text.begin(), text.end())); };
    addText("$PTSI510,0*36\r\n");
    addText("$PTSI1600,8*0D\r\n");
    addText("$PTSI998,0,6955b900*42\r\n");
    add({0xA0, 0x0A, 0x50, 0x05});
    const Bytes agent = makeStandInAgent();
    // The agent is sent from offset 1040 in 128-byte frames to consecutive RAM addresses. The 56
    // echoes expected below mean 56 × 128 = 0x1C00 bytes, the length the 0xA4 frame then sums.
    for (std::size_t offset = 1040; offset < agent.size(); offset += 128)
        add(frame(0xA1, 0x20000000 + static_cast<std::uint32_t>(offset - 1040), 128,
                  Bytes(agent.begin() + static_cast<std::ptrdiff_t>(offset),
                        agent.begin() + static_cast<std::ptrdiff_t>(offset + 128))));
    add(frame(0xA4, 0x20000000, 0x1C00));
    add(frame(0xA8, 0x20000000, 1));
    // From 0x08001400 to 0x08001680 is 0x280 bytes, so 5 reads of 128 bytes, each followed by its
    // sum.
    for (std::uint32_t address = 0x08001400; address < 0x08001680; address += 128) {
        add(frame(0xA5, address, 128));
        add(frame(0xA4, address, 128));
    }
    add(frame(0xA5, 0, 0x8000));
    Bytes record{'K', 'B', '4', '2', 1, 0, 0, 0, 3};
    // The record is padded with zeros to 96 bytes; its echo is 9 + 96 = 105 bytes.
    record.resize(96, 0);
    add(frame(0xA1, 0x7000, 96, record));
    add(frame(0xA8, 0x08001400, 1));
    addText("$PTSI1600,8*0D\r\n");
    return session;
}

Bytes answersFor(const Bytes& session, const std::vector<std::size_t>& pieces) {
    // Uses the protocol directly, with no terminal or timing, so only the split of the input can
    // differ between runs.
    WatchProtocol watch{WatchSimulatorOptions{}};
    Bytes answers;
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        for (const auto& action : watch.receive(session.data() + at, piece))
            answers.insert(answers.end(), action.bytes.begin(), action.bytes.end());
        // Every piece must be used up, so the pieces have to sum to the session length.
        at += piece;
    }
    EXPECT_EQ(at, session.size());
    EXPECT_FALSE(watch.inBootLoader());
    EXPECT_TRUE(watch.runIndexRecord().has_value());
    return answers;
}

TEST(ProtocolStreamTest, AnswersDoNotDependOnHowTheBytesArePieced) {
    const Bytes session = sessionBytes();
    const Bytes whole = answersFor(session, {session.size()});
    // Identity, memory, handshake, 56 echoes, agent sum, start, 5 x (read + sum), block, record, start, memory.
    const std::size_t expectedSize = 45 + 19 + 4 + 56 * 137 + 9 + 9 + 5 * (137 + 9) + 32777 + 105 + 9 + 19;
    ASSERT_EQ(whole.size(), expectedSize);

    EXPECT_TRUE(answersFor(session, std::vector<std::size_t>(session.size(), 1)) == whole) << "byte by byte";

    // A fixed seed gives the same split on each run; pieces are 1 to 300 bytes, and the last one
    // is capped at what is left.
    std::mt19937 random(7);
    std::vector<std::size_t> pieces;
    for (std::size_t left = session.size(); left > 0;) {
        const std::size_t piece = std::min<std::size_t>(left, std::uniform_int_distribution<std::size_t>(1, 300)(random));
        pieces.push_back(piece);
        left -= piece;
    }
    EXPECT_TRUE(answersFor(session, pieces) == whole) << "random pieces";
}

}  // namespace
}  // namespace strido::test
