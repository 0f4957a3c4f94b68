#include "core/resource_paths.h"

#include "scoped_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace strido {
namespace {

namespace fs = std::filesystem;

TEST(ResourcePathsTest, AnInstalledProgramFindsItsResourcesBesideItsBinFolder) {
    test::TempDir prefix("strido-resources");
    const std::string app = prefix.path() + "/StridoRun.app";
    fs::create_directories(app + "/bin");
    EXPECT_EQ(installedResourceDirectory(app + "/bin/stridorun-cli"), "");
    fs::create_directories(app + "/share/stridorun");
    EXPECT_EQ(installedResourceDirectory(app + "/bin/stridorun-cli"), app + "/share/stridorun");
    EXPECT_EQ(installedResourceDirectory(""), "");
}

TEST(ResourcePathsTest, TheEnvironmentWinsAndTheBuildTreeFallsBackToTheSourceFolder) {
    // The tests run from the build tree, which has no share/stridorun beside its bin folder.
    test::ScopedEnv env;
    env.unset("STRIDORUN_RESOURCE_DIR");
    EXPECT_EQ(resourceDirectory(), STRIDO_RESOURCE_DIR);
    env.set("STRIDORUN_RESOURCE_DIR", "/elsewhere");
    EXPECT_EQ(resourceDirectory(), "/elsewhere");
    EXPECT_EQ(fs::path(executablePath()).filename(), "core_tests");
}

}  // namespace
}  // namespace strido
