/*
 * Checks the device link that stands for a plugged-in watch. It appears on plug, points at the
 * simulator's terminal, and goes on unplug or stop. A stale link is replaced, but a regular file
 * in its place is not. A link that someone else has put there is left alone. The directory for
 * these links is chosen from environment variables, and a small guard sets those variables for one
 * test row and restores them after it.
 */
#include "simulator_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace strido::test {
namespace {

class PlugTest : public SimulatorTest {
protected:
    // The error_code overload gives an empty path when the link is missing or is not a link, so
    // empty means no link.
    std::string linkTarget() const {
        std::error_code error;
        return std::filesystem::read_symlink(watch->linkPath(), error).string();
    }
};

TEST_F(PlugTest, LinkAppearsAndDisappearsWithThePlug) {
    auto options = defaultOptions();
    options.linkName = "SLAB_USBtoUART";
    // Built and started here without the fixture's startWatch, so the first check can see the
    // watch started but not plugged.
    watch = std::make_unique<WatchSimulator>(options);
    watch->start();
    EXPECT_FALSE(watch->isPlugged());
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/devices/SLAB_USBtoUART"));

    watch->plug();
    EXPECT_EQ(watch->linkPath(), folder_ + "/devices/SLAB_USBtoUART");
    EXPECT_EQ(linkTarget(), watch->slavePath());
    client = std::make_unique<WatchClient>(watch->linkPath());
    EXPECT_EQ(client->exchangeLine("$PTSI1600,8*0D\r\n"), sentence("PTSI1600,8,45"));

    watch->unplug();
    EXPECT_FALSE(watch->isPlugged());
    EXPECT_TRUE(linkTarget().empty());
    // After unplug the slave path is empty too.
    EXPECT_EQ(watch->slavePath(), "");
    int error = 0;
    EXPECT_LE(client->readAfterHangup(error), 0);

    watch->plug();
    EXPECT_EQ(linkTarget(), watch->slavePath());
    watch->stop();
    EXPECT_TRUE(linkTarget().empty());
}

TEST_F(PlugTest, ClientClosingItsEndDoesNotEndTheWatch) {
    startWatch();
    client.reset();
    client = std::make_unique<WatchClient>(watch->linkPath());
    EXPECT_EQ(client->exchangeLine("$PTSI1600,8*0D\r\n"), sentence("PTSI1600,8,45"));
}

TEST_F(PlugTest, StaleLinkIsReplacedButOtherFilesAreNot) {
    std::filesystem::create_directories(folder_ + "/devices");
    // A link to a terminal that no longer exists is left behind, as after a crash; starting the
    // watch must point it at the new slave.
    std::filesystem::create_symlink("/dev/pts/gone", folder_ + "/devices/SLAB_USBtoUART");
    startWatch();
    EXPECT_EQ(linkTarget(), watch->slavePath());
    watch.reset();

    auto options = defaultOptions();
    options.linkName = "plain";
    { std::ofstream(folder_ + "/devices/plain") << "not a device"; }
    WatchSimulator blocked(options);
    blocked.start();
    // A regular file at the link name makes plug throw, and the file is left as it was.
    EXPECT_THROW(blocked.plug(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ + "/devices/plain"));
}

TEST_F(PlugTest, UnplugLeavesALinkThatIsNoLongerOurs) {
    startWatch();
    std::filesystem::remove(watch->linkPath());
    // The link is swapped for one to /dev/null, so unplug must check the target before it removes
    // the link.
    std::filesystem::create_symlink("/dev/null", watch->linkPath());
    watch->unplug();
    EXPECT_EQ(linkTarget(), "/dev/null");
}

class ScopedEnvironment {
public:
    // Remembers the old value, then sets the variable or unsets it when value is empty. name must
    // outlive the guard, which keeps only the pointer.
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Puts back the remembered value, or unsets the variable when none was set before.
    ~ScopedEnvironment() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DeviceDirectoryTest, FolderFollowsTheEnvironment) {
    struct Row {
        const char* name;
        std::optional<std::string> deviceDir;
        std::optional<std::string> runtimeDir;
        std::string expected;
    };
    const Row rows[] = {
        {"explicit folder wins", "/x/devices", "/run/user/7", "/x/devices"},
        {"runtime folder", std::nullopt, "/run/user/7", "/run/user/7/stridorun/devices"},
        {"no runtime folder", std::nullopt, std::nullopt,
         "/tmp/stridorun-" + std::to_string(::getuid()) + "/devices"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both guards live for one row only and are undone in reverse order, so each row starts
        // from the process's own environment.
        ScopedEnvironment device("STRIDORUN_DEVICE_DIR", row.deviceDir);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", row.runtimeDir);
        EXPECT_EQ(defaultDeviceDirectory(), row.expected);
    }
}

}  // namespace
}  // namespace strido::test
