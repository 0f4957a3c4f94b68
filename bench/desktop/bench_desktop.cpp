// Starts stridorun against the two simulators (the tool and firmware checks are sent but not waited
// for) and, beside it, a Qt widgets hello-world built with the same flags; prints for each the time
// from process start to its window on screen and its peak resident memory. Needs an X server:
//   xvfb-run -a build/bin/bench_desktop [runs]
#include "tools/watchsim/watch_simulator.h"
#include "tools/websim/web_service_simulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double milliseconds = -1;  // to the window on screen; negative when it never showed
    long peakKiB = 0;
};

// Runs the program, reads its standard error until the window is on screen, lets it settle for half a
// second (its start-up requests come in meanwhile), ends it and reads its peak memory.
Run measure(const std::string& program) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    Run run;
    std::string seen;
    pollfd pfd{pipeFds[0], POLLIN, 0};
    while (run.milliseconds < 0 && poll(&pfd, 1, 20000) > 0) {
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("Window on screen") != std::string::npos) {
            run.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    const auto settleUntil = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settleUntil) {
        char buffer[4096];
        if (poll(&pfd, 1, 50) > 0 && read(pipeFds[0], buffer, sizeof buffer) <= 0) break;
    }
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    close(pipeFds[0]);
    run.peakKiB = usage.ru_maxrss;
    if (run.milliseconds < 0) std::fprintf(stderr, "%s never showed its window:\n%s\n", program.c_str(), seen.c_str());
    return run;
}

void report(const char* name, std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.milliseconds < b.milliseconds; });
    long peak = 0;
    for (const Run& r : runs) peak = std::max(peak, r.peakKiB);
    std::printf("%-10s window on screen: median %7.1f ms (best %6.1f, worst %6.1f)   peak memory %6.1f MiB\n", name,
                runs[runs.size() / 2].milliseconds, runs.front().milliseconds, runs.back().milliseconds,
                peak / 1024.0);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_desktop needs a display; run it as: xvfb-run -a %s\n", argv[0]);
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path work = fs::temp_directory_path() / ("strido-bench-desktop-" + std::to_string(getpid()));
    fs::create_directories(work / "data/stridorun");
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
    setenv("STRIDORUN_DEVICE_DIR", (work / "devices").c_str(), 1);
    setenv("STRIDORUN_NO_KEYRING", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 0);

    strido::WebServiceSimulator web;
    if (!web.start()) return 1;
    strido::WatchSimulatorOptions options;
    options.deviceDirectory = (work / "devices").string();
    strido::WatchSimulator watch(options);
    watch.start();
    watch.plug();
    std::ofstream(work / "data/stridorun/setting.plst")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>engineering</key><string>on</string>\n<key>strido-url</key><string>"
        << web.baseUrl() << "</string>\n<key>run-url</key><string>" << web.baseUrl() << "</string>\n</dict></plist>\n";

    std::vector<Run> stridorun;
    std::vector<Run> hello;
    // Alternating runs share whatever the machine is doing meanwhile.
    for (int i = 0; i < runs; ++i) {
        hello.push_back(measure((bin / "bench_qt_hello").string()));
        stridorun.push_back(measure((bin / "stridorun").string()));
    }
    std::printf("%d runs each, start of the process to its first painted window, under %s\n", runs,
                std::getenv("QT_QPA_PLATFORM"));
    report("hello", hello);
    report("stridorun", stridorun);
    watch.stop();
    web.stop();
    fs::remove_all(work);
    return 0;
}
