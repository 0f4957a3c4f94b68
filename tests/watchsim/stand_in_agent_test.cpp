/*
 * Checks the committed agent file. It must be 8208 bytes with a fixed 24-character title. The
 * 32-bit sum of every byte after the 1040-byte preamble must match a fixed value. The preamble
 * must hold more than 200 printable characters or newlines, followed only by zeros. The whole file
 * must equal what makeStandInAgent produces, byte for byte.
 */
#include "core/resource_paths.h"
#include "tools/watchsim/stand_in_agent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

namespace strido {
namespace {

TEST(StandInAgentTest, CommittedFileHasTheAgentsShapeAndSum) {
    std::ifstream in(resourceDirectory() + "/DlDa.bin", std::ios::binary);
    ASSERT_TRUE(in.is_open());
    const Bytes agent{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(agent.size(), 8208u);
    EXPECT_EQ(std::string(agent.begin(), agent.begin() + 24), "STRIDORUN STAND-IN AGENT");
    // Each byte is added as an unsigned value into a 32-bit total that starts at zero.
    EXPECT_EQ(std::accumulate(agent.begin() + 1040, agent.end(), std::uint32_t{0}), 0x000A9E8Cu);
    // The preamble is readable text padded with zeros.
    const auto textEnd = std::find(agent.begin(), agent.begin() + 1040, 0);
    EXPECT_GT(textEnd - agent.begin(), 200);
    EXPECT_TRUE(std::all_of(agent.begin(), textEnd, [](std::uint8_t c) { return c == '\n' || (c >= 32 && c < 127); }));
    EXPECT_TRUE(std::all_of(textEnd, agent.begin() + 1040, [](std::uint8_t c) { return c == 0; }));
    // The committed file is what the generator makes.
    EXPECT_TRUE(agent == makeStandInAgent());
}

}  // namespace
}  // namespace strido
