#pragma once

#include "core/bytes.h"
#include "log_capture.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "text_files.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace strido::test {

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
