#include "update/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace strido {

namespace {

// How often the main loop looks whether the child has ended: quick enough to feel immediate, rare
// enough to cost nothing.
constexpr double kPollSeconds = 0.05;

// Starts argv with an empty signal mask, default signal actions and only the three standard
// descriptors, so the child inherits neither a blocked SIGTERM nor an open serial port.
int spawn(const std::vector<std::string>& argv, bool newSession, bool quiet, pid_t& pid) {
    if (argv.empty()) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }

    const int error = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error;
}

}  // namespace

ChildProcess::ChildProcess(MainLoop& loop) : loop_(loop) {}

ChildProcess::~ChildProcess() { loop_.cancel(timer_); }

int ChildProcess::start(const std::vector<std::string>& argv, ExitHandler onExit) {
    if (isRunning()) return EBUSY;
    pid_t pid = 0;
    const int error = spawn(argv, false, false, pid);
    if (error != 0) return error;
    pid_ = pid;
    onExit_ = std::move(onExit);
    timer_ = loop_.schedule(kPollSeconds, [this] { poll(); });
    return 0;
}

void ChildProcess::poll() {
    timer_ = 0;
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR)) {
        timer_ = loop_.schedule(kPollSeconds, [this] { poll(); });
        return;
    }
    pid_ = 0;
    Exit exit;
    if (ended > 0 && WIFEXITED(status)) {
        exit.exited = true;
        exit.code = WEXITSTATUS(status);
    } else if (ended > 0 && WIFSIGNALED(status)) {
        exit.code = WTERMSIG(status);
    }
    // The handler may destroy this object; nothing of it is touched afterwards.
    auto handler = std::move(onExit_);
    if (handler) handler(exit);
}

bool ChildProcess::startDetached(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    return spawn(argv, true, false, pid) == 0;
}

bool ChildProcess::startDetachedQuiet(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    return spawn(argv, true, true, pid) == 0;
}

}  // namespace strido
