#include "cli_job_fixture.h"

#include "cli/cli_services.h"
#include "cli/command_line.h"
#include "core/log.h"
#include "device/tarnic_manager.h"
#include "serial/serial_port_manager.h"
#include "watch_flash.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

namespace strido::test {
namespace {

namespace fs = std::filesystem;

// Standard input, output and error as files for as long as it lives, then the test's own again.
class StandardStreams {
public:
    StandardStreams(const fs::path& folder, const std::string& input)
        : in_(folder / "stdin"), out_(folder / "stdout"), err_(folder / "stderr") {
        std::ofstream(in_, std::ios::binary) << input;
        std::ofstream(out_, std::ios::trunc);
        std::ofstream(err_, std::ios::trunc);
        flushAll();
        redirect(STDIN_FILENO, in_, O_RDONLY);
        redirect(STDOUT_FILENO, out_, O_WRONLY);
        redirect(STDERR_FILENO, err_, O_WRONLY);
    }
    ~StandardStreams() {
        flushAll();
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            ::dup2(saved_[i], static_cast<int>(i));
            ::close(saved_[i]);
        }
    }
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    std::string out() const {
        flushAll();
        return readText(out_);
    }
    std::string err() const {
        flushAll();
        return readText(err_);
    }

private:
    // What the streams hold goes where it was meant to, and nothing read ahead is left for the next reader.
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        __fpurge(stdin);
        std::clearerr(stdin);
        std::cin.clear();
    }
    void redirect(int fd, const fs::path& path, int flags) {
        saved_.push_back(::dup(fd));
        const int opened = ::open(path.c_str(), flags | O_CLOEXEC);
        ::dup2(opened, fd);
        ::close(opened);
    }
    static std::string readText(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path in_;
    fs::path out_;
    fs::path err_;
    std::vector<int> saved_;
};

}  // namespace

CliJobFixture::CliJobFixture() {
    root_ = fs::temp_directory_path() / ("stridorun-cli-job-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* sub : {"data/stridorun", "run", "devices", "streams"}) fs::create_directories(root_ / sub);
    // Whatever the umask, the application folder is the user's alone, as the program requires.
    fs::permissions(root_ / "data/stridorun", fs::perms::owner_all);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    env_.set("XDG_DATA_HOME", (root_ / "data").string());
    env_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
    env_.set("STRIDORUN_DEVICE_DIR", (root_ / "devices").string());
    env_.set("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    env_.set("STRIDORUN_NO_KEYRING", "1");
    env_.set("LANGUAGE", "en");
    // The desktop's notifications are the process tests' to look at.
    env_.unset("DBUS_SESSION_BUS_ADDRESS");
    // During a run the folder stays as the run found it, and the run's port manager hears of a watch
    // that comes or goes.
    watches.reportTo([this] { return services_ != nullptr ? &services_->ports() : nullptr; }, root_ / "devices");
}

InProcessWatch& CliJobFixture::plugWatch(WatchSimulatorOptions options) { return watches.plug(options); }

CliJobFixture::~CliJobFixture() {
    // A watch hears sentences only at 9600 baud and frames only at 460800.
    for (const auto& watch : watches) {
        EXPECT_EQ(watch->counters().wrongRateSentences, 0u) << "a sentence went out at another rate";
        EXPECT_EQ(watch->counters().wrongRateFrames, 0u) << "a frame went out at another rate";
    }
    watches.clear();
    // A run routes the log lines into its log file; they go back to standard error.
    Log::setSink({});
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

WebServiceSimulator& CliJobFixture::startWeb(const std::string& extraKeys) {
    web.addAccount(kAccount, kPassword);
    // Engineering mode points both servers at the simulator.
    std::ofstream(dataFolder() / "setting.plst")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << extraKeys
        << "<key>engineering</key><string>on</string>"
        << "<key>strido-url</key><string>" << web.baseUrl() << "</string>"
        << "<key>run-url</key><string>" << web.baseUrl() << "</string>"
        << "</dict></plist>\n";
    return web;
}

std::unique_ptr<CliServices> CliJobFixture::makeServices() {
    CommandLoop commandLoop(loop, [this](const std::function<bool()>& done, double seconds) {
        return loop.stepUntil(done, seconds);
    });
    auto services = std::make_unique<CliServices>(std::move(commandLoop), SleepWatchStarter{});
    // The device manager talks to the watches through their link from its first sentence on.
    TarnicManager& manager = services->device();
    manager.setLink(watches.link(manager));
    services_ = services.get();
    return services;
}

CliResult CliJobFixture::cli(const std::vector<std::string>& arguments, const std::string& input) {
    watches.list(root_ / "devices");
    std::vector<const char*> argv{"stridorun-cli"};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    CliResult result;
    const double start = loop.now();
    // Each run starts as a new process does, its log lines on standard error until it routes them.
    Log::setSink({});
    {
        StandardStreams streams(root_ / "streams", input);
        CommandLine commandLine;
        const auto early = commandLine.parse(static_cast<int>(argv.size()), argv.data());
        result.exitCode = early ? *early : commandLine.run([this] { return makeServices(); });
        services_ = nullptr;
        // What the run left on the loop (a port's last close) happens before the test looks.
        loop.runPending();
        result.out = streams.out();
        result.err = streams.err();
    }
    result.timedOut = loop.now() - start > kRunLimit;
    return result;
}

CliResult CliJobFixture::cliWithFileSizeLimit(const std::vector<std::string>& arguments, long bytes,
                                              const std::string& input) {
    // As the program does, a write past the limit fails with EFBIG instead of ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    CliResult result = cli(arguments, input);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    return result;
}

fs::path CliJobFixture::firmwareFile() {
    const fs::path file = root_ / "fw.bin";
    std::ofstream(file, std::ios::binary) << web.firmwareFile(1);
    return file;
}

Bytes CliJobFixture::readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

::testing::AssertionResult CliJobFixture::flashHolds(const InProcessWatch& watch, const fs::path& file) {
    return flashHoldsFirmware(watch.flash(), readFile(file));
}

}  // namespace strido::test
