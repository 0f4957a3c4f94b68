/*
 * Swaps the log's sink for one that appends each line to a vector under a mutex, so lines from any
 * thread are collected. The queries lock the same mutex while they scan. The destructor reinstalls
 * the sink that setSink returned at construction.
 */
#include "log_capture.h"

#include <algorithm>

namespace strido::test {

LogCapture::LogCapture() {
    previous_ = Log::setSink([this](const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() { Log::setSink(previous_); }

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
}

int LogCapture::countContaining(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
}

// Matches whole lines only, unlike countContaining, which matches substrings.
int LogCapture::count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
}

}  // namespace strido::test
