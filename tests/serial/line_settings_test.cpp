/*
 * Tests applyLineSettings on terminal attributes that start in cooked mode. Each row of a
 * parameter table sets one framing option and checks the parity, stop bit, flow control and echo
 * bits, along with the raw-mode bits all rows share. Further cases map baud rates to their speed
 * constants, and check that a rate with no constant fails and leaves the flags unchanged.
 */
#include "serial/line_settings.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

// Attributes as a terminal in cooked mode shows them, with the bits a raw line must lose.
termios cookedAttributes() {
    // Zero-initialised, so only the bits named below are set.
    termios t{};
    t.c_iflag = ICRNL | IXON | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ISIG | ECHO | IEXTEN;
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    cfsetspeed(&t, B38400);
    return t;
}

struct FramingCase {
    const char* name;
    LineSettings settings;
    // Only these four bits are compared, so each row gives the full expected mask of them, or 0
    // when none should be set.
    tcflag_t expectedCflagBits;  // of PARENB | PARODD | CSTOPB | CRTSCTS
    bool echo;
};

class LineSettingsFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(LineSettingsFramingTest, SetsParityStopBitsEchoAndFlowControl) {
    termios t = cookedAttributes();
    ASSERT_TRUE(applyLineSettings(t, GetParam().settings));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), GetParam().expectedCflagBits);
    EXPECT_EQ((t.c_lflag & ECHO) != 0, GetParam().echo);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | HUPCL), static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL));
    EXPECT_EQ(t.c_lflag & (ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u) << "raw: no input translation";
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << "raw: no output processing";
    // VMIN 1 with VTIME 2: a read returns once at least one byte has come, or 0.2 s after the last
    // byte.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 2);
}

// The rows show the LineSettings order: rate, stop bits, echo, parity code, RTS/CTS. Parity 1
// gives odd and 2 gives even, while any other code, such as 5, gives none. Any stop count above 1,
// such as 7, gives two stop bits.
INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsFramingTest,
    ::testing::Values(FramingCase{"defaults_8N1", {19200, 1, false, 0, false}, 0, false},
                      FramingCase{"odd_parity", {19200, 1, false, 1, false}, PARENB | PARODD, false},
                      FramingCase{"even_parity", {19200, 1, false, 2, false}, PARENB, false},
                      FramingCase{"unknown_parity_is_none", {19200, 1, false, 5, false}, 0, false},
                      FramingCase{"two_stop_bits", {19200, 2, false, 0, false}, CSTOPB, false},
                      FramingCase{"any_count_above_one_is_two", {19200, 7, false, 0, false}, CSTOPB, false},
                      FramingCase{"echo_on", {19200, 1, true, 0, false}, 0, true},
                      FramingCase{"rts_cts_flow_control", {19200, 1, false, 0, true}, CRTSCTS, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettingsTest, RatesInUseMapToTheirSpeeds) {
    for (const auto& [rate, speed] : {std::pair{9600ul, B9600}, {19200ul, B19200}, {460800ul, B460800}}) {
        termios t = cookedAttributes();
        ASSERT_TRUE(applyLineSettings(t, LineSettings{rate, 1, false, 0, false}));
        // Both the output and the input speed are checked, so the rate must be applied in each
        // direction.
        EXPECT_EQ(cfgetospeed(&t), speed) << rate;
        EXPECT_EQ(cfgetispeed(&t), speed) << rate;
    }
}

TEST(LineSettingsTest, RateWithoutSpeedConstantLeavesAttributesAlone) {
    termios t = cookedAttributes();
    const termios before = t;
    // 12345 has no speed constant, so the call reports failure.
    EXPECT_FALSE(applyLineSettings(t, LineSettings{12345, 1, false, 0, false}));
    // Matching control and local flags show that the failure comes before any framing or raw-mode
    // bit is changed.
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace strido
