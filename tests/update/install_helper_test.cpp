// The real install helper, run as the current user on a small signed update signed with the build's
// key: it installs only a whole, signed, newer program, only into the folder it lies in, and refuses
// every other update with the exit status of the check that failed, leaving the old program whole.
#include "signed_update_support.h"
#include "temp_dir.h"
#include "update/bundle_swap.h"
#include "update/child_process.h"
#include "update/update_check.h"
#include "update/update_limits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace strido {
namespace {

namespace fs = std::filesystem;

// chown to this uid succeeds only as root, so the cases that use it are guarded or skipped
// otherwise.
constexpr uid_t kOtherUser = 65534;  // "nobody"

// Masks to permission, setuid, setgid and sticky bits; lstat judges a link itself, and a failed
// call leaves st zeroed so the mode reads 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Handed to each refusal row so it can damage the update in place or move parts of it into
// outside.
struct Paths {
    std::string unpacked;  // the folder the helper is given: StridoRun.app, the manifest, the signature
    std::string app;       // unpacked + "/StridoRun.app"
    std::string outside;   // a folder of the test's, outside both trees
};

class InstallHelperTest : public ::testing::Test {
protected:
    // The real helper is copied into the installed tree because it replaces the folder it lies in.
    // VERSION-0.9 exists only in the old tree, so a merge would leave it. oldTree_ lists the whole
    // prefix, so anything left beside the install also fails expectOldProgramWhole.
    void SetUp() override {
        installed_ = temp_.path() + "/prefix/StridoRun.app";
        helper_ = installed_ + "/bin/stridorun-install-update";
        test::writeText(installed_ + "/bin/stridorun", "old program");
        test::writeText(installed_ + "/VERSION-0.9", "old");
        fs::copy_file(STRIDO_INSTALL_HELPER, helper_);
        chmod(helper_.c_str(), 0755);
        oldTree_ = test::listTree(temp_.path() + "/prefix");

        paths_.unpacked = temp_.path() + "/unpacked";
        paths_.app = paths_.unpacked + "/StridoRun.app";
        paths_.outside = temp_.path() + "/outside";
        fs::create_directories(paths_.outside);
        test::makeNewProgram(paths_.unpacked);
        // Only the owner may touch the update folder; the update_folder_others_may_write row shows
        // that 0777 is refused.
        chmod(paths_.unpacked.c_str(), 0700);
    }

    // Extra arguments follow the update folder; the result is the helper's exit status, or -1 if
    // it could not start, compared against updateCheckExitStatus.
    int runHelper(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{helper_, paths_.unpacked};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return ChildProcess::runQuietly(argv);
    }

    void expectOldProgramWhole() {
        EXPECT_EQ(test::listTree(temp_.path() + "/prefix"), oldTree_);
        EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "old program");
    }

    test::TempDir temp_{"strido-helper"};
    std::string installed_;
    std::string helper_;
    std::vector<std::string> oldTree_;
    Paths paths_;
    // The build's key, which the helper accepts; the other_key row signs with a freshly generated
    // one instead.
    UpdateSigner key_ = test::buildKey();
};

TEST_F(InstallHelperTest, InstallsASignedNewerProgramWithTheManifestsModes) {
    // 06755 & ~S_IXUSR is 06655, so the table carries setuid, setgid and odd execute bits, and
    // share is open to all; the installed modes below are 0644 and 0755 regardless.
    chmod((paths_.app + "/share").c_str(), 0777);
    chmod((paths_.app + "/share/stridorun/en.lproj/Localizable.json").c_str(), 06755 & ~S_IXUSR);
    // 9.9.9 is newer than the 1.0.0 that the same_version row treats as current.
    test::signProgram(paths_.unpacked, "9.9.9", key_);

    ASSERT_EQ(runHelper(), 0);
    EXPECT_EQ(test::listTree(installed_), test::listTree(paths_.app));
    EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "#!/bin/sh\necho new\n");
    // Its absence shows the old folder was replaced, not merged into.
    EXPECT_FALSE(fs::exists(installed_ + "/VERSION-0.9"));
    EXPECT_EQ(modeOf(installed_), 0755u);
    EXPECT_EQ(modeOf(installed_ + "/bin/stridorun-cli"), 0755u);
    EXPECT_EQ(modeOf(installed_ + "/share"), 0755u);
    EXPECT_EQ(modeOf(installed_ + "/share/stridorun/en.lproj/Localizable.json"), 0644u);
    // Neither the old folder nor the staging one is left beside it.
    for (const auto& path : test::listTree(temp_.path() + "/prefix")) EXPECT_EQ(path.rfind("StridoRun.app", 0), 0u) << path;
}

// A helper killed in the middle of an install leaves its staging folder (or the old program moved
// aside) beside the installed one; the next install removes those of its own naming that are real
// folders of the user or root, without following a link in or to them, and leaves everything else.
TEST_F(InstallHelperTest, StagingFoldersLeftByAKilledInstallAreRemovedBeforeTheNextOne) {
    const std::string prefix = temp_.path() + "/prefix";
    // a1B2c3 and d4E5f6.old follow the staging naming of six characters after new- and are real
    // folders, so the helper must remove them. The first also holds a link to a folder outside.
    test::writeText(prefix + "/.StridoRun.app.new-a1B2c3/bin/stridorun", "half a copy");
    test::writeText(prefix + "/.StridoRun.app.new-d4E5f6.old/bin/stridorun", "the old program, moved aside");
    test::writeText(paths_.outside + "/kept/file", "outside");
    fs::create_directory_symlink(paths_.outside + "/kept", prefix + "/.StridoRun.app.new-a1B2c3/link-out");
    // Entries that must stay: a link and a plain file with the naming, longer7 with seven
    // characters, and an unrelated Other.app.
    fs::create_directory_symlink(paths_.outside + "/kept", prefix + "/.StridoRun.app.new-LiNk00");
    test::writeText(prefix + "/.StridoRun.app.new-FiLe00", "a file of that name");
    test::writeText(prefix + "/.StridoRun.app.new-longer7/x", "not the helper's naming");
    test::writeText(prefix + "/Other.app/x", "another program");
    // Only root can give a folder to another user, so the foreign staging folder is planted and
    // checked only when running as root.
    const bool root = geteuid() == 0;
    if (root) {
        test::writeText(prefix + "/.StridoRun.app.new-OtHeR1/x", "another user's");
        ASSERT_EQ(chown((prefix + "/.StridoRun.app.new-OtHeR1").c_str(), kOtherUser, kOtherUser), 0);
    }
    test::signProgram(paths_.unpacked, "9.9.9", key_);

    ASSERT_EQ(runHelper(), 0);
    EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "#!/bin/sh\necho new\n");
    EXPECT_FALSE(fs::exists(prefix + "/.StridoRun.app.new-a1B2c3"));
    EXPECT_FALSE(fs::exists(prefix + "/.StridoRun.app.new-d4E5f6.old"));
    // The link inside the removed folder went with it, but its target was not emptied.
    EXPECT_EQ(test::readText(paths_.outside + "/kept/file"), "outside");
    EXPECT_TRUE(fs::is_symlink(prefix + "/.StridoRun.app.new-LiNk00"));
    EXPECT_TRUE(fs::is_regular_file(prefix + "/.StridoRun.app.new-FiLe00"));
    EXPECT_TRUE(fs::exists(prefix + "/.StridoRun.app.new-longer7/x"));
    EXPECT_TRUE(fs::exists(prefix + "/Other.app/x"));
    if (root) {
        EXPECT_TRUE(fs::exists(prefix + "/.StridoRun.app.new-OtHeR1/x"));
    }
}

// An older helper took the folder to replace as its second argument; this one replaces its own.
TEST_F(InstallHelperTest, ATargetFolderGivenAsAnArgumentIsIgnored) {
    // Passed as a second argument, this folder is left as it was while the helper's own folder is
    // replaced.
    const std::string other = temp_.path() + "/elsewhere/StridoRun.app";
    test::writeText(other + "/bin/stridorun", "someone else's");
    test::signProgram(paths_.unpacked, "9.9.9", key_);

    ASSERT_EQ(runHelper({other}), 0);
    EXPECT_EQ(test::readText(other + "/bin/stridorun"), "someone else's");
    EXPECT_EQ(test::readText(installed_ + "/bin/stridorun"), "#!/bin/sh\necho new\n");
}

// check is the failure the row expects, turned into an exit status by updateCheckExitStatus;
// rootOnly rows are skipped unless running as root.
struct RefusalCase {
    const char* name;
    // Makes the update the row refuses, signing it (or not) as the row needs.
    std::function<void(const Paths&, const UpdateSigner&)> prepare;
    UpdateCheck check;
    bool rootOnly = false;
};

class InstallHelperRefusalTest : public InstallHelperTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InstallHelperRefusalTest, RefusesWithTheFailedCheckAndLeavesTheOldProgramWhole) {
    const auto& row = GetParam();
    if (row.rootOnly && geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    row.prepare(paths_, key_);
    // The check's description is printed only when the status differs.
    EXPECT_EQ(runHelper(), updateCheckExitStatus(row.check)) << updateCheckDescription(row.check);
    expectOldProgramWhole();
}

// Signs the unchanged update as 9.9.9, which passes every check, so each row's later change is the
// only fault.
void signNew(const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "9.9.9", key); }
std::string manifestOf(const Paths& p) { return p.unpacked + "/" + UpdateManifest::kFileName; }
std::string signatureOf(const Paths& p) { return p.unpacked + "/" + UpdateManifest::kSignatureName; }
std::string tableOf(const Paths& p) { return p.app + "/share/stridorun/en.lproj/Localizable.json"; }

INSTANTIATE_TEST_SUITE_P(
    Checks, InstallHelperRefusalTest,
    ::testing::Values(
        RefusalCase{"tampered_file",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // Same path and name, other contents than were signed.
                        test::writeText(p.app + "/bin/stridorun", "#!/bin/sh\necho evil\n");
                    },
                    UpdateCheck::FileChanged},
        RefusalCase{"file_grown_past_its_size",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // Rewritten with trailing spaces after signing, so the file is longer than
                        // its signed size.
                        test::writeText(tableOf(p), "{\"new\": 1}                    ");
                    },
                    UpdateCheck::FileChanged},
        RefusalCase{"extra_file",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        test::writeText(p.app + "/bin/planted", "#!/bin/sh\n");
                    },
                    UpdateCheck::ExtraFile},
        RefusalCase{"extra_file_beside_the_program",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // Lies beside StridoRun.app at the top of the update folder, so the whole
                        // folder is checked and not only the program.
                        test::writeText(p.unpacked + "/Other.app", "x");
                    },
                    UpdateCheck::ExtraFile},
        RefusalCase{"missing_file",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        fs::remove(tableOf(p));
                    },
                    UpdateCheck::MissingFile},
        RefusalCase{"no_signature",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // With the manifest present but its signature gone, the result is the same
                        // Unsigned as having no manifest at all.
                        fs::remove(signatureOf(p));
                    },
                    UpdateCheck::Unsigned},
        RefusalCase{"no_manifest", [](const Paths&, const UpdateSigner&) {}, UpdateCheck::Unsigned},
        RefusalCase{"swapped_signature",
                    [](const Paths& p, const UpdateSigner& key) {
                        // A genuine signature by the right key but over a 9.9.8 manifest is put
                        // beside the 9.9.9 one, so the failure is BadSignature and not OtherKey.
                        test::signProgram(p.unpacked, "9.9.8", key);
                        const std::string older = test::readText(signatureOf(p));
                        signNew(p, key);
                        test::writeText(signatureOf(p), older);
                    },
                    UpdateCheck::BadSignature},
        RefusalCase{"manifest_edited_after_signing",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        std::string text = test::readText(manifestOf(p));
                        // Turns the first 9.9.9 into 9.9.a; the expected BadSignature rather than
                        // BadVersion shows the signature is judged before the version.
                        text.replace(text.find("9.9.9"), 5, "9.9.a");
                        test::writeText(manifestOf(p), text);
                    },
                    UpdateCheck::BadSignature},
        RefusalCase{"other_key",
                    [](const Paths& p, const UpdateSigner&) { signNew(p, *UpdateSigner::generate()); },
                    UpdateCheck::OtherKey},
        RefusalCase{"same_version",
                    [](const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "1.0.0", key); },
                    UpdateCheck::NotNewer},
        RefusalCase{"older_version",
                    [](const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "0.9.12", key); },
                    UpdateCheck::NotNewer},
        // Signed versions outside dotted numbers: as text each ranked above the running 1.0.0, so an old
        // signed pre-release could be installed over its release.
        RefusalCase{"pre_release_version",
                    [](const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "1.0.0-rc", key); },
                    UpdateCheck::BadVersion},
        RefusalCase{"build_mark_version",
                    [](const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "1.0.0+1", key); },
                    UpdateCheck::BadVersion},
        RefusalCase{"lettered_version",
                    [](const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "1.0.0a", key); },
                    UpdateCheck::BadVersion},
        RefusalCase{"empty_part_version",
                    [](const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "1..1", key); },
                    UpdateCheck::BadVersion},
        RefusalCase{"prefixed_version",
                    [](const Paths& p, const UpdateSigner& key) { test::signProgram(p.unpacked, "v2", key); },
                    UpdateCheck::BadVersion},
        RefusalCase{"named_pipe_in_place_of_a_file",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        fs::remove(tableOf(p));
                        // The FIFO takes the table's exact path, so it is judged by type and not
                        // by name.
                        ASSERT_EQ(0, mkfifo(tableOf(p).c_str(), 0644));
                    },
                    UpdateCheck::UnsafeFile},
        RefusalCase{"hard_link_to_a_file",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // A second name outside the update leaves the table unchanged but gives it
                        // a link count of two.
                        ASSERT_EQ(0, link(tableOf(p).c_str(), (p.outside + "/second-name").c_str()));
                    },
                    UpdateCheck::UnsafeFile},
        RefusalCase{"link_in_place_of_a_file",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // The signed contents still exist outside and are reached through the
                        // link, so only the link itself can cause the refusal.
                        fs::rename(tableOf(p), p.outside + "/table.json");
                        fs::create_symlink(p.outside + "/table.json", tableOf(p));
                    },
                    UpdateCheck::UnsafeFile},
        RefusalCase{"link_in_place_of_a_folder",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // The same with a whole folder: its files are intact but reached through a
                        // folder link.
                        fs::rename(p.app + "/share", p.outside + "/share");
                        fs::create_directory_symlink(p.outside + "/share", p.app + "/share");
                    },
                    UpdateCheck::UnsafeFile},
        RefusalCase{"link_in_place_of_the_manifest",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // Even the manifest is refused when it is a link to a file outside.
                        fs::rename(manifestOf(p), p.outside + "/manifest");
                        fs::create_symlink(p.outside + "/manifest", manifestOf(p));
                    },
                    UpdateCheck::UnsafeFile},
        RefusalCase{"update_folder_others_may_write",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // Signed first, so only the folder's mode differs from a passing update.
                        chmod(p.unpacked.c_str(), 0777);
                    },
                    UpdateCheck::UnsafeFile},
        RefusalCase{"file_of_another_user",
                    [](const Paths& p, const UpdateSigner& key) {
                        signNew(p, key);
                        // Needs root to chown, so the row sets rootOnly.
                        ASSERT_EQ(chown(tableOf(p).c_str(), kOtherUser, kOtherUser), 0);
                    },
                    UpdateCheck::UnsafeFile, true},
        RefusalCase{"more_entries_than_an_update_may_hold",
                    [](const Paths& p, const UpdateSigner& key) {
                        // kMaxEntries files on top of those the update already holds push the
                        // count past the limit; signing afterwards lists them all, so only the
                        // size check can fail.
                        for (std::uint64_t i = 0; i < update_limits::kMaxEntries; ++i) {
                            test::writeText(p.app + "/share/f" + std::to_string(i), "");
                        }
                        signNew(p, key);
                    },
                    UpdateCheck::TooLarge},
        RefusalCase{"more_bytes_than_an_update_may_hold",
                    [](const Paths& p, const UpdateSigner& key) {
                        const std::string big = p.app + "/share/big";
                        test::writeText(big, "");
                        // A sparse file: large to read, nothing on the disk.
                        ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(update_limits::kMaxTotalBytes + 1)), 0);
                        signNew(p, key);
                    },
                    UpdateCheck::TooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// This overload takes the update folder, the target, a uid and the trusted keys and returns a
// result whose check names the failure. Both a link named StridoRun.app and a real folder of
// another name are refused with CopyFailed, and the link's target stays empty.
TEST(BundleSwapTest, RefusesAnInstalledPathThatIsNotARealProgramFolder) {
    test::TempDir temp("strido-swap");
    const std::string elsewhere = temp.path() + "/elsewhere/StridoRun.app";
    fs::create_directories(elsewhere);
    const std::string link = temp.path() + "/linked/StridoRun.app";
    fs::create_directories(fs::path(link).parent_path());
    fs::create_directory_symlink(elsewhere, link);
    const auto keys = SignedUpdate::builtIn();
    EXPECT_EQ(BundleSwap::install(temp.path(), link, geteuid(), keys).check, UpdateCheck::CopyFailed);
    EXPECT_EQ(BundleSwap::install(temp.path(), temp.path() + "/elsewhere", geteuid(), keys).check, UpdateCheck::CopyFailed);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(BundleSwapTest, TheSystemsFoldersBelongToThePackageManager) {
    EXPECT_TRUE(BundleSwap::packageManaged("/usr/lib/stridorun/StridoRun.app"));
    // The path is judged after .. is resolved, so it counts as under /usr/lib; /usr/local/lib,
    // /opt and a usr folder inside a home folder do not.
    EXPECT_TRUE(BundleSwap::packageManaged("/opt/../usr/lib/stridorun/StridoRun.app"));
    EXPECT_FALSE(BundleSwap::packageManaged("/usr/local/lib/stridorun/StridoRun.app"));
    EXPECT_FALSE(BundleSwap::packageManaged("/opt/stridorun/lib/stridorun/StridoRun.app"));
    EXPECT_FALSE(BundleSwap::packageManaged("/home/runner/.local/usr/StridoRun.app"));
}

}  // namespace
}  // namespace strido
