// stridorun-watchsim: a simulated Tarnic watch on a pseudo-terminal, plugged in through the
// virtual-device folder. Prints the slave path, then the link path, one per line; runs until SIGINT,
// SIGTERM or "quit" on standard input, and unplugs on the way out.
#include "core/log.h"
#include "tools/watchsim/watch_protocol.h"
#include "tools/watchsim/watch_simulator.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

using strido::EraseAnswer;
using strido::WatchSimulator;

// Gathers the simulator's state into one JSON object, used both by the "status" command and by the
// state file written on exit; each call reads the counters once, so their values come from one
// moment.
nlohmann::json stateSummary(const WatchSimulator& watch) {
    const auto counters = watch.counters();
    nlohmann::json state;
    const auto clock = watch.lastClockSetting();
    state["clockSet"] = clock.has_value();
    if (clock) {
        state["clockSentence"] = clock->sentence;
        state["clockSeconds"] = clock->seconds;
    }
    const auto record = watch.runIndexRecord();
    state["runIndexWritten"] = record.has_value();
    if (record) {
        // The record's 32-bit value at offset 4 is taken as the run count and the run bytes start
        // at offset 8; a record under 8 bytes gives no runs.
        std::uint32_t count = record->size() >= 8 ? strido::getLe32(record->data() + 4) : 0;
        nlohmann::json runs = nlohmann::json::array();
        // The loop stops at the count or the record's end, whichever comes first: a 12-byte record
        // claiming 10 runs yields only bytes 8 to 11, 4 runs.
        for (std::uint32_t i = 0; i < count && 8 + i < record->size(); ++i) runs.push_back((*record)[8 + i]);
        state["runIndex"] = runs;
    }
    state["blocksServed"] = counters.blockReads;
    // Which addresses were asked for more than once shows which blocks a program asked for again.
    nlohmann::json reads = nlohmann::json::object();
    // Keys are six hex digits, so block address 0x8000 appears as "0x008000" and keys sort by
    // address.
    for (const auto& [address, count] : watch.readsPerAddress()) reads[strido::strprintf("0x%06X", address)] = count;
    state["readsPerAddress"] = reads;
    state["blockFaults"] = counters.blockFaults;
    state["readsServed"] = counters.reads;
    state["framesSeen"] = counters.frames;
    state["firmwareFrames"] = counters.flashWrites;
    state["erases"] = counters.erases;
    state["inBootLoader"] = watch.inBootLoader();
    return state;
}

// One command line from standard input; false on "quit".
bool runCommand(WatchSimulator& watch, const std::string& line) {
    // Reads the first word as the command and, for some commands, one number after it.
    std::istringstream words(line);
    std::string command;
    words >> command;
    unsigned value = 0;
    // Only "quit" returns false; any other line, known or not, keeps the serve loop running.
    if (command == "quit") return false;
    if (command == "plug") {
        watch.plug();
    } else if (command == "unplug") {
        watch.unplug();
    } else if (command == "corrupt-echo") {
        watch.corruptNextEcho();
    } else if (command == "drop" && words >> value) {
        watch.dropFromNextAnswer(value);
    } else if (command == "surplus" && words >> value) {
        watch.addSurplusToNextAnswer(value);
    } else if (command == "silence" && words >> value) {
        watch.setSilenceAfterFrames(value);
    } else if (command == "block-fault") {
        std::string kind, mode;
        // A mode word other than "always", or an unknown kind, prints the usage line and sets no
        // fault.
        words >> kind >> value >> mode;
        const auto found = strido::blockFaultKindNamed(kind);
        if (!found || (!mode.empty() && mode != "always")) {
            std::cerr << "usage: block-fault drop|late|short|header|data|surplus BLOCK [always]\n";
        } else {
            watch.setBlockFault(*found, value, mode == "always");
        }
    } else if (command == "clear-faults") {
        watch.clearFaults();
    } else if (command == "status") {
        std::cout << stateSummary(watch).dump() << std::endl;
    } else if (!command.empty()) {
        std::cerr << "unknown command: " << line << "\n"
                  << "commands: plug, unplug, corrupt-echo, drop N, surplus N, silence N, block-fault KIND BLOCK "
                     "[always], clear-faults, status, quit\n";
    }
    return true;
}

// Serves until a signal or "quit"; standard input that ends simply stops being read.
void serveUntilAsked(WatchSimulator& watch, int signalFd) {
    // Once standard input reaches its end or fails, it is left out of the poll set, and the loop
    // waits on the signal descriptor alone.
    bool readStdin = true;
    std::string pending;
    for (;;) {
        // A negative descriptor makes poll skip that entry and leave its revents zero.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {readStdin ? STDIN_FILENO : -1, POLLIN, 0}};
        // A failed poll, such as one interrupted, simply polls again.
        if (::poll(fds, 2, -1) < 0) continue;
        // The signal descriptor is checked first, so SIGINT or SIGTERM ends serving even when
        // input is waiting.
        if (fds[0].revents) return;
        if (!fds[1].revents) continue;
        char buffer[512];
        // Zero means standard input has ended; a negative count is a read error; both stop further
        // reads.
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            readStdin = false;
            continue;
        }
        // Input is kept until a newline arrives, so only complete lines become commands, however
        // the reads split them.
        pending.append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // An exception from one command, such as plug throwing std::runtime_error, is reported
            // and the next line still runs.
            try {
                if (!runCommand(watch, line)) return;
            } catch (const std::exception& error) {
                std::cerr << "stridorun-watchsim: " << error.what() << "\n";
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated Tarnic watch on a pseudo-terminal"};
    strido::WatchSimulatorOptions options;
    std::string erase = "positive";
    std::string stateFile;
    bool noPlug = false;
    std::optional<unsigned> silenceAfter, unplugAfterBlocks, unplugAfterFirmware, corruptFirmwareEcho;
    bool corruptEcho = false, wrongAgentChecksum = false, agentIgnoresHandshake = false;
    unsigned handshakeDelayMs = 0;
    std::size_t dropBytes = 0, surplusBytes = 0;
    std::string blockFault;
    unsigned faultBlock = 0;
    bool faultAlways = false;
    // The default is taken from a default-built WatchFaults, so with no --late-seconds the
    // hold-back time matches the simulator's own default.
    double lateSeconds = strido::WatchFaults{}.lateSeconds;

    // The information reply has 7 fields with the model code or 6 without it, so only these two
    // counts are accepted.
    app.add_option("--fields", options.infoFieldCount, "fields of the information reply")->check(CLI::IsMember({6, 7}));
    app.add_option("--model", options.modelCode, "model code in a 7-field information reply");
    app.add_option("--firmware", options.firmwareVersion, "firmware version");
    app.add_option("--boot-loader", options.bootLoaderVersion, "boot-loader version");
    app.add_option("--time-zone", options.timeZone, "time-zone field");
    app.add_option("--memory-usage", options.memoryUsage, "per cent of memory in use")->check(CLI::Range(0, 100));
    app.add_option("--erase", erase, "erase answer")->check(CLI::IsMember({"positive", "negative", "silent"}));
    app.add_option("--chunk-size", options.chunkSize, "bytes per write of an answer (0: whole)");
    app.add_flag("--pace", options.pacing, "deliver at the line rate of the client's baud rate");
    app.add_option("--link-name", options.linkName, "name of the device link");
    app.add_option("--device-dir", options.deviceDirectory, "virtual-device folder");
    app.add_option("--seed", options.memory.seed, "seed of the memory pattern");
    app.add_option("--sequence-a", options.memory.pageA.sequence, "run-index sequence at 0x8000");
    app.add_option("--sequence-b", options.memory.pageB.sequence, "run-index sequence at 0x9000");
    app.add_option("--marked-a", options.memory.pageA.markedRuns, "runs marked for upload at 0x8000")
        ->check(CLI::Range(1, 85));
    app.add_option("--marked-b", options.memory.pageB.markedRuns, "runs marked for upload at 0x9000")
        ->check(CLI::Range(1, 85));
    app.add_option("--silence-after-frames", silenceAfter, "answer this many frames, then nothing");
    app.add_flag("--corrupt-echo", corruptEcho, "corrupt the first echo");
    app.add_option("--corrupt-fw-echo-after", corruptFirmwareEcho,
                   "echo this many firmware frames rightly, then corrupt the next echo");
    app.add_option("--handshake-delay-ms", handshakeDelayMs, "answer a handshake this many milliseconds late");
    app.add_flag("--agent-ignores-handshake", agentIgnoresHandshake,
                 "while the agent runs, leave a handshake unanswered and keep the agent running");
    app.add_flag("--wrong-agent-checksum", wrongAgentChecksum, "answer the agent checksum wrongly");
    app.add_option("--drop-bytes", dropBytes, "drop this many bytes of the first answer");
    app.add_option("--surplus-bytes", surplusBytes, "add this many bytes to the first answer");
    app.add_option("--unplug-after-blocks", unplugAfterBlocks, "unplug after serving this many memory blocks");
    app.add_option("--unplug-after-fw-frames", unplugAfterFirmware, "unplug after this many firmware frames");
    app.add_option("--block-fault", blockFault, "spoil the answer to a read of the activity memory")
        ->check(CLI::IsMember({"drop", "late", "short", "header", "data", "surplus"}));
    // The activity memory is 8 MiB in 32 KiB blocks, which makes 256 blocks, numbered 0 to 255.
    app.add_option("--fault-block", faultBlock, "the 32 KiB block the block fault hits (address / 0x8000)")
        ->check(CLI::Range(0, 255));
    app.add_flag("--fault-always", faultAlways, "hit every read of that block and of every later one");
    app.add_option("--late-seconds", lateSeconds, "how long a late answer is held back")->check(CLI::Range(0.0, 60.0));
    app.add_option("--state-file", stateFile, "write a JSON summary here on exit");
    app.add_flag("--no-plug", noPlug, "start unplugged (plug with the command \"plug\")");
    CLI11_PARSE(app, argc, argv);

    const std::map<std::string, EraseAnswer> eraseAnswers{
        {"positive", EraseAnswer::Positive}, {"negative", EraseAnswer::Negative}, {"silent", EraseAnswer::Silent}};
    // The --erase check admits only the three keys of this map, so at() finds its entry.
    options.eraseAnswer = eraseAnswers.at(erase);

    // Signals arrive through a descriptor, blocked before any thread starts so none of them takes one.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The new descriptor becomes readable when a blocked SIGINT or SIGTERM is pending, which lets
    // the poll loop wait on signals and input together.
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    // Any exception from building, starting or plugging the watch, or from writing the summary,
    // ends the program with status 1.
    try {
        WatchSimulator watch(options);
        // Faults are switched on before start() and plug(), so they already apply to the first
        // exchange a client makes.
        watch.setSilenceAfterFrames(silenceAfter);
        if (corruptEcho) watch.corruptNextEcho();
        if (corruptFirmwareEcho) watch.corruptEchoAfterFirmwareFrames(*corruptFirmwareEcho);
        watch.setHandshakeAnswerDelay(std::chrono::milliseconds(handshakeDelayMs));
        watch.setAgentIgnoresHandshake(agentIgnoresHandshake);
        watch.setWrongAgentChecksum(wrongAgentChecksum);
        watch.dropFromNextAnswer(dropBytes);
        watch.addSurplusToNextAnswer(surplusBytes);
        watch.unplugAfterReadBlocks(unplugAfterBlocks);
        watch.unplugAfterFirmwareFrames(unplugAfterFirmware);
        // The option check limits blockFault to the six names in its list, so an empty string is
        // the only way to have no fault.
        if (!blockFault.empty()) watch.setBlockFault(*strido::blockFaultKindNamed(blockFault), faultBlock, faultAlways);
        watch.setLateAnswerDelay(lateSeconds);
        // start() opens the pseudo-terminal before plug() links to it; with --no-plug the watch
        // runs unplugged until the "plug" command.
        watch.start();
        if (!noPlug) watch.plug();
        // std::endl flushes, so a parent process reading the pipe gets both paths as soon as the
        // watch is ready.
        std::cout << watch.slavePath() << "\n" << watch.linkPath() << std::endl;

        serveUntilAsked(watch, signalFd);
        // stop() unplugs and ends the serving thread before the summary is taken, so the counters
        // no longer change while it is written.
        watch.stop();
        if (!stateFile.empty()) {
            // The file is truncated, so it holds only this run's summary.
            std::ofstream out(stateFile, std::ios::trunc);
            out << stateSummary(watch).dump(2) << "\n";
            if (!out) std::cerr << "stridorun-watchsim: cannot write " << stateFile << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "stridorun-watchsim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
