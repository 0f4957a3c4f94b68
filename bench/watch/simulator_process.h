#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace strido {

// The watch simulator as a process of its own, so that the CPU the benchmark measures is the
// program's alone.
class SimulatorProcess {
public:
    // Starts stridorun-watchsim from the benchmark's own folder with the given extra arguments and waits
    // until its device link exists.
    SimulatorProcess(const std::string& deviceDir, const std::vector<std::string>& arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    const std::string& slavePath() const { return slavePath_; }

private:
    pid_t pid_ = -1;
    // Kept open for the simulator's whole life, so its later output never meets a closed pipe.
    FILE* output_ = nullptr;
    std::string slavePath_;
};

// The folder this program was started from.
std::string programFolder();

}  // namespace strido
