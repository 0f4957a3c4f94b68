/*
 * Tests the text the manager puts on the line: the checksum is the XOR of the body between '$' and
 * '*', and each sentence ends in its checksum as hex and CR LF. The clock sentence carries the
 * time as hex seconds, with an extra ",120" field for a KA31, and complete() adds a checksum to
 * any prefix ending in '*'. The last test checks which device kind each model code gives.
 */
#include "device/tarnic_manager.h"
#include "device/tarnic_sentence.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

struct ChecksumCase {
    const char* name;
    std::string body;
    int checksum;
};

// Bytes are XORed as unsigned values: "PP" cancels to 0, and "\xF0" gives 0xF0 rather than a
// sign-extended negative number.
TEST(TarnicSentence, ChecksumIsXorOfTheBody) {
    const ChecksumCase cases[] = {
        {"empty body gives zero", "", 0},
        {"single character is its own code", "A", 0x41},
        {"two equal characters cancel", "PP", 0},
        {"information query body", "PTSI510,0", 0x36},
        {"memory query body", "PTSI1600,8", 0x0D},
        {"erase body", "PTSI1600,9", 0x0C},
        {"positive erase reply body", "PTSI1600,9,1", 0x11},
        {"high-bit byte counts unsigned", std::string("\xF0", 1), 0xF0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TarnicManager::calcCheckSum(c.body), c.checksum) << c.name;
    }
}

struct SentenceCase {
    const char* name;
    std::string sentence;
    std::string wire;
};

// 1767225600 is 0x6955b900, the hex field of the clock rows; the clock rows print their checksum
// in lowercase and with a leading zero ("09"), while complete() with false prints "1" for a
// checksum of 1 ('P' ^ 'P' ^ 0x01).
TEST(TarnicSentence, SentencesOnTheWire) {
    const SentenceCase cases[] = {
        {"information query", TarnicSentence::queryInfo(), "$PTSI510,0*36\r\n"},
        {"memory query", TarnicSentence::queryMemory(), "$PTSI1600,8*0D\r\n"},
        {"erase", TarnicSentence::eraseMemory(), "$PTSI1600,9*0C\r\n"},
        {"clock for a KB42 at 2026-01-01", TarnicSentence::clockSentence(TarnicDeviceKB42, 1767225600),
         "$PTSI998,0,6955b900*42\r\n"},
        {"clock for a KA31 at 2026-01-01", TarnicSentence::clockSentence(TarnicDeviceKA31, 1767225600),
         "$PTSI998,0,6955b900,120*5d\r\n"},
        {"clock for an unknown kind is the KB42 form", TarnicSentence::clockSentence(TarnicDeviceUnknown, 1767225600),
         "$PTSI998,0,6955b900*42\r\n"},
        {"clock checksum below 16 has two digits", TarnicSentence::clockSentence(TarnicDeviceKA31, 0x11),
         "$PTSI998,0,11,120*09\r\n"},
        {"clock time is truncated to signed 32 bits", TarnicSentence::clockSentence(TarnicDeviceKB42, 0x1'0000'0001LL),
         "$PTSI998,0,1*27\r\n"},
        {"runtime prefix without padding", TarnicSentence::complete("$A*", false), "$A*41\r\n"},
        {"runtime prefix with small checksum unpadded", TarnicSentence::complete("$PP\x01*", false), "$PP\x01*1\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sentence, c.wire) << c.name;
    }
}

// The prefix is the clock sentence cut just after '*', ready for complete() to add the checksum.
TEST(TarnicSentence, ClockPrefixIsTheSentenceBeforeItsChecksum) {
    EXPECT_EQ(TarnicSentence::clockPrefix(TarnicDeviceKA31, 1767225600), "$PTSI998,0,6955b900,120*");
    EXPECT_EQ(TarnicSentence::clockPrefix(TarnicDeviceKB42, 1767225600), "$PTSI998,0,6955b900*");
}

// Only the exact, upper-case "KA31" gives the KA31 kind; every other code, lower case and unknown
// ones included, gives KB42.
TEST(TarnicSentence, ModelCodeGivesDeviceKind) {
    const std::pair<const char*, int> cases[] = {
        {"KA31", TarnicDeviceKA31}, {"KB42", TarnicDeviceKB42}, {"KC53", TarnicDeviceKB42},
        {"KD64", TarnicDeviceKB42}, {"ka31", TarnicDeviceKB42}, {"XXXX", TarnicDeviceKB42},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(TarnicManager::getModeletype(code), kind) << code;
}

}  // namespace
}  // namespace strido
