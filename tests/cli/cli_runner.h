#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace strido {

struct CliResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs stridorun-cli as a separate process, the way a user or a script does, with the given extra
// environment and standard input, and collects what it printed. A fileSizeLimit of 0 or more is the
// program's `ulimit -f` in bytes. `whileRunning`, if given, is called with the process id every 20 ms
// until the program ends (to send it signals).
CliResult runCli(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const std::string& input = {}, int timeoutSeconds = 120, long fileSizeLimit = -1,
                 const std::function<void(pid_t)>& whileRunning = {});
// runCli with another copy of the program (one installed from an update archive).
CliResult runCliAt(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, const std::string& input = {},
                   int timeoutSeconds = 120, long fileSizeLimit = -1,
                   const std::function<void(pid_t)>& whileRunning = {});

}  // namespace strido
