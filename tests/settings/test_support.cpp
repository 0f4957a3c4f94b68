/*
 * Helpers for the settings tests: they list a folder, quote text for a POSIX shell, run a shell
 * command for its output, and turn bytes to hex or text to bytes. SettingsSandbox's constructor
 * moves the data home and home folder into the test's temporary folder, turns off the keyring and
 * clears the language variables.
 */
#include "test_support.h"

#include "core/log.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace strido::test {

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // Only the final name of each entry is kept, in whatever order the directory iterator yields.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // A quote ends the quoted run, adds an escaped quote and reopens, so it's becomes
            // 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // Failing to close, ending by a signal or exiting non-zero all give nullopt, and any output
    // already read is dropped.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

std::string toHex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        // Each byte gives two digits, high half first, so 0x3f becomes "3f".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

Bytes fromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

SettingsSandbox::SettingsSandbox() {
    env.set("XDG_DATA_HOME", temp.path() + "/data");
    env.set("HOME", temp.path() + "/home");
    env.set("STRIDORUN_NO_KEYRING", "1");
    // Unset, so the runner's own locale cannot change what the tests see.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env.unset(name);
}

}  // namespace strido::test
