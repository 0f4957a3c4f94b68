/*
 * Writes diagnostic text as single lines. Each entry has its control characters replaced, then
 * goes to the sink installed by setSink, or to standard error with a newline when no sink is set.
 * One mutex guards the sink both while a line is written and while the sink is replaced, so a sink
 * is never swapped in the middle of a call.
 */
#include "core/log.h"

#include "core/utf8_text.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace strido {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Log::Sink& currentSink() {
    static Log::Sink sink;
    return sink;
}

// A va_list that one vsnprintf has used cannot be read again, so the size is measured on a copy.
// For example, "loop = %d" with 7 needs 8 characters and a buffer of 9 for the terminator. A
// format error or an empty result gives empty text.
std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

}  // namespace

void Log::line(const std::string& text) {
    // Log lines carry text from outside (answers, names, versions): one entry stays one line, and
    // nothing in it can drive the terminal that shows it.
    const std::string shown = Utf8Text::printable(text);
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(shown);
    } else {
        std::fprintf(stderr, "%s\n", shown.c_str());
    }
}

void Log::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = vformat(fmt, args);
    va_end(args);
    line(text);
}

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

std::string strprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    return text;
}

}  // namespace strido
