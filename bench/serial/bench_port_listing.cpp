// What the first port listing costs the main thread at launch: the udev enumeration of the "tty"
// subsystem, as the port manager makes it once the first window is on screen. The first listing in a
// process (which opens udev and reads its database cold for this process) is shown apart from the rest.
//   build/bin/bench_port_listing [rounds, default 50]
#include "serial/udev_device_source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace strido;

namespace {

double listingMilliseconds(std::size_t& found) {
    const auto started = std::chrono::steady_clock::now();
    found = UdevDeviceSource::listDevices().size();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::size_t ttys = 0;
    std::error_code unreadable;
    for (auto it = std::filesystem::directory_iterator("/sys/class/tty", unreadable);
         !unreadable && it != std::filesystem::directory_iterator(); ++it) {
        ++ttys;
    }
    std::size_t found = 0;
    const double first = listingMilliseconds(found);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) times.push_back(listingMilliseconds(found));
    std::sort(times.begin(), times.end());
    std::printf("udev port listing (%zu tty devices in /sys/class/tty, %zu serial ports found)\n", ttys, found);
    std::printf("  first in the process  %8.3f ms\n", first);
    std::printf("  median of %d          %8.3f ms\n", rounds, times[times.size() / 2]);
    std::printf("  slowest of %d         %8.3f ms   (target for a main-thread step: <= 50 ms)\n", rounds, times.back());
    return 0;
}
