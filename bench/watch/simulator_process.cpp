/*
 * Starts the watch simulator as a child process with its standard output on a pipe, takes the
 * first line it prints as the slave path, and on destruction terminates and reaps the child. The
 * constructor throws if the pipe cannot be made or no first line arrives.
 */
#include "simulator_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace strido {

std::string programFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

SimulatorProcess::SimulatorProcess(const std::string& deviceDir, const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string program = programFolder() + "/stridorun-watchsim";
    std::vector<std::string> args{program, "--device-dir", deviceDir};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        // argv points into the strings of args, which stay alive until execv, and execv needs the
        // array to end in nullptr.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent closes its write end first, so fgets returns null at end of file if the child
    // exits before printing, instead of blocking.
    output_ = ::fdopen(out[0], "r");
    char line[512];
    if (output_ == nullptr || std::fgets(line, sizeof line, output_) == nullptr) {
        throw std::runtime_error("the watch simulator did not start: " + program);
    }
    slavePath_ = line;
    while (!slavePath_.empty() && slavePath_.back() == '\n') slavePath_.pop_back();
}

SimulatorProcess::~SimulatorProcess() {
    // Only a started child, with a pid above zero, is signalled; waitpid then reaps it so no
    // zombie is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
}

}  // namespace strido
