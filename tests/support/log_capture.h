#pragma once

#include "core/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace strido::test {

// Collects log lines (from any thread) while it lives, then gives the sink back.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whether some line contains the text.
    bool contains(const std::string& text) const;
    // How many lines are exactly this line.
    int count(const std::string& line) const;
    // How many lines contain the text.
    int countContaining(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Log::Sink previous_;
};

}  // namespace strido::test
