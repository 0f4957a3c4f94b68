#pragma once

#include "core/bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace strido::test {

// Sets or clears environment variables and puts the old values back when it goes away.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    bool contains(const std::string& text) const;

private:
    std::vector<std::string> lines_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::vector<std::string> folderEntries(const std::string& folder);
std::string shellQuote(const std::string& text);
// Runs a shell command; its standard output, or nothing when it exits non-zero.
std::optional<std::string> runCommand(const std::string& command);
std::string toHex(const Bytes& bytes);
Bytes fromText(const std::string& text);

// A private data home, home folder and language setting per test, and the settings file alone for passwords
// unless a test says otherwise.
class SettingsSandbox : public ::testing::Test {
protected:
    SettingsSandbox();
    std::string appFolder() const { return temp.path() + "/data/stridorun"; }
    std::string settingsPath() const { return appFolder() + "/setting.plst"; }

    TempDir temp;
    ScopedEnv env;
};

}  // namespace strido::test
