#include "update/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace strido {

namespace {

// How often the main loop looks whether the child has ended: quick enough to feel immediate, rare
// enough to cost nothing.
constexpr double kPollSeconds = 0.05;

struct SpawnSetup {
    bool newSession = false;
    bool noInput = false;         // standard input from /dev/null
    bool quiet = false;           // standard output and error to /dev/null
    int errorsTo = -1;            // standard error into this descriptor
};

// Starts argv with an empty signal mask, default signal actions and only the three standard
// descriptors, so the child inherits neither a blocked SIGTERM nor an open serial port.
int spawn(const std::vector<std::string>& argv, const SpawnSetup& setup, pid_t& pid) {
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
    if (setup.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.errorsTo >= 0) posix_spawn_file_actions_adddup2(&actions, setup.errorsTo, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (setup.noInput) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (setup.quiet) {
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

ChildProcess::~ChildProcess() {
    loop_.cancel(timer_);
    if (errorsFd_ >= 0) ::close(errorsFd_);
}

int ChildProcess::start(const std::vector<std::string>& argv, ExitHandler onExit, Options options) {
    if (isRunning()) return EBUSY;
    SpawnSetup setup;
    setup.newSession = options.withoutTerminal;
    setup.noInput = options.withoutTerminal;
    int errorsPipe[2] = {-1, -1};
    if (options.keepErrors) {
        if (pipe2(errorsPipe, O_CLOEXEC) != 0) return errno;
        setup.errorsTo = errorsPipe[1];
    }
    pid_t pid = 0;
    const int error = spawn(argv, setup, pid);
    if (errorsPipe[1] >= 0) ::close(errorsPipe[1]);
    if (error != 0) {
        if (errorsPipe[0] >= 0) ::close(errorsPipe[0]);
        return error;
    }
    if (errorsFd_ >= 0) ::close(errorsFd_);
    errorsFd_ = errorsPipe[0];
    if (errorsFd_ >= 0) fcntl(errorsFd_, F_SETFL, O_NONBLOCK);
    errors_.clear();
    pid_ = pid;
    onExit_ = std::move(onExit);
    timer_ = loop_.schedule(kPollSeconds, [this] { poll(); });
    return 0;
}

// Drains the pipe on every poll, so a talkative child never blocks on a full pipe; what passes the
// bound is read and dropped.
void ChildProcess::readErrors() {
    if (errorsFd_ < 0) return;
    char buffer[1024];
    for (;;) {
        const ssize_t got = read(errorsFd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        const std::size_t room = kMaxErrors - std::min(kMaxErrors, errors_.size());
        errors_.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
}

void ChildProcess::poll() {
    timer_ = 0;
    readErrors();
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR)) {
        timer_ = loop_.schedule(kPollSeconds, [this] { poll(); });
        return;
    }
    pid_ = 0;
    readErrors();
    if (errorsFd_ >= 0) {
        ::close(errorsFd_);
        errorsFd_ = -1;
    }
    Exit exit;
    exit.errors = std::move(errors_);
    errors_.clear();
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
    return spawn(argv, {true, false, false, -1}, pid) == 0;
}

int ChildProcess::runQuietly(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    if (spawn(argv, {false, true, true, -1}, pid) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace strido
