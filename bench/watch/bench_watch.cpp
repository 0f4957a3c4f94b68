// Measures what the program adds to the wire on the watch link: the activity fetch and the firmware
// write through the real serial code and a pseudo-terminal, against a plain read loop on the same
// pseudo-terminal and against the line time at 460800 baud; and the peak memory of
// `stridorun-cli fetch`.
//
//   bench_watch              unpaced fetch, plain reader, unpaced firmware frames, peak memory
//   bench_watch --paced [N]  fetch of N blocks (default 16; 256 for the whole memory), the same fetch
//                            with one dropped answer in the middle, and 256 firmware frames, with the
//                            simulator paced at 460800 baud

#include "core/event_loop.h"
#include "core/log.h"
#include "device/tarnic_manager.h"
#include "serial/serial_port_manager.h"
#include "simulator_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace strido {
namespace {

constexpr double kWireBytesPerSecond = 460800.0 / 10.0;
constexpr double kBlockAnswer = 32777.0;
constexpr double kMiB = 1024.0 * 1024.0;

double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Collects the manager's reports.
class Recorder : public TarnicDeviceDelegate {
public:
    void actionResultOfTarnicDevice(TarnicRequest, int action, int status) override {
        lastAction = action;
        lastStatus = status;
    }
    void actionProgreseeOfTarnicDevice(TarnicRequest, int action, double maxValue, double currentValue) override {
        if (action != watchedAction) return;
        current = currentValue;
        maximum = maxValue;
        stamps.push_back(loop->now());
    }
    bool done() const { return maximum > 0 && current == maximum; }
    void watch(int action) {
        watchedAction = action;
        current = -1;
        maximum = 0;
        lastAction = -1;
        stamps.clear();
    }

    EventLoop* loop = nullptr;
    int watchedAction = -1;
    double current = -1;
    double maximum = 0;
    int lastAction = -1;
    int lastStatus = -1;
    std::vector<double> stamps;
};

// One loop for the whole run: the port discovery's watcher threads keep posting to it between runs.
EventLoop& benchLoop() {
    static EventLoop loop;
    return loop;
}

// One port manager for the whole run, as the program has; made after the environment is prepared.
SerialPortManager& benchPorts() {
    static SerialPortManager ports(benchLoop(), SerialPortManager::Options::fromEnvironment(nullptr));
    return ports;
}

std::string benchDataFolder() { return std::string(std::getenv("XDG_DATA_HOME")) + "/stridorun"; }

struct Bench {
    EventLoop& loop = benchLoop();
    TarnicManager manager;
    Recorder recorder;

    Bench() : manager(loop, &benchPorts(), nullptr, benchDataFolder()) {
        recorder.loop = &loop;
        manager.setTarnicDelegate(&recorder);
    }

    void require(bool ok, const char* what) {
        if (!ok) throw std::runtime_error(std::string("benchmark step failed: ") + what);
    }

    // Waits for this simulator's own port: an earlier one may still be listed for a moment.
    void openWatchInBootLoader(const std::string& slavePath) {
        const auto listed = [&] {
            for (const auto& port : benchPorts().availablePorts()) {
                if (port->path() == slavePath) return manager.connectDeviceNum() == 1;
            }
            return false;
        };
        require(loop.runUntil(listed, 10), "watch listed");
        manager.openPort();
        require(loop.runUntil([&] { return manager.hasOpenedPort(); }, 5), "port opened");
        manager.queryDeviceInfo();
        require(loop.runUntil([&] { return recorder.lastAction == TarnicActionQueryInfo; }, 5), "information");
        manager.syncTime();
        require(loop.runUntil([&] { return recorder.lastAction == TarnicActionSyncTime; }, 5) &&
                    recorder.lastStatus == TarnicStatusOK,
                "handshake");
    }

    // Runs until the transfer's final report, or until `progressReports` reports have arrived.
    void runTransfer(std::size_t progressReports = 0) {
        const bool ok = loop.runUntil(
            [&] {
                if (recorder.lastStatus == TarnicStatusFail && recorder.lastAction != TarnicActionSyncTime) return true;
                if (progressReports != 0 && recorder.stamps.size() >= progressReports) return true;
                return recorder.done();
            },
            600);
        const bool failed = recorder.lastStatus == TarnicStatusFail && recorder.lastAction != TarnicActionSyncTime;
        require(ok && !failed, ("transfer: " + manager.lastErrorText()).c_str());
    }
};

void prepareEnvironment() {
    const auto root = std::filesystem::temp_directory_path() / ("stridorun-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "data" / "stridorun");
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "devices");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("STRIDORUN_DEVICE_DIR", (root / "devices").c_str(), 1);
    ::setenv("STRIDORUN_ALLOW_STANDIN_AGENT", "1", 1);
    ::setenv("STRIDORUN_NO_KEYRING", "1", 1);
}

std::string deviceDir() { return std::getenv("STRIDORUN_DEVICE_DIR"); }

// The watch's line opened raw at 460800 baud, with nothing but write and read on the descriptor: the
// baseline the program's figures are set against.
class PlainLine {
public:
    explicit PlainLine(const std::string& slavePath) : fd_(::open(slavePath.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + slavePath);
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        cfsetspeed(&tio, B460800);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~PlainLine() { ::close(fd_); }
    PlainLine(const PlainLine&) = delete;
    PlainLine& operator=(const PlainLine&) = delete;

    // Sends the request and reads until the answer's bytes have all come.
    void exchange(const Bytes& request, std::size_t answer) {
        if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("plain client write failed");
        }
        for (std::size_t got = 0; got < answer;) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n <= 0) throw std::runtime_error("plain client read failed");
            got += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(65536);
};

// The same 256 block reads on a plain line.
double plainReaderSeconds(const std::string& slavePath, double& cpu) {
    PlainLine line(slavePath);
    EventLoop clock;
    const double cpu0 = cpuSeconds();
    const double start = clock.now();
    for (std::uint32_t address = 0; address < TarnicManager::kMemorySize; address += TarnicManager::kBlockSize) {
        Bytes frame{TarnicBootRead};
        putLe32(frame, address);
        putLe32(frame, TarnicManager::kBlockSize);
        line.exchange(frame, static_cast<std::size_t>(kBlockAnswer));
    }
    const double seconds = clock.now() - start;
    cpu = cpuSeconds() - cpu0;
    return seconds;
}

std::string writeFirmwareFile(std::size_t imageSize) {
    Bytes file(44 + 40, 0);
    const std::uint32_t offset = 84;
    file[0] = 1;
    for (int i = 0; i < 4; ++i) {
        file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(imageSize >> (8 * i));
        file[44 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    Bytes image(imageSize);
    for (std::size_t i = 0; i < imageSize; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // An image begins with the address it is written to.
    const std::uint32_t address = 0x08004000;
    for (int i = 0; i < 4; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address >> (8 * i));
    file.insert(file.end(), image.begin(), image.end());
    const std::string path = std::string(std::getenv("XDG_DATA_HOME")) + "/bench-fw.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

void benchUnpaced() {
    SimulatorProcess simulator(deviceDir(), {});
    Bench bench;
    bench.openWatchInBootLoader(simulator.slavePath());

    bench.recorder.watch(TarnicActionFetchData);
    const double cpu0 = cpuSeconds();
    const double start = bench.loop.now();
    bench.manager.downLoadBinData();
    bench.runTransfer();
    const double seconds = bench.loop.now() - start;
    const double cpu = cpuSeconds() - cpu0;
    const double mib = TarnicManager::kMemorySize / kMiB;
    std::printf("fetch, unpaced: %.2f s for 8 MiB, %.1f MiB/s, CPU %.3f s per MiB (agent load and link test included)\n",
                seconds, mib / seconds, cpu / mib);

    // The watch stays in its boot loader with the agent running; a plain reader takes the same line.
    bench.manager.setSerialPort(nullptr);
    double plainCpu = 0;
    const double plain = plainReaderSeconds(simulator.slavePath(), plainCpu);
    std::printf("plain read loop on the same pseudo-terminal: %.2f s, %.1f MiB/s, CPU %.3f s per MiB\n", plain,
                mib / plain, plainCpu / mib);
    std::printf("ratio program / plain reader: wall %.2f, CPU %.2f\n", seconds / plain, cpu / plainCpu);

    bench.manager.openPort();
    bench.loop.runUntil([&] { return bench.manager.hasOpenedPort(); }, 5);
    const std::size_t imageSize = 128 * 2048;
    const std::string firmware = writeFirmwareFile(imageSize);
    bench.recorder.watch(TarnicActionUpdateFW);
    const double fwStart = bench.loop.now();
    bench.manager.updateFW(firmware);
    bench.runTransfer();
    const double fwSeconds = bench.loop.now() - fwStart;
    std::printf("firmware frames, unpaced: %zu frames in %.2f s, %.0f exchanges/s (agent load and link test included)\n",
                imageSize / 128, fwSeconds, static_cast<double>(imageSize / 128) / fwSeconds);
}

// Seconds from the first block request to the last block of a paced fetch of `blocks` blocks, with the
// simulator given `faultArguments`; `retries` is how many blocks those make the program ask for again.
double pacedFetchSeconds(std::size_t blocks, const std::vector<std::string>& faultArguments, std::size_t retries) {
    std::vector<std::string> arguments{"--pace"};
    arguments.insert(arguments.end(), faultArguments.begin(), faultArguments.end());
    SimulatorProcess simulator(deviceDir(), arguments);
    Bench bench;
    bench.openWatchInBootLoader(simulator.slavePath());
    bench.recorder.watch(TarnicActionFetchData);
    bench.manager.downLoadBinData();
    // The first report comes before the first block is asked for; each further one after a block, and
    // one before each retry.
    bench.runTransfer(blocks + 1 + retries);
    const auto& stamps = bench.recorder.stamps;
    bench.manager.jumpAddress();
    return stamps.back() - stamps.front();
}

void benchPaced(std::size_t blocks) {
    const double wire = kBlockAnswer / kWireBytesPerSecond;
    const double clean = pacedFetchSeconds(blocks, {}, 0);
    const double perBlock = clean / static_cast<double>(blocks);
    std::printf("fetch, paced at 460800 baud: %zu blocks, %.4f s per block against %.4f s on the wire (+%.2f%%)\n",
                blocks, perBlock, wire, (perBlock / wire - 1) * 100);
    std::printf("  projected for the 8 MiB: %.1f s against the wire's %.1f s\n", perBlock * 256, wire * 256);

    // One answer dropped in the middle: the block is asked for again after the acknowledge time and the
    // quiet the line must keep, instead of the whole fetch running again.
    const std::size_t middle = blocks / 2;
    const double glitched = pacedFetchSeconds(blocks, {"--block-fault", "drop", "--fault-block", std::to_string(middle)}, 1);
    const double goal = TarnicManager::kAckTimeout + wire;
    std::printf("fetch with one dropped answer at block %zu: %.2f s for %zu blocks against %.2f s on the wire and "
                "%.2f s without the glitch\n",
                middle, glitched, blocks, wire * static_cast<double>(blocks), clean);
    std::printf("  the glitch cost %.2f s (goal: under %.2f s, one acknowledge time and one block; a new fetch of "
                "the 8 MiB would cost %.1f s)\n",
                glitched - clean, goal, perBlock * 256);
}

// Mean and median of the gaps between successive time stamps.
struct Spacing {
    double mean = 0;
    double median = 0;
};

Spacing spacing(const std::vector<double>& stamps) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < stamps.size(); ++i) gaps.push_back(stamps[i] - stamps[i - 1]);
    if (gaps.empty()) return {};
    Spacing s;
    s.mean = (stamps.back() - stamps.front()) / static_cast<double>(gaps.size());
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    s.median = gaps[gaps.size() / 2];
    return s;
}

// The same frame exchange on a plain line: what the simulator's pacing and the pseudo-terminal cost by
// themselves. The frames go to the agent's RAM, which the boot loader echoes without an agent.
Spacing plainFrameSpacing(const std::string& slavePath, std::size_t frames) {
    PlainLine line(slavePath);
    line.exchange(Bytes{0xA0, 0x0A, 0x50, 0x05}, 4);
    EventLoop clock;
    std::vector<double> stamps;
    for (std::size_t i = 0; i < frames; ++i) {
        stamps.push_back(clock.now());
        Bytes frame{TarnicBootWrite};
        putLe32(frame, TarnicManager::kAgentAddress + static_cast<std::uint32_t>(128 * (i % 64)));
        putLe32(frame, 128);
        frame.resize(9 + 128, static_cast<std::uint8_t>(i));
        line.exchange(frame, frame.size());
    }
    stamps.push_back(clock.now());
    return spacing(stamps);
}

void benchPacedFirmware() {
    SimulatorProcess simulator(deviceDir(), {"--pace"});
    Bench bench;
    bench.openWatchInBootLoader(simulator.slavePath());
    const std::size_t frames = 256;
    const std::string firmware = writeFirmwareFile(frames * 128);
    bench.recorder.watch(TarnicActionUpdateFW);
    bench.manager.updateFW(firmware);
    bench.runTransfer();
    // One report per frame, sent as the frame goes out: the gaps are whole exchanges. The median is
    // the exchange itself; the mean also holds the moments this machine gave the CPU to other work.
    const Spacing program = spacing(bench.recorder.stamps);
    const double wire = (2 * (9 + 128)) / kWireBytesPerSecond;
    std::printf("firmware frames, paced at 460800 baud: %.3f ms per frame (median %.3f) against %.3f ms on the wire "
                "(x%.3f, median x%.3f)\n",
                program.mean * 1000, program.median * 1000, wire * 1000, program.mean / wire, program.median / wire);

    // The firmware is started; a plain client takes the same line to the same simulator.
    bench.manager.setSerialPort(nullptr);
    const Spacing plain = plainFrameSpacing(simulator.slavePath(), frames);
    std::printf("  plain client, same simulator: %.3f ms per frame (median %.3f), x%.3f (median x%.3f); "
                "program / plain client %.3f (median %.3f)\n",
                plain.mean * 1000, plain.median * 1000, plain.mean / wire, plain.median / wire, program.mean / plain.mean,
                program.median / plain.median);
}

void benchCliMemory() {
    SimulatorProcess simulator(deviceDir(), {});
    const std::string cli = programFolder() + "/stridorun-cli";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(cli.c_str(), cli.c_str(), "fetch", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    std::printf("stridorun-cli fetch: exit %d, peak resident memory %.1f MiB\n", WEXITSTATUS(status),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace
}  // namespace strido

int main(int argc, char** argv) {
    using namespace strido;
    try {
        prepareEnvironment();
        Log::setSink([](const std::string&) {});
        if (argc > 1 && std::string(argv[1]) == "--paced") {
            benchPaced(argc > 2 ? static_cast<std::size_t>(std::stoul(argv[2])) : 16);
            benchPacedFirmware();
        } else {
            benchUnpaced();
            benchCliMemory();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_watch: %s\n", error.what());
        return 1;
    }
    return 0;
}
