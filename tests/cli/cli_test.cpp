#include "cli_runner.h"
#include "fake_notification_service.h"
#include "private_session_bus.h"
#include "watch_flash.h"

#include "tools/watchsim/watch_simulator.h"
#include "archive/zip_archive.h"
#include "tools/websim/web_service_simulator.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace strido {
namespace {

namespace fs = std::filesystem;

const char* const kAccount = "runner@example.com";
const char* const kPassword = "s3cret \"quoted\"";

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// stridorun-cli as a process, the way a user or a script runs it, against the watch simulator on a
// pseudo-terminal and the web service simulator on loopback, in real time: what only a whole process
// shows (signals, the terminal, the plug-in service, the libraries it loads, an installed update, the
// ports as the system offers them), and one sync and one firmware write from end to end. The jobs'
// own workflows run in the test's process on the loop's clock (cli_job_test.cpp).
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("stridorun-cli-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* sub : {"data/stridorun", "run", "devices"}) fs::create_directories(root_ / sub);
        // Whatever the umask, the application folder is the user's alone, as the program requires.
        fs::permissions(root_ / "data/stridorun", fs::perms::owner_all);
        fs::permissions(root_ / "run", fs::perms::owner_all);
        env_ = {{"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"STRIDORUN_DEVICE_DIR", (root_ / "devices").string()},
                {"STRIDORUN_ALLOW_STANDIN_AGENT", "1"},
                {"STRIDORUN_NO_KEYRING", "1"},
                {"LANGUAGE", "en"}};
    }

    void TearDown() override {
        // A watch hears sentences only at 9600 baud and frames only at 460800.
        for (const auto& watch : watches_) {
            EXPECT_EQ(watch->counters().wrongRateSentences, 0u) << "a sentence went out at another rate";
            EXPECT_EQ(watch->counters().wrongRateFrames, 0u) << "a frame went out at another rate";
        }
        watches_.clear();
        if (web_) web_->stop();
        fs::remove_all(root_);
    }

    WatchSimulator& plugWatch(WatchSimulatorOptions options = {}) {
        options.deviceDirectory = (root_ / "devices").string();
        watches_.push_back(std::make_unique<WatchSimulator>(options));
        watches_.back()->start();
        watches_.back()->plug();
        return *watches_.back();
    }

    // `extraKeys` are more entries of the settings file, as XML.
    WebServiceSimulator& startWeb(const std::string& extraKeys = {}) {
        web_ = std::make_unique<WebServiceSimulator>();
        EXPECT_TRUE(web_->start());
        web_->addAccount(kAccount, kPassword);
        // Engineering mode points both servers at the simulator.
        std::ofstream(root_ / "data/stridorun/setting.plst")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << extraKeys
            << "<key>engineering</key><string>on</string>"
            << "<key>strido-url</key><string>" << web_->baseUrl() << "</string>"
            << "<key>run-url</key><string>" << web_->baseUrl() << "</string>"
            << "</dict></plist>\n";
        return *web_;
    }

    CliResult cli(const std::vector<std::string>& arguments, const std::string& input = {}) {
        return runCli(arguments, env_, input);
    }
    CliResult cliWithFileSizeLimit(const std::vector<std::string>& arguments, long bytes, const std::string& input = {}) {
        return runCli(arguments, env_, input, 120, bytes);
    }

    // Runs a command and sends it the signals, 100 ms apart, once `when` holds.
    CliResult cliSignalled(const std::vector<std::string>& arguments, const std::function<bool()>& when,
                           std::vector<int> signals) {
        bool sent = false;
        return runCli(arguments, env_, {}, 120, -1, [&](pid_t pid) {
            if (sent || !when()) return;
            sent = true;
            for (std::size_t i = 0; i < signals.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::kill(pid, signals[i]);
            }
        });
    }

    fs::path firmwareFile() {
        WebServiceSimulator web;  // only for a well-formed firmware file
        const fs::path file = root_ / "fw.bin";
        std::ofstream(file, std::ios::binary) << web.firmwareFile(1);
        return file;
    }

    // Whether every image of the firmware file is in the watch's flash.
    static ::testing::AssertionResult flashHolds(const WatchSimulator& watch, const fs::path& file) {
        return test::flashHoldsFirmware(watch, readFile(file));
    }

    fs::path dataFolder() const { return root_ / "data/stridorun"; }

    fs::path root_;
    std::map<std::string, std::string> env_;
    std::vector<std::unique_ptr<WatchSimulator>> watches_;
    std::unique_ptr<WebServiceSimulator> web_;
};

TEST_F(CliTest, HelpForTheProgramAndEveryCommand) {
    for (const std::string command :
         {"", "ports", "info", "erase", "fetch", "firmware", "login", "check", "sync", "upload", "update"}) {
        std::vector<std::string> args;
        if (!command.empty()) args.push_back(command);
        args.push_back("--help");
        const CliResult result = cli(args);
        EXPECT_EQ(result.exitCode, 0) << command;
        EXPECT_NE(result.out.find("--help"), std::string::npos) << command;
    }
    EXPECT_EQ(cli({"no-such-command"}).exitCode, 2);
    EXPECT_EQ(cli({"firmware", "--file", (root_ / "missing.bin").string()}).exitCode, 2) << "a file that is not there";
}

TEST_F(CliTest, EveryUnusableWatchEndsInOneClearLineAndItsOwnStatus) {
    const CliResult none = cli({"info"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_NE(none.err.find("No watch found"), std::string::npos) << none.err;

    // A port that nobody answers on.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fs::create_symlink(::ttyname(slave), root_ / "devices/SLAB_USBtoUART");
    const CliResult silent = cli({"info"});
    EXPECT_EQ(silent.exitCode, 5);
    EXPECT_FALSE(silent.timedOut);
    EXPECT_NE(silent.err.find("did not answer"), std::string::npos) << silent.err;

    // The same port held by another program.
    const int holder = ::open(::ttyname(slave), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const CliResult busy = cli({"info"});
    EXPECT_EQ(busy.exitCode, 4);
    EXPECT_NE(busy.err.find("in use by another program"), std::string::npos) << busy.err;
    ::close(holder);

    // A second watch next to it.
    WatchSimulatorOptions second;
    second.linkName = "SLAB_USBtoUART-2";
    plugWatch(second);
    const CliResult two = cli({"info"});
    EXPECT_EQ(two.exitCode, 3);
    EXPECT_NE(two.err.find("Found 2 watches"), std::string::npos) << two.err;
    ::close(master);
    ::close(slave);
}

TEST_F(CliTest, FirmwareLandsInTheWatchsFlash) {
    WatchSimulator& watch = plugWatch();
    const fs::path file = firmwareFile();
    const CliResult result = cli({"firmware", "--file", file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(flashHolds(watch, file));
}

// The first signal lets the exchange in flight finish; the watch is then sent back to its firmware
// unless its firmware is half-written, and the exit status says which signal ended the command.
TEST_F(CliTest, ASignalEndsTheJobAfterTheExchangeInFlight) {
    WatchSimulator& watch = plugWatch();
    watch.setPacing(true);
    const CliResult fetched = cliSignalled({"fetch"}, [&] { return watch.counters().blockReads >= 2; }, {SIGINT});
    EXPECT_EQ(fetched.exitCode, 130) << fetched.err;
    EXPECT_NE(fetched.err.find("Interrupted"), std::string::npos) << fetched.err;
    const auto size = fs::file_size(dataFolder() / "dl.bin");
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 8388608u);
    EXPECT_EQ(size % 32768, 0u) << "a block was cut short";
    EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)));

    const fs::path file = firmwareFile();
    const CliResult flashing =
        cliSignalled({"firmware", "--file", file.string()}, [&] { return watch.counters().flashWrites >= 2; }, {SIGTERM});
    EXPECT_EQ(flashing.exitCode, 143) << flashing.err;
    EXPECT_NE(flashing.err.find("stridorun-cli firmware --file " + file.string()), std::string::npos) << flashing.err;
    EXPECT_TRUE(watch.inBootLoader()) << "a half-written firmware was started";
    watch.setPacing(false);
    EXPECT_EQ(cli({"firmware", "--file", file.string()}).exitCode, 0);
    EXPECT_TRUE(flashHolds(watch, file));
}

TEST_F(CliTest, AnInterruptedSyncUploadsNothing) {
    WatchSimulator& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    watch.setPacing(true);
    const CliResult result = cliSignalled({"sync"}, [&] { return watch.counters().blockReads >= 2; }, {SIGTERM});
    EXPECT_EQ(result.exitCode, 143) << result.err;
    EXPECT_FALSE(web.lastUpload().has_value());
    EXPECT_LT(fs::file_size(dataFolder() / "dl.bin"), 8388608u);
    EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)));
}

// Whatever the moment of a signal, the last words say what the sync did (the status is the interrupted
// one, as for every command a signal reached). During the fetch nothing is uploaded. During the last
// block the exchange in flight completes the fetch, and the upload and the list of uploaded runs go
// through while the command waits: the words say the sync was done. While the service holds the
// upload's answer, either the command stops before the answer (no run marked on the watch) or the
// answer comes first and the sync is done; the words must match what the watch has.
TEST_F(CliTest, AnInterruptedSyncSaysWhatItDid) {
    WatchSimulator& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    unsigned readsBefore = 0;
    std::size_t uploadsAskedBefore = 0;
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::function<bool()> when;
        double uploadStall;
        std::optional<bool> written;  // whether the watch takes the list of runs; either, when not given
    } rows[] = {
        {"during the fetch", [&] { watch.setPacing(true); }, [&] { return watch.counters().blockReads >= readsBefore + 2; },
         0, false},
        // The last block's answer comes a second late: the signal comes while it is awaited.
        {"during the last block",
         [&] {
             watch.setLateAnswerDelay(1.0);
             watch.setBlockFault(BlockFaultKind::Late, 255);
         },
         [&] { return watch.counters().blockReads >= readsBefore + 256; }, 0, true},
        {"while the upload's answer is held",
         [&] {
             WebSimFault stall;
             stall.stallSeconds = 2.0;
             web.setFault("/activity/uploadFile", stall);
         },
         [&] { return web.requestsTo("/activity/uploadFile").size() > uploadsAskedBefore; }, 2.0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        web.clearFaults();
        watch.clearFaults();
        watch.setPacing(false);
        row.prepare();
        readsBefore = watch.counters().blockReads;
        uploadsAskedBefore = web.requestsTo("/activity/uploadFile").size();
        const int uploadsBefore = web.uploadCount();
        // A sync writes no firmware: a write to the watch's flash is the list of uploaded runs.
        const unsigned writesBefore = watch.counters().flashWrites;
        const CliResult result = cliSignalled({"sync"}, row.when, {SIGTERM});
        watch.setPacing(false);
        // A held answer ends on the service's side, also after the command has gone.
        EXPECT_TRUE(web.waitUntilIdle(row.uploadStall + 30.0));
        EXPECT_EQ(result.exitCode, 143) << result.err;
        const bool written = watch.counters().flashWrites > writesBefore;
        if (row.written) {
            EXPECT_EQ(written, *row.written);
        }
        if (written) {
            EXPECT_GT(web.uploadCount(), uploadsBefore);
            EXPECT_NE(result.err.find("The sync was done before it could stop: the activities were uploaded. The watch "
                                      "knows which runs were uploaded"),
                      std::string::npos)
                << result.err;
        } else {
            EXPECT_NE(result.err.find("no run was marked as uploaded"), std::string::npos) << result.err;
        }
        EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)));
    }
}

// Simulated watches are links in the user's runtime folder. Where someone else may change that folder,
// the program in it or the device folder, their links could choose the watch the program talks to: such
// a folder is not used, and the log says why. A link of another user's, or one to another user's
// terminal, names no watch either.
TEST_F(CliTest, WatchLinksInAFolderOthersMayChangeAreNotUsed) {
    env_.erase("STRIDORUN_DEVICE_DIR");
    const fs::path run = root_ / "shared-run";
    env_["XDG_RUNTIME_DIR"] = run.string();
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool rootOnly;
        // Makes the folders around a plugged watch as the row has them, given the watch's link.
        std::function<void(const fs::path& link, WatchSimulator& watch)> make;
        const char* says;  // in the log; nullptr: the link is passed over without a word
        bool used = false;
    } rows[] = {
        {"the user's own folders", false, [](const fs::path&, WatchSimulator&) {}, nullptr, true},
        {"a runtime folder others may write", false,
         [&](const fs::path&, WatchSimulator&) { fs::permissions(run, fs::perms::all | fs::perms::sticky_bit); },
         "others may write in it"},
        {"the program's folder a link", false,
         [&](const fs::path&, WatchSimulator&) {
             fs::rename(run / "stridorun", root_ / "moved-stridorun");
             fs::create_directory_symlink(root_ / "moved-stridorun", run / "stridorun");
         },
         "it is a symbolic link"},
        {"a device folder of another user", true,
         [&](const fs::path& link, WatchSimulator&) { ASSERT_EQ(::chown(link.parent_path().c_str(), 65534, 65534), 0); },
         "it belongs to another user"},
        {"a link of another user", true,
         [](const fs::path& link, WatchSimulator&) { ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0); }, nullptr},
        {"a link to another user's terminal", true,
         [](const fs::path&, WatchSimulator& watch) {
             ASSERT_EQ(::chown(watch.slavePath().c_str(), 65534, 65534), 0);
         },
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootOnly && !root) continue;
        fs::remove_all(run);
        fs::remove_all(root_ / "moved-stridorun");
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        WatchSimulatorOptions options;
        options.deviceDirectory = (run / "stridorun/devices").string();
        WatchSimulator watch(options);
        watch.start();
        watch.plug();
        const fs::path link = run / "stridorun/devices/SLAB_USBtoUART";
        ASSERT_TRUE(fs::is_symlink(link));
        row.make(link, watch);
        const CliResult result = cli({"-v", "info"});
        if (row.used) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            continue;
        }
        EXPECT_EQ(result.exitCode, 3) << "the watch behind the link was used: " << result.out;
        EXPECT_EQ(watch.counters().sentences, 0u);
        if (row.says != nullptr) {
            EXPECT_NE(result.err.find(std::string("is not used: ") + row.says), std::string::npos) << result.err;
        }
    }
}

// The plug-in sync's lock is taken only in a runtime folder of the user's own: a link made at
// $XDG_RUNTIME_DIR/stridorun is refused in the same words, and nothing is made where it leads.
TEST_F(CliTest, APluggedInSyncRefusesARuntimeFolderThatIsALink) {
    fs::create_directories(root_ / "elsewhere");
    fs::permissions(root_ / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "run/stridorun");
    const CliResult result = cli({"sync", "--plugged-in"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("The folder " + (root_ / "run/stridorun").string() + " is not used: it is a symbolic link"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(root_ / "elsewhere/sync.lock"));
}

// A closed terminal (SIGHUP) ends a job as Ctrl-C does.
TEST_F(CliTest, AClosedTerminalEndsTheJobAfterTheExchangeInFlight) {
    WatchSimulator& watch = plugWatch();
    watch.setPacing(true);
    const CliResult fetched = cliSignalled({"fetch"}, [&] { return watch.counters().blockReads >= 2; }, {SIGHUP});
    EXPECT_EQ(fetched.exitCode, 129) << fetched.err;
    EXPECT_NE(fetched.err.find("Interrupted"), std::string::npos) << fetched.err;
    EXPECT_EQ(fs::file_size(dataFolder() / "dl.bin") % 32768, 0u) << "a block was cut short";
    EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)));
}

// A second signal does not wait for anything: the program ends at once, with the watch where it was.
TEST_F(CliTest, ASecondSignalEndsTheProgramAtOnce) {
    WatchSimulator& watch = plugWatch();
    watch.setPacing(true);
    const CliResult result =
        cliSignalled({"fetch"}, [&] { return watch.counters().blockReads >= 2; }, {SIGINT, SIGTERM});
    EXPECT_EQ(result.exitCode, 143);
    EXPECT_EQ(result.err.find("Interrupted"), std::string::npos) << "the first signal's orderly end ran";
    EXPECT_TRUE(watch.inBootLoader());
}

// Without a libcurl it can use the program still ends in one clear line, which names the package to
// install, and sends nothing.
TEST_F(CliTest, ALibcurlMissingOrTooOldIsNamedWithItsPackage) {
    WebServiceSimulator& web = startWeb();
    const fs::path unreadable = root_ / "unreadable-libcurl";
    fs::create_directories(unreadable);
    std::ofstream(unreadable / STRIDO_CURL_LIBRARY) << "not a library";
    struct Row {
        const char* name;
        std::string folder;
        const char* says;
    };
    const Row rows[] = {
        {"a file that is no library", unreadable.string(), "cannot be opened"},
        {"a libcurl older than the options need", OLD_LIBCURL_DIR, "its libcurl is version 7.74.0, older than"},
    };
    for (const auto& row : rows) {
        env_["LD_LIBRARY_PATH"] = row.folder;
        const CliResult result = cli({"login", "--account", kAccount}, std::string(kPassword) + "\n");
        EXPECT_EQ(result.exitCode, 6) << row.name << ": " << result.err;
        EXPECT_NE(result.err.find(row.says), std::string::npos) << row.name << ": " << result.err;
        EXPECT_NE(result.err.find("Install the package " STRIDO_CURL_PACKAGE), std::string::npos)
            << row.name << ": " << result.err;
    }
    EXPECT_TRUE(web.requests().empty()) << "nothing reaches the web service";
}

TEST_F(CliTest, SyncUploadsTheActivitiesAndWritesTheRunIndexBack) {
    WatchSimulator& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    const CliResult noAccount = cli({"sync"});
    EXPECT_EQ(noAccount.exitCode, 7);
    EXPECT_NE(noAccount.err.find("stridorun-cli login"), std::string::npos);

    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    const CliResult result = cli({"sync"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto upload = web.lastUpload();
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->dlBinSize, 8388608u);
    EXPECT_EQ(upload->insertedRuns, (std::vector<int>{3, 10}));
    EXPECT_NE(result.out.find("New activities added: 2"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(upload->actionUrls.back()), std::string::npos);

    const auto record = watch.runIndexRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(Bytes(record->begin(), record->begin() + 10), (Bytes{'K', 'B', '4', '2', 2, 0, 0, 0, 3, 10}));
    EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)));
}

// The sync the plug-in service starts ends with one desktop notification, and touches nothing but the
// notification when no account is stored.
TEST_F(CliTest, APluggedInSyncEndsWithOneDesktopNotification) {
    test::PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    test::FakeNotificationService desktop(bus.address());
    ASSERT_TRUE(desktop.running());
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    WatchSimulator& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    const struct {
        const char* name;
        std::function<void()> before;
        int exitCode;
        const char* says;
    } rows[] = {
        {"no account stored", [] {}, 7, "stridorun-cli login --account"},
        {"uploaded",
         [&] { ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0); }, 0,
         "New activities added: 2"},
        {"upload refused",
         [&] {
             WebSimFault fault;
             fault.status = 500;
             web.setFault("/activity/uploadFile", fault);
         },
         6, "refused the upload"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.before();
        const std::size_t shownBefore = desktop.shown().size();
        const unsigned sentencesBefore = watch.counters().sentences;
        const CliResult result = cli({"sync", "--plugged-in"});
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        const auto shown = desktop.shown();
        ASSERT_EQ(shown.size(), shownBefore + 1) << "one notification";
        EXPECT_EQ(shown.back().summary, "StridoRun");
        EXPECT_NE(shown.back().body.find(row.says), std::string::npos) << shown.back().body;
        EXPECT_EQ(shown.back().body.find('\n'), std::string::npos) << "one line";
        if (row.exitCode == 7) {
            EXPECT_EQ(watch.counters().sentences, sentencesBefore) << "the watch is not touched";
        }
        EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)));
    }
}

// One sync at a time, and none while the desktop program (or anything else) has the watch's port: the
// plug-in service's sync steps aside without a word to the desktop.
TEST_F(CliTest, APluggedInSyncStepsAsideQuietly) {
    test::PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    test::FakeNotificationService desktop(bus.address());
    ASSERT_TRUE(desktop.running());
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    WatchSimulator& watch = plugWatch();
    WebServiceSimulator& web = startWeb();
    ASSERT_EQ(cli({"login", "--account", kAccount}, std::string(kPassword) + "\n").exitCode, 0);
    const struct {
        const char* name;
        std::string lockedFile;
        const char* says;
    } rows[] = {
        {"another sync under way", (root_ / "run/stridorun/sync.lock").string(), "Another sync is under way"},
        {"the port held by the desktop program", watch.slavePath(), "port is in use"},
    };
    fs::create_directories(root_ / "run/stridorun");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = ::open(row.lockedFile.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const unsigned sentencesBefore = watch.counters().sentences;
        const CliResult result = cli({"sync", "--plugged-in"});
        ::close(fd);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(row.says), std::string::npos) << result.out;
        EXPECT_TRUE(result.err.empty()) << result.err;
        EXPECT_EQ(watch.counters().sentences, sentencesBefore) << "the watch is not touched";
        EXPECT_TRUE(desktop.shown().empty());
    }
    EXPECT_FALSE(web.lastUpload().has_value());
    // Once the port is free again the sync runs.
    const CliResult result = cli({"sync", "--plugged-in"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(desktop.shown().size(), 1u);
}

// The progress window's tool update on the terminal, run by a copy of the program installed from the
// build's own signed archive into a folder the user owns (so no rights are asked): an archive changed
// after signing is refused in the window's words and the install stays as it was; the signed newer
// version goes in.
TEST_F(CliTest, UpdateInstallsASignedNewerVersionAndSaysWhichCheckRefusedAnother) {
    WebServiceSimulator& web = startWeb();
    web.setToolVersion("9.9.9");
    const fs::path prefix = root_ / "prefix";
    const fs::path crafted = root_ / "crafted";
    for (const fs::path& folder : {prefix, crafted}) {
        ZipArchive zip;
        ASSERT_TRUE(zip.unzipOpenFile(STRIDO_UPDATE_ARCHIVE));
        ASSERT_TRUE(zip.unzipFileTo(folder.string(), true));
    }
    const std::string program = (prefix / "StridoRun.app/bin/stridorun-cli").string();
    ::chmod(program.c_str(), 0755);
    ::chmod((prefix / "StridoRun.app/bin/stridorun-install-update").c_str(), 0755);
    std::ofstream(prefix / "StridoRun.app/installed-by-the-test") << "old";
    // A strings table changed after signing, packed again with the signed manifest.
    std::ofstream(crafted / "StridoRun.app/share/stridorun/en.lproj/Localizable.json", std::ios::app) << " ";
    const fs::path tampered = root_ / "tampered.zip";
    {
        ZipArchive zip;
        ASSERT_TRUE(zip.createZipFile(tampered.string()));
        for (const auto& entry : fs::recursive_directory_iterator(crafted)) {
            if (entry.is_regular_file()) {
                ASSERT_TRUE(zip.addFileToZip(entry.path().string(), fs::relative(entry.path(), crafted).generic_string()));
            }
        }
        ASSERT_TRUE(zip.closeZipFile());
    }

    web.setToolArchiveFile(tampered.string());
    CliResult result = runCliAt(program, {"update"}, env_);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("A file in the downloaded update differs from its signed list of files."), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("a file differs from the signed manifest"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(prefix / "StridoRun.app/installed-by-the-test"));

    web.setToolArchiveFile(STRIDO_UPDATE_ARCHIVE);
    result = runCliAt(program, {"update"}, env_);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("StridoRun 9.9.9 is installed in " + (prefix / "StridoRun.app").string()), std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(prefix / "StridoRun.app/installed-by-the-test"));
    EXPECT_TRUE(fs::exists(program));
}

TEST_F(CliTest, FileSizeLimitDuringAFetchIsReportedNotAKillingSignal) {
    WatchSimulator& watch = plugWatch();
    const CliResult result = cliWithFileSizeLimit({"fetch"}, 100000);
    EXPECT_EQ(result.exitCode, 1) << "128 + 25 is death by SIGXFSZ\n" << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_TRUE(watch.waitUntil([&] { return !watch.inBootLoader(); }, std::chrono::seconds(5)));
}

// Reads what the program writes to its terminal until `text` shows up (or 30 seconds pass).
bool readUntil(int master, const std::string& text) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) continue;
        char buffer[256];
        const auto got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen.find(text) != std::string::npos;
}

bool echoIsOn(int master) {
    termios settings{};
    return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

TEST_F(CliTest, PasswordPromptGivesTheTerminalItsEchoBackWhenInterrupted) {
    for (const int signal : {SIGINT, SIGTERM}) {
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(STRIDORUN_CLI_PATH, STRIDORUN_CLI_PATH, "login", "--account", kAccount, nullptr);
            ::_exit(127);
        }
        const bool prompted = readUntil(master, "Password: ");
        const bool hidden = !echoIsOn(master);
        if (signal == SIGINT) {
            // Ctrl-C as the user types it: the terminal turns it into SIGINT for the program.
            const char interrupt = 0x03;
            EXPECT_EQ(::write(master, &interrupt, 1), 1);
        } else {
            ::kill(pid, SIGTERM);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(prompted) << strsignal(signal);
        EXPECT_TRUE(hidden) << strsignal(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << strsignal(signal) << " status " << status;
        EXPECT_TRUE(echoIsOn(master)) << strsignal(signal);
        ::close(master);
    }
}

// Ctrl-C at the erase prompt ends it at once, without waiting for Enter, and erases nothing.
TEST_F(CliTest, CtrlCAtTheErasePromptEndsItAtOnce) {
    WatchSimulator& watch = plugWatch();
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
        ::execl(STRIDORUN_CLI_PATH, STRIDORUN_CLI_PATH, "erase", nullptr);
        ::_exit(127);
    }
    const bool prompted = readUntil(master, "[y/N] ");
    const char interrupt = 0x03;
    EXPECT_EQ(::write(master, &interrupt, 1), 1);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    EXPECT_TRUE(prompted);
    EXPECT_NE(ended, 0) << "the prompt waited for Enter after Ctrl-C";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "status " << status;
    EXPECT_EQ(watch.counters().erases, 0u);
}

}  // namespace
}  // namespace strido
