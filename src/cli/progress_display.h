#pragma once

#include <cstdio>
#include <string>

namespace strido {

// Progress of a long transfer on the terminal: a redrawn bar when the output is a terminal, plain
// lines at every tenth otherwise (logs, pipes, CI).
class ProgressDisplay {
public:
    explicit ProgressDisplay(std::FILE* out);

    void update(const std::string& label, double current, double maximum);
    // Ends the bar's line, if one is drawn.
    void finish();

    // Columns a text takes (one a character), and the text cut to at most that many, never inside a
    // character.
    static std::size_t displayLength(const std::string& text);
    static std::string cutToColumns(const std::string& text, std::size_t columns);

private:
    std::FILE* out_;
    bool terminal_;
    int lastShown_ = -1;
    std::string lastLabel_;
    bool barDrawn_ = false;
};

}  // namespace strido
