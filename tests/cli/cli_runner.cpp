/*
 * Runs a program as a child process, with its standard input, output and error redirected to
 * temporary files. The child gets the parent's environment with the given entries added or
 * overriding, an optional file-size limit and a timeout. runCli forwards to runCliAt with the
 * program path set at build time. The parent polls the child every 20 ms and calls the optional
 * callback between polls. It kills the child with SIGKILL once the deadline passes, then reads
 * both output files and closes and removes all three temporary files.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace strido {
namespace {

// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

CliResult runCli(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const std::string& input, int timeoutSeconds, long fileSizeLimit,
                 const std::function<void(pid_t)>& whileRunning) {
    return runCliAt(STRIDORUN_CLI_PATH, arguments, environment, input, timeoutSeconds, fileSizeLimit, whileRunning);
}

CliResult runCliAt(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, const std::string& input,
                   int timeoutSeconds, long fileSizeLimit, const std::function<void(pid_t)>& whileRunning) {
    char outName[] = "/tmp/cli-out-XXXXXX";
    char errName[] = "/tmp/cli-err-XXXXXX";
    char inName[] = "/tmp/cli-in-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    const int inFd = ::mkstemp(inName);
    // The child inherits this descriptor's offset through dup2, so it is rewound after writing;
    // otherwise the child would start reading at the end and see no input.
    if (::write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {};
    ::lseek(inFd, 0, SEEK_SET);

    std::vector<std::string> envStrings;
    // An inherited entry is dropped when its name is given, so inherited LANGUAGE=de and given
    // LANGUAGE=en leave only LANGUAGE=en.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        if (environment.count(name) == 0) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inFd, STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        // A negative limit keeps the inherited limit; setting the hard limit too stops an
        // unprivileged child from raising it back.
        if (fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    CliResult result;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // The deadline is checked only between polls, so a run can last up to about one poll
        // interval plus the callback's time past it.
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        if (whileRunning) whileRunning(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Death by a signal becomes 128 plus its number, as shells report it, so the SIGKILL sent on a
    // timeout gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readAll(outName);
    result.err = readAll(errName);
    for (int fd : {outFd, errFd, inFd}) ::close(fd);
    for (const char* name : {outName, errName, inName}) ::unlink(name);
    return result;
}

}  // namespace strido
