#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace strido {

class CliServices;

// The program's arguments and the command they name: what main() reads, and what it runs. The
// services are the caller's to make, so that the same command line runs in the program on its
// real-time loop and in a test on a virtual one.
class CommandLine {
public:
    CommandLine();
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Reads the arguments. An exit status when the run ends here: help, the version, wrong arguments
    // (each already printed); nothing when a command is to run.
    std::optional<int> parse(int argc, const char* const* argv);

    using ServicesMaker = std::function<std::unique_ptr<CliServices>()>;
    // Runs the command parse() accepted, with services made by `makeServices` once the application
    // folder is known to be there, and returns its exit status. The protocol's log lines go to standard
    // error with --verbose, else to the log file in the application folder.
    int run(const ServicesMaker& makeServices);

private:
    struct Arguments;
    std::unique_ptr<Arguments> arguments_;
};

}  // namespace strido
