/*
 * Checks the update manifest's text form. A manifest written out parses back to the same text, and
 * each broken header, path, mode, digest or size line makes parse return nothing.
 */
#include "update/update_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace strido {
namespace {

// A well-formed digest is 64 lower-case hex characters; the refusal rows show that short or
// upper-case ones fail.
const std::string kDigest(64, 'a');
// Format line, version and a 64-character key id: the fixed start that every refusal row extends.
const std::string kHead = "stridorun-update 1\nversion 2.0.1\nkey " + std::string(64, 'b') + "\n";

TEST(UpdateManifestTest, ReadsWhatItWrites) {
    UpdateManifest manifest;
    manifest.version = "2.0.1";
    manifest.keyId = std::string(64, 'b');
    // Entries are keyed by relative path, with fields in order: folder flag, mode, size, digest.
    // Folders carry no digest.
    manifest.entries["bin"] = {true, 0755, 0, {}};
    manifest.entries["bin/stridorun"] = {false, 0755, 12, kDigest};
    manifest.entries["bin/a name with spaces.txt"] = {false, 0644, 0, kDigest};
    const auto read = UpdateManifest::parse(manifest.text());
    ASSERT_TRUE(read.has_value());
    // Comparing the regenerated text checks the whole round trip, including the path with spaces
    // in it.
    EXPECT_EQ(read->text(), manifest.text());
    EXPECT_EQ(read->entries.at("bin/stridorun").size, 12u);
    EXPECT_TRUE(read->entries.at("bin").folder);
}

struct BadCase {
    const char* name;
    std::string lines;  // after the header, version and key
};

class UpdateManifestRefusalTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(UpdateManifestRefusalTest, IsNoManifest) {
    EXPECT_FALSE(UpdateManifest::parse(kHead + GetParam().lines).has_value()) << GetParam().lines;
}

// Each row breaks one rule. folder_not_listed shows that a file's parent folder must itself be
// listed, and listed_twice that a path may not repeat.
INSTANTIATE_TEST_SUITE_P(
    Refused, UpdateManifestRefusalTest,
    ::testing::Values(
        BadCase{"parent_step", "file 0644 1 " + kDigest + " ../escaped\n"},
        BadCase{"absolute_path", "file 0644 1 " + kDigest + " /etc/passwd\n"},
        BadCase{"empty_part", "folder 0755 bin\nfile 0644 1 " + kDigest + " bin//x\n"},
        BadCase{"dot_part", "folder 0755 bin\nfile 0644 1 " + kDigest + " bin/./x\n"},
        BadCase{"control_character", "file 0644 1 " + kDigest + " a\tb\n"},
        BadCase{"folder_not_listed", "file 0644 1 " + kDigest + " bin/stridorun\n"},
        BadCase{"set_id_mode", "file 4755 1 " + kDigest + " stridorun\n"},
        BadCase{"writable_mode", "file 0666 1 " + kDigest + " stridorun\n"},
        BadCase{"folder_mode", "folder 0777 bin\n"},
        BadCase{"short_digest", "file 0644 1 abcd stridorun\n"},
        BadCase{"upper_case_digest", "file 0644 1 " + std::string(64, 'A') + " stridorun\n"},
        BadCase{"negative_size", "file 0644 -1 " + kDigest + " stridorun\n"},
        BadCase{"listed_twice", "folder 0755 bin\nfolder 0755 bin\n"},
        BadCase{"unknown_kind", "link 0755 bin\n"},
        BadCase{"no_final_newline", "folder 0755 bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// A version with a space and a semicolon, an empty version and format number 2 are refused; a
// hyphenated release name passes.
TEST(UpdateManifestTest, AVersionIsDotsAndLettersOnly) {
    EXPECT_FALSE(UpdateManifest::parse("stridorun-update 1\nversion 1.0 ; x\nkey " + std::string(64, 'b') + "\n"));
    EXPECT_FALSE(UpdateManifest::parse("stridorun-update 1\nversion \nkey " + std::string(64, 'b') + "\n"));
    EXPECT_FALSE(UpdateManifest::parse("stridorun-update 2\nversion 1.0\nkey " + std::string(64, 'b') + "\n"));
    EXPECT_TRUE(UpdateManifest::parse("stridorun-update 1\nversion 1.0.2-rc1\nkey " + std::string(64, 'b') + "\n"));
}

TEST(UpdateManifestTest, SizesPastTheLimitAreTooLarge) {
    bool tooLarge = false;
    // The first size is the largest 64-bit value, so adding the second size of 2 would wrap. Parse
    // refuses the manifest and also reports it through the flag.
    EXPECT_FALSE(UpdateManifest::parse(kHead + "file 0644 18446744073709551615 " + kDigest + " a\n" + "file 0644 2 " +
                                           kDigest + " b\n",
                                       &tooLarge));
    EXPECT_TRUE(tooLarge);
}

}  // namespace
}  // namespace strido
