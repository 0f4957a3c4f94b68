/*
 * Tests the AES cipher by checking it against the openssl command for AES-256-CBC in both
 * directions, after fitting the key to 32 bytes and the vector to 16. Further tests cover failing
 * decryption, determinism, the lenient hex and Base64 codecs, the Base64 string forms of sealing
 * and the generated vector. Each openssl run uses input and output files in a fresh temporary
 * folder.
 */
#include "settings/aes_cipher.h"
#include "settings/base64_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace strido {
namespace {

using test::fromText;
using test::toHex;

// The key or vector as the cipher must use it: zero-padded or cut to the given size, in hex for openssl.
std::string fittedHex(const Bytes& bytes, std::size_t size) {
    // Example: the key ab 12 14 fitted to 32 bytes becomes ab1214 followed by 58 zero digits.
    Bytes fitted(size, 0);
    std::copy_n(bytes.begin(), std::min(size, bytes.size()), fitted.begin());
    return toHex(fitted);
}

// Seals or unseals with the openssl command, an AES implementation independent of ours.
std::optional<Bytes> opensslEnc(const test::TempDir& dir, const Bytes& input, const std::string& keyHex,
                                const std::string& ivHex, bool decrypt) {
    const std::string in = dir.path() + "/in.bin";
    const std::string out = dir.path() + "/out.bin";
    test::writeText(in, std::string(input.begin(), input.end()));
    // With -nosalt, -K and -iv, openssl uses the raw key and vector and derives nothing from a
    // password; its default block padding is what the size check below expects.
    const std::string command = std::string("openssl enc -aes-256-cbc") + (decrypt ? " -d" : "") + " -nosalt -K " +
                                keyHex + " -iv " + ivHex + " -in " + test::shellQuote(in) + " -out " +
                                test::shellQuote(out) + " 2>/dev/null";
    // A failed command gives nullopt, which the test reports as an openssl failure.
    if (!test::runCommand(command)) return std::nullopt;
    const std::string sealed = test::readText(out);
    return Bytes(sealed.begin(), sealed.end());
}

struct SealingVector {
    const char* name;
    Bytes key;
    std::optional<Bytes> iv;
    std::string clear;
};

class SealingAgainstOpenssl : public ::testing::TestWithParam<SealingVector> {};

TEST_P(SealingAgainstOpenssl, MatchesOpensslBothWays) {
    const auto& vector = GetParam();
    test::TempDir dir;
    const std::string keyHex = fittedHex(vector.key, 32);
    // An absent vector becomes 16 zero bytes for openssl, matching how the cipher is expected to
    // treat nullopt.
    const std::string ivHex = fittedHex(vector.iv.value_or(Bytes{}), 16);

    const auto ours = AESCipher::encryptData(fromText(vector.clear), vector.key, vector.iv);
    const auto theirs = opensslEnc(dir, fromText(vector.clear), keyHex, ivHex, false);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value()) << "openssl enc failed";
    EXPECT_EQ(toHex(*ours), toHex(*theirs));
    // Padding always adds 1 to 16 bytes: 0 clear bytes give 16, 8 give 16 and 16 give 32.
    EXPECT_EQ(ours->size(), 16 * (vector.clear.size() / 16 + 1));

    // Opens openssl's output rather than ours, so each direction is checked against the other
    // implementation.
    const auto opened = AESCipher::decryptData(*theirs, vector.key, vector.iv);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), vector.clear);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, SealingAgainstOpenssl,
    ::testing::Values(
        SealingVector{"empty_text_seals_to_one_padding_block", Bytes{0x01, 0x02}, std::nullopt, ""},
        SealingVector{"sixteen_bytes_get_a_whole_padding_block", fromText("0123456789abcdef"), std::nullopt,
                      "exactly16bytes!!"},
        SealingVector{"short_key_is_zero_padded", Bytes{0xab, 0x12, 0x14}, std::nullopt, "p@ssw0rd"},
        SealingVector{"long_key_is_cut_after_32_bytes",
                      fromText("0123456789abcdef0123456789abcdefTHIS-PART-IS-IGNORED"), std::nullopt,
                      "a longer password spanning several blocks of the cipher"},
        SealingVector{"empty_key_is_all_zero", Bytes{}, std::nullopt, "zero key"},
        SealingVector{"utf8_text_and_short_vector", fromText("key"), Bytes{0xff, 0xee}, "日本語パスワード"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AESCipher, WrongKeyOrDamagedInputFailsAndIsLogged) {
    const auto sealed = AESCipher::encryptData(fromText("secret"), fromText("right key"), std::nullopt);
    ASSERT_TRUE(sealed.has_value());

    test::LogCapture log;
    // The test expects the wrong key to fail and log an error line with a status.
    EXPECT_FALSE(AESCipher::decryptData(*sealed, fromText("wrong key"), std::nullopt).has_value());
    EXPECT_TRUE(log.contains("[ERROR] failed to decrypt| CryptoStatus: "));

    // One byte short leaves a length that is not a whole number of blocks; empty input is refused
    // as well.
    Bytes cut(sealed->begin(), sealed->end() - 1);
    EXPECT_FALSE(AESCipher::decryptData(cut, fromText("right key"), std::nullopt).has_value());
    EXPECT_FALSE(AESCipher::decryptData(Bytes{}, fromText("right key"), std::nullopt).has_value());
}

TEST(AESCipher, SealingIsDeterministicWithoutVectorAndChangesWithOne) {
    const Bytes key = fromText("k");
    const auto first = AESCipher::encryptData(fromText("same"), key, std::nullopt);
    const auto second = AESCipher::encryptData(fromText("same"), key, std::nullopt);
    // A one-byte vector, padded to 16 bytes, changes the result, while no vector gives the same
    // bytes each time.
    const auto withVector = AESCipher::encryptData(fromText("same"), key, Bytes{1});
    EXPECT_EQ(first, second);
    EXPECT_NE(first, withVector);
}

TEST(AESCipher, HexStringForData) {
    EXPECT_EQ(AESCipher::hexStringForData(Bytes{0x0a, 0xff}), "0aff");
    EXPECT_EQ(AESCipher::hexStringForData(Bytes{0x00, 0x10, 0x9c}), "00109c");
    EXPECT_EQ(AESCipher::hexStringForData(Bytes{}), "");
    EXPECT_EQ(AESCipher::hexStringForData(std::nullopt), std::nullopt);
}

// Parsing never fails. The text is lowered first, and digits pair from the left: a non-digit
// counts as zero in the high half but adds nothing in the low half, and a lone last digit becomes
// a high half. So 0A1 gives 0x0a then 0x10.
TEST(AESCipher, DataForHexStringNeverFails) {
    const struct {
        const char* name;
        std::string text;
        Bytes expected;
    } cases[] = {
        {"capitals accepted, lone last digit is a high half", "0A1", {0x0a, 0x10}},
        {"non-digits count as zero", "zz", {0x00}},
        {"empty text", "", {}},
        {"mixed case pairs", "aBcDeF", {0xab, 0xcd, 0xef}},
        {"bad high digit keeps the low one", "g1", {0x01}},
        {"bad low digit adds nothing", "1g", {0x10}},
        {"multi-byte character is two non-digits", "\xc3\xa9", {0x00}},
        {"e-mail address", "Runner@Example.com", {0x00, 0x00, 0xe0, 0x0e, 0x0a, 0x00, 0x0e, 0x0c, 0x00}},
        // Lower case by the full Unicode mapping, which can change the length and so the pairing.
        {"ohm sign lowers to a two-byte omega", "\xe2\x84\xa6" "a1", {0x00, 0xa1}},
        {"dotted capital I lowers to three bytes", "\xc4\xb0" "ab", {0x00, 0x0a, 0xb0}},
        {"Kelvin sign lowers to one byte", "\xe2\x84\xaa" "a1", {0x0a, 0x10}},
        {"bytes that are not UTF-8 lower as ASCII", "\xff" "A", {0x0a}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AESCipher::dataForHexString(c.text), c.expected) << c.name;
    }
    // nullopt in gives nullopt out.
    EXPECT_EQ(AESCipher::dataForHexString(std::nullopt), std::nullopt);
}

TEST(AESCipher, HexRoundTripOfSealedBytes) {
    const auto sealed = AESCipher::encryptData(fromText("round trip"), fromText("key"), std::nullopt);
    const auto text = AESCipher::hexStringForData(sealed);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(AESCipher::dataForHexString(text), sealed);
}

TEST(Base64Text, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [clear, encoded] : vectors) {
        EXPECT_EQ(base64EncodedString(fromText(clear)), encoded);
        EXPECT_EQ(dataFromBase64String(encoded), fromText(clear)) << encoded;
    }
}

// 100 bytes make 34 groups of four characters, 136 in all, the last group holding one byte and two
// pad signs. The default form puts CR LF after each 64 characters.
TEST(Base64Text, BreaksLinesAt64CharactersOnlyWhenAsked) {
    const Bytes data(100, 0xfb);
    const std::string broken = base64EncodedString(data);
    const std::string flat = base64EncodedStringWithSeparateLines(data, false);
    ASSERT_EQ(flat.size(), 136u);
    EXPECT_EQ(flat.find('\r'), std::string::npos);
    EXPECT_EQ(broken, flat.substr(0, 64) + "\r\n" + flat.substr(64, 64) + "\r\n" + flat.substr(128));
    EXPECT_EQ(base64EncodedStringWithSeparateLines(data, true), broken);
    // 48 bytes encode to exactly 64 characters, and the only line gets no break.
    EXPECT_EQ(base64EncodedString(Bytes(48, 1)).find('\r'), std::string::npos) << "exactly one line has no break";
}

TEST(Base64Text, DecodingSkipsCharactersOutsideTheAlphabet) {
    EXPECT_EQ(dataFromBase64String("Zm9v\r\nYmFy"), fromText("foobar"));
    EXPECT_EQ(dataFromBase64String(" Zm 9v*Yg"), fromText("foob")) << "missing padding is tolerated";
    EXPECT_EQ(dataFromBase64String("Zg=\n="), fromText("f"));
    // One character carries only 6 bits, fewer than a byte, so it decodes to nothing.
    EXPECT_EQ(dataFromBase64String("Z"), Bytes{}) << "a lone digit makes no byte";
    EXPECT_EQ(dataFromBase64String(base64EncodedString(Bytes(200, 0x5a))), Bytes(200, 0x5a));
}

TEST(AESCipher, Base64FormsSealWithTheKeyText) {
    // The Base64 text must decode to the same bytes as sealing the text with the key text's bytes
    // and no vector.
    const auto text = AESCipher::encryptBase64String("clear text", "key text", false);
    ASSERT_TRUE(text.has_value());
    const auto sealed = AESCipher::encryptData(fromText("clear text"), fromText("key text"), std::nullopt);
    EXPECT_EQ(dataFromBase64String(*text), sealed);
    EXPECT_EQ(AESCipher::decryptBase64String(*text, "key text"), "clear text");

    const std::string longClear(200, 'x');
    // 200 clear bytes seal to 208, which encode to 280 characters, so the line-broken form must
    // hold a CR LF.
    const auto lines = AESCipher::encryptBase64String(longClear, "k", true);
    ASSERT_TRUE(lines.has_value());
    EXPECT_NE(lines->find("\r\n"), std::string::npos);
    EXPECT_EQ(AESCipher::decryptBase64String(*lines, "k"), longClear);
    EXPECT_EQ(AESCipher::decryptBase64String(*lines, "other key"), std::nullopt);
}

TEST(AESCipher, GenerateIvGivesSixteenFreshBytes) {
    const Bytes first = AESCipher::generateIv();
    const Bytes second = AESCipher::generateIv();
    EXPECT_EQ(first.size(), 16u);
    // Two random 16-byte draws matching is vanishingly unlikely, so equal values point to a vector
    // that is not fresh.
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace strido
